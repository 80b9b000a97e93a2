/*
 * Checks RecordMobileTeleport against RAM written directly. A word at kMobilesWord points to an
 * array of 88-byte records. Each record holds x, y and z words at 12, 16 and 20, a class halfword
 * at 54 and a state byte at 72, and state 255 ends the array. list reports the records of one
 * class; teleport copies the chosen one's position to the three words at kPositionWord.
 * inActiveField reads the word at kActiveFieldWord.
 */
#include "game/core/mobile_teleport.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/game/core/guest_ram.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

constexpr std::uint32_t kActiveFieldWord = 0x80001000;
constexpr std::uint32_t kMobilesWord = 0x80001004;
constexpr std::uint32_t kPositionWord = 0x80001010;
constexpr std::uint32_t kArray = 0x80100000;

class MobileTeleportTest : public testing::Test {
 protected:
  void poke32(std::uint32_t address, std::uint32_t value) { game_core_test::poke32(machine.core, address, value); }
  std::uint32_t peek32(std::uint32_t address) { return game_core_test::peek32(machine.core, address); }
  // Record `index` of the array at kArray.
  void mobile(std::uint32_t index, std::uint16_t mobileClass, std::uint8_t state, std::int32_t x, std::int32_t y,
              std::int32_t z) {
    // With 88 bytes per record, record 1 is at 0x80100058 and record 2 at 0x801000B0.
    const std::uint32_t record = kArray + index * 88;
    poke32(record + 12, static_cast<std::uint32_t>(x));
    poke32(record + 16, static_cast<std::uint32_t>(y));
    poke32(record + 20, static_cast<std::uint32_t>(z));
    // Masking with 0x1FFFFF gives the offset into the 2 MB RAM, so mirrored addresses land on the
    // same bytes.
    std::memcpy(machine.core.ram.data() + ((record + 54) & 0x1FFFFF), &mobileClass, 2);
    machine.core.ram[(record + 72) & 0x1FFFFF] = state;
  }

  core_test::Machine machine;
  zolte::RecordMobileTeleport teleport{kActiveFieldWord, kMobilesWord, kPositionWord};
};

TEST_F(MobileTeleportTest, ListsAndPlacesOnMobilesOfOneClass) {
  poke32(kMobilesWord, kArray);
  mobile(0, 12, 1, 10, -20, 30);
  mobile(1, 7, 2, 0, 0, 0);
  mobile(2, 12, 3, -4, 5, -6);
  // Record 4 has class 12 but comes after the end marker, so it is never listed.
  mobile(3, 12, 255, 99, 99, 99);  // the end: not listed
  mobile(4, 12, 0, 98, 98, 98);

  EXPECT_EQ(teleport.list(machine.core, 12),
            "class=12 mobiles=2\nmobile=0 address=0x80100000 state=1 position=(10, -20, 30)\n"
            "mobile=1 address=0x801000b0 state=3 position=(-4, 5, -6)");
  EXPECT_EQ(teleport.list(machine.core, 8), "class=8 mobiles=0");

  // The index counts only the mobiles of the asked class, so class 12 index 1 is record 2, at
  // 0x801000B0.
  EXPECT_EQ(teleport.teleport(machine.core, 12, 1), "ok: Zolte on mobile 0x801000b0");
  EXPECT_EQ(static_cast<std::int32_t>(peek32(kPositionWord)), -4);
  EXPECT_EQ(static_cast<std::int32_t>(peek32(kPositionWord + 4)), 5);
  EXPECT_EQ(static_cast<std::int32_t>(peek32(kPositionWord + 8)), -6);
  // Class 12 has two mobiles, 0 and 1, so index 2 is refused.
  EXPECT_EQ(teleport.teleport(machine.core, 12, 2), "refused: the level has 2 mobiles of class 12");
  EXPECT_EQ(teleport.teleport(machine.core, 7, 0), "ok: Zolte on mobile 0x80100058");
}

TEST_F(MobileTeleportTest, StaleArraysEndTheWalkQuietly) {
  struct Case {
    std::uint32_t arrayAddress;
    std::string listing;
  };
  // 0x807FFF50 sits 176 bytes before the end of RAM's last mirror. That is exactly two 88-byte
  // records, so the walk lists two and stops.
  const Case cases[] = {
      {0, "class=0 mobiles=0"},
      // The array's first record would run past the end of RAM.
      {0x801FFFF0, "class=0 mobiles=0"},
      // No memory there at all.
      {0x1F000000, "class=0 mobiles=0"},
      {0xFFFFFFF0, "class=0 mobiles=0"},
      // No end marker: the records up to the end of RAM's last mirror are
      // all there is; the zero-filled RAM is class 0 in state 0 throughout.
      {0x807FFF50, "class=0 mobiles=2\nmobile=0 address=0x807fff50 state=0 position=(0, 0, 0)\n"
                   "mobile=1 address=0x807fffa8 state=0 position=(0, 0, 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arrayAddress);
    poke32(kMobilesWord, c.arrayAddress);
    EXPECT_EQ(teleport.list(machine.core, 0), c.listing);
  }
}

TEST_F(MobileTeleportTest, KnowsAnActiveFieldByItsWord) {
  // A word of 0 means the active field; any other value tested, here 3, does not.
  poke32(kActiveFieldWord, 0);
  EXPECT_TRUE(teleport.inActiveField(machine.core));
  poke32(kActiveFieldWord, 3);
  EXPECT_FALSE(teleport.inActiveField(machine.core));
}

}  // namespace
