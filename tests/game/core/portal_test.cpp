/*
 * Tests portalInto, which returns the index of the portal object whose level record leads to a
 * given level. The fixture builds guest RAM from two fact words, one pointing at an object list
 * and one at level records. The list begins with its end word and then holds object pointers. An
 * object whose first byte is 6 is a portal with its record index at +4. Records are 68 bytes long,
 * with the level byte at offset 66. The second test corrupts one word at a time and expects a
 * refusal rather than a fault.
 */
#include "game/core/portal.h"

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "tests/game/core/guest_ram.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

constexpr zolte::PortalFacts kFacts{0x80002000, 0x80002004};
constexpr std::uint32_t kList = 0x80110000;
constexpr std::uint32_t kRecords = 0x80130000;

class PortalTest : public testing::Test {
 protected:
  PortalTest() {
    poke32(kFacts.objectListWord, kList);
    poke32(kFacts.levelRecordsWord, kRecords);
    // The list's first word is its end, and is scanned as an entry too: it
    // names the zeroed word after the list, which is no portal.
    poke32(kList, kList + 16);
    poke32(kList + 4, 0x80120000);
    poke32(kList + 8, 0x80120100);
    poke32(kList + 12, 0x80120200);
    portal(0x80120000, 2, 9);
    // The first byte is 3, so this object is skipped even though it carries index 5 at +4.
    machine.core.ram[0x120100] = 3;  // not a portal
    poke32(0x80120104, 5);
    portal(0x80120200, 4, 11);
  }
  void poke32(std::uint32_t address, std::uint32_t value) { game_core_test::poke32(machine.core, address, value); }
  std::uint32_t peek32(std::uint32_t address) { return game_core_test::peek32(machine.core, address); }
  void portal(std::uint32_t object, std::uint32_t index, std::uint8_t level) {
    // The mask turns a KSEG0 address into an index into ram; 0x80120000 becomes 0x120000.
    machine.core.ram[object & 0x1FFFFF] = 6;
    poke32(object + 4, index);
    // For index 2 the level byte sits at 0x80130000 + 2 * 68 + 66, which is 0x801300CA.
    machine.core.ram[(kRecords + index * 68 + 66) & 0x1FFFFF] = level;
  }

  core_test::Machine machine;
};

TEST_F(PortalTest, FindsThePortalLeadingToALevel) {
  EXPECT_EQ(zolte::portalInto(machine.core, kFacts, 9), 2u);
  EXPECT_EQ(zolte::portalInto(machine.core, kFacts, 11), 4u);
  EXPECT_EQ(zolte::portalInto(machine.core, kFacts, 5), std::nullopt);
  // Level 0 is refused because no portal's record holds 0.
  EXPECT_EQ(zolte::portalInto(machine.core, kFacts, 0), std::nullopt);
}

TEST_F(PortalTest, RefusesStaleListsInsteadOfFaulting) {
  struct Case {
    const char* what;
    std::uint32_t address;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"no list", kFacts.objectListWord, 0},
      {"no records", kFacts.levelRecordsWord, 0},
      {"list in unmapped memory", kFacts.objectListWord, 0x1F000000},
      {"an end not above the list", kList, kList},
      {"an end far beyond any list", kList, 0xFFFFFFF0},
      {"an object in unmapped memory", kList + 8, 0x00F00000},
      {"an object at the last byte of the address space", kList + 8, 0xFFFFFFFF},
      {"a record index past memory", 0x80120204, 0x7FFFFFFF},
      {"records in unmapped memory", kFacts.levelRecordsWord, 0x1F000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case saves the word, corrupts it, and restores it. The ASSERT confirms that the lookup
    // works again, so every case starts from the intact layout and a failed restore stops the
    // loop.
    const std::uint32_t kept = peek32(c.address);
    poke32(c.address, c.value);
    EXPECT_EQ(zolte::portalInto(machine.core, kFacts, 11), std::nullopt);
    poke32(c.address, kept);
    ASSERT_EQ(zolte::portalInto(machine.core, kFacts, 11), 4u);
  }
}

}  // namespace
