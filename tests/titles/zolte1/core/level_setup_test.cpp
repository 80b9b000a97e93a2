/*
 * Checks three zolte1 level routines run natively on the test machine: the per-level handler words
 * written into two banks of guest globals, the new-game start, and the shared model block load.
 * kSets lists each set's expected handler words as hex text, words() turns that text into numbers,
 * and setOfLevel maps a level number to its set. The other two tests put recorders in place of the
 * routines being called. They then check the arguments those recorders received, the stack frame
 * the caller built, and the words left in guest memory.
 */
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/cpu/native_override.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"

namespace {

using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using test_support::pokeWords;
using natives_test::Machine;

constexpr std::uint32_t kApplyLevelGlobals = 0x8005A470;
constexpr std::uint32_t kInitNewGame = 0x8001277C;
constexpr std::uint32_t kLoadSharedModels = 0x8005B7D8;
// The guest word holding the current level number; the new-game start sets it to 10.
constexpr std::uint32_t kLevel = 0x8007596C;

// The words are checked in this order; a five-word set fills only the first five, and the last
// four keep whatever they held.
const std::uint32_t kPrimaryBank[] = {0x800785D8, 0x800758CC, 0x80075734, 0x800758E4, 0x800756BC,
                                      0x800757A0, 0x800758A8, 0x8007574C, 0x800758D8};
const std::uint32_t kSecondaryBank[] = {0x80075694, 0x800757A8, 0x800757C0, 0x8007567C, 0x800758C4};

// Each handler set as the game's tables list it: primary words, then
// secondary words, in bank order.
const std::pair<const char*, const char*> kSets[44] = {
    {"80082068 80080548 8007D8E0 80081568 80080A0C 8007ADB8 8007AEF4 8007AF38 8007CED8", "none"},
    {"8007BFF0 8007B070 8007AC8C 8007B8AC 8007B144", "none"},
    {"8007F490 8007D970 8007AD08 8007E990 8007DE34", "none"},
    {"8007C7B0 8007B0AC 8007ACC8 8007BC50 8007B180", "none"},
    {"8007C204 8007B08C 8007ACA8 8007B9F0 8007B160", "none"},
    {"8007F2F4 8007D970 8007AD08 8007E8E4 8007DE34", "none"},
    {"8007C204 8007B08C 8007ACA8 8007B9F0 8007B160", "none"},
    {"80088620 800857CC 8007D9C8 800873E0 80086134 8007AEA0 8007AFDC 8007B020 8007CFC0", "none"},
    {"8008A3B8 8008772C 8007DA78 800892C4 80088098 8007AF50 8007B08C 8007B0D0 8007D070", "none"},
    {"80085594 80082960 8007AE40 800844A0 80083274", "none"},
    {"80089ECC 800872A4 8007DA54 80088F68 80087E20 8007AF2C 8007B068 8007B0AC 8007D04C", "none"},
    {"80084A10 80081DA8 8007AF94 8008391C 800826F0", "none"},
    {"80084ED0 8008249C 8007CFB4 80084128 80083330", "8007AE08 8007AEDC 8007B1FC 8007B68C 8007B4B0"},
    {"8008CFA4 8008A258 8007E3A0 8008BFF0 8008AE28 8007B878 8007B9B4 8007B9F8 8007D998", "none"},
    {"8008D600 8008A4D0 8007E240 8008C540 8008B1C0 8007B718 8007B854 8007B898 8007D838", "none"},
    {"8008BAF8 80088B88 8007E240 8008A9A8 80089714 8007B718 8007B854 8007B898 8007D838", "none"},
    {"80086260 80083608 8007B4C8 80085184 80083F2C", "none"},
    {"80087210 800845F0 8007AEB8 8008611C 80084EF0", "none"},
    {"80083BF0 800819BC 8007CFB4 80082F58 80082300", "8007AE08 8007AEDC 8007B1FC 8007B68C 8007B4B0"},
    {"8008E608 8008B2C0 8007E398 8008D2D0 8008BE98 8007B870 8007B9AC 8007B9F0 8007D990", "none"},
    {"8008DEC0 8008A36C 8007BB00 8008C9D8 8008AF54", "none"},
    {"8008C73C 8008883C 8007B64C 8008B0B0 80089454", "none"},
    {"8008A8A0 80086DD8 8007B7A8 80089450 80087B40", "none"},
    {"8008749C 80083AB4 8007AF28 80085F40 80084830", "none"},
    {"80084390 80081F0C 8007CFB4 800836F8 80082AA0", "8007AE08 8007AEDC 8007B1FC 8007B68C 8007B4B0"},
    {"8008AB70 80087EF0 8007E18C 80089AB8 800888F8 8007B664 8007B7A0 8007B7E4 8007D784", "none"},
    {"80087944 8008465C 8007B5DC 800866D8 800853AC", "none"},
    {"80087130 80084718 8007AFBC 800861CC 80085084", "none"},
    {"80089848 80086B38 8007B698 8008869C 80087400", "none"},
    {"8008A69C 800874FC 8007B770 800894B0 80088178", "none"},
    {"80084844 8008223C 8007CFB4 80083BAC 80082F54", "8007AE08 8007AEDC 8007B1FC 8007B68C 8007B4B0"},
    {"8008BB38 80088E24 8007E3C0 8008AA24 800897FC 8007B898 8007B9D4 8007BA18 8007D9B8", "none"},
    {"800880D4 80084B94 8007B4F8 80086D38 800857FC", "none"},
    {"8008771C 80084620 8007B4DC 80086438 800850A0", "none"},
    {"80089820 8008590C 8007B510 800881D8 80086754", "none"},
    {"80086348 800836A8 8007AF50 80085254 80084028", "none"},
    {"80084934 80082028 8007CFB4 80083B8C 80082D94", "8007AE08 8007AEDC 8007B1FC 8007B68C 8007B4B0"},
    {"80085CE0 80083568 8007D938 80084EA0 80083ED8 8007AE10 8007AF4C 8007AF90 8007CF30", "none"},
    {"80088668 80085664 8007B528 8008747C 80086144", "none"},
    {"80086004 80083108 8007AE5C 80084EAC 80083B4C", "none"},
    {"800854B4 80082F24 8007AD64 80084634 800836F0", "none"},
    {"80086264 80083690 8007AD4C 80085230 800840FC", "none"},
    {"8007C654 8007B0C0 8007ACDC 8007BC44 8007B194", "none"},
    {"none", "none"},
};

// Parses hex words and adds nothing for "none", so a "none" entry yields an empty list that the
// test pads with the poison value.
std::vector<std::uint32_t> words(const char* text) {
  std::vector<std::uint32_t> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word != "none") out.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
  }
  return out;
}

// Each run maps consecutive levels to consecutive sets: level 22 falls in 20..25 and gives 13 + 2
// = 15. Levels outside every run, such as 5, 8 or 16 to 19, give -1. Together the runs reach sets
// 0 to 42, each once.
int setOfLevel(std::uint32_t level) {
  struct Run {
    std::uint32_t first, last;
    int set;
  };
  const Run runs[] = {{0, 4, 0},    {7, 7, 5},    {9, 15, 6},   {20, 25, 13}, {30, 35, 19},
                      {40, 45, 25}, {50, 55, 31}, {60, 64, 37}, {99, 99, 42}};
  for (const Run& run : runs) {
    if (level >= run.first && level <= run.last) return run.set + static_cast<int>(level - run.first);
  }
  return -1;
}

TEST(LevelGlobals, WritesEachLevelsHandlerSet) {
  Machine m;
  std::vector<bool> seen(44, false);
  for (std::uint32_t level = 0; level <= 101; ++level) {
    SCOPED_TRACE(fmt::format("level {}", level));
    // Every bank word is poisoned with 0xEEEEEEEE before each call, and the expected lists are
    // padded to 9 and 5 words with the same value, so any word the routine skips must still read
    // back as poison.
    for (const std::uint32_t address : kPrimaryBank) poke32(m.core, address, 0xEEEEEEEE);
    for (const std::uint32_t address : kSecondaryBank) poke32(m.core, address, 0xEEEEEEEE);
    poke32(m.core, kLevel, level);
    m.callSeeded(kApplyLevelGlobals, {});
    const int set = level < 100 ? setOfLevel(level) : -1;
    if (set >= 0) seen[static_cast<std::size_t>(set)] = true;
    std::vector<std::uint32_t> primary = set >= 0 ? words(kSets[set].first) : std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> secondary = set >= 0 ? words(kSets[set].second) : std::vector<std::uint32_t>{};
    primary.resize(9, 0xEEEEEEEE);
    secondary.resize(5, 0xEEEEEEEE);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(peek32(m.core, kPrimaryBank[i]), primary[i]) << "primary " << i;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(peek32(m.core, kSecondaryBank[i]), secondary[i]) << "secondary " << i;
    }
    // The copy and v0 must equal the first primary word; for a level with no set that means the
    // poison read back from the bank.
    EXPECT_EQ(peek32(m.core, 0x800785DC), primary[0]) << "the globals word's copy";
    EXPECT_EQ(m.core.gpr[2], primary[0]);
    // v1 is left holding the level and at holds 0x80080000.
    EXPECT_EQ(m.core.gpr[3], level);
    EXPECT_EQ(m.core.gpr[1], 0x80080000u);
  }
  // Confirms that every set from 0 to 42 was reached by some level.
  for (int set = 0; set < 43; ++set) EXPECT_TRUE(seen[static_cast<std::size_t>(set)]) << "set " << set;
}

TEST(LevelInitialization, StartsTheFirstLevelAndHandsOnItsArguments) {
  Machine m;
  // The recorder answers 0x77; init must call it exactly once with its own four arguments
  // unchanged and return that answer in v0.
  m.placeRecorder(0x80012604, 0x77);
  m.callSeeded(kInitNewGame, {1, 2, 3, 4});
  // Besides the level (10), init writes 1 and 82 to two other globals.
  EXPECT_EQ(peek32(m.core, kLevel), 10u);
  EXPECT_EQ(peek32(m.core, 0x800757A4), 1u);
  EXPECT_EQ(peek32(m.core, 0x80075914), 82u);
  const auto calls = m.calls(0x80012604);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{calls[0].a0, calls[0].a1, calls[0].a2, calls[0].a3}),
            (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(m.core.gpr[2], 0x77u);
}

// The shared model block is loaded below the top of RAM, its model data
// copied up under the reserve, each class set up from its header entry, and
// the draw pools carved below.
TEST(SharedModels, LoadsTheBlockSetsUpClassesAndCarvesThePools) {
  Machine m;
  // The assert requires a native override to exist at the loader address; removing it lets the
  // call reach the recorder placed there.
  ASSERT_TRUE(psx::cpu::removeNativeOverride(m.core, 0x80016500));
  m.placeRecorder(0x80016500, 2);
  m.placeRecorder(0x800133E0, 0x80123450);
  constexpr std::uint32_t kLength = 0x4000;
  constexpr std::uint32_t kReserve = 0x1000;
  constexpr std::uint32_t kModels = 0x100;
  // kLoad = 0x80200000 - (0x1000 + 2*0x4000) = 0x801F7000, and kTop = 0x80200000 - 0x1100 =
  // 0x801FEF00, so the 0x100 bytes of model data end right under the reserve.
  constexpr std::uint32_t kLoad = 0x80200000 - (kReserve + 2 * kLength);
  constexpr std::uint32_t kTop = 0x80200000 - (kReserve + kModels);
  // The length and the words at 0x8007A710 and 0x80076B90 must reach the loader as its third,
  // fourth and first arguments; 0x800755A4 holds the reserve.
  poke32(m.core, 0x8007A714, kLength);
  poke32(m.core, 0x8007A710, 0x6000);
  poke32(m.core, 0x800755A4, kReserve);
  poke32(m.core, 0x80076B90, 0x1234);
  // The block header holds the model byte count, then (offset, class) pairs. (0x900,3) and
  // (0xA00,7) are set up, (0,9) ends the list, and (0xB00,11) is never reached. The model data at
  // kLoad+2048 is stamped 0xC0DE0000+i so the copy can be traced.
  poke32(m.core, kLoad, kModels);
  pokeWords(m.core, kLoad + 4, std::vector<std::uint32_t>{0x900, 3, 0xA00, 7, 0, 9, 0xB00, 11});
  for (std::uint32_t i = 0; i < kModels; i += 4) poke32(m.core, kLoad + 2048 + i, 0xC0DE0000 + i);

  const Machine::Registers before = m.callSeeded(kLoadSharedModels, {});
  const auto loads = m.calls(0x80016500);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{loads[0].a0, loads[0].a1, loads[0].a2, loads[0].a3}),
            (std::vector<std::uint32_t>{0x1234, kLoad, kLength, 0x6000}));
  // A 48-byte frame: 600 at sp+16, the o32 slot for a fifth argument, and s0 to s3 and ra saved
  // from sp+24. All of them are restored and sp returns to the stack top.
  const std::uint32_t sp = test_support::kCallStack - 48;
  EXPECT_EQ(loads[0].sp, sp);
  EXPECT_EQ(peek32(m.core, sp + 16), 600u) << "the loader's token";
  EXPECT_EQ(peekWords(m.core, sp + 24, 5),
            (std::vector<std::uint32_t>{before[16], before[17], before[18], before[19], test_support::kCallReturn}));
  for (const unsigned r : {16u, 17u, 18u, 19u}) EXPECT_EQ(m.core.gpr[r], before[r]) << "s" << r - 16;
  EXPECT_EQ(m.core.gpr[29], test_support::kCallStack);

  // The new top is stored at 0x800785FC, and the first and last model words must have moved there.
  EXPECT_EQ(peek32(m.core, 0x800785FC), kTop);
  EXPECT_EQ(peek32(m.core, kTop), 0xC0DE0000u);
  EXPECT_EQ(peek32(m.core, kTop + kModels - 4), 0xC0DE0000u + kModels - 4);
  const auto setUps = m.calls(0x800133E0);
  ASSERT_EQ(setUps.size(), 2u) << "the header ends at its first zero";
  // Header offsets count from the block's start, where model data begins at 2048, and are rebased
  // onto the copy: 0x900 + 0x801FEF00 - 0x800 = 0x801FF000.
  EXPECT_EQ(setUps[0].a0, 0x900 + kTop - 2048);
  EXPECT_EQ(setUps[1].a0, 0xA00 + kTop - 2048);
  // Each setup's answer is stored at 0x80076378 + 4*class; class 11, past the terminator, stays 0.
  EXPECT_EQ(peek32(m.core, 0x80076378 + 4 * 3), 0x80123450u);
  EXPECT_EQ(peek32(m.core, 0x80076378 + 4 * 7), 0x80123450u);
  EXPECT_EQ(peek32(m.core, 0x80076378 + 4 * 11), 0u);
  // 0x801FEF00 - 8192 = 0x801FCF00.
  EXPECT_EQ(peek32(m.core, 0x800785F8), kTop - 8192) << "pools carved from the new top";
}

}  // namespace
