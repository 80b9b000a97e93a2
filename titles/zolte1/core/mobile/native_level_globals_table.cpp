/*
 * Loads a level's handler addresses into fixed guest words, installed at 0x8005A470. The level
 * word picks a set through kLevelHandlerSet, which is built at compile time from runs of levels.
 * The set's leading primary words are stored to kPrimaryBank in order, and its leading secondary
 * words to kSecondaryBank. Afterwards the word at kLevelGlobals is copied to kLevelGlobalsCopy,
 * and the level, a constant and that word are left in guest registers. kLevelGlobals is also the
 * first primary address, so the copy picks up the set's first handler whenever the set stores any.
 */
#include "titles/zolte1/core/mobile/native_level_globals_table.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kLevel = 0x8007596C;
constexpr std::uint32_t kLevelGlobals = 0x800785D8;
constexpr std::uint32_t kLevelGlobalsCopy = 0x800785DC;
// Levels at or above this take no set and store no handler words.
constexpr std::uint32_t kLevels = 100;

// Where a level's handler words go.
constexpr std::array<std::uint32_t, 9> kPrimaryBank = {0x800785D8, 0x800758CC, 0x80075734, 0x800758E4, 0x800756BC,
                                                       0x800757A0, 0x800758A8, 0x8007574C, 0x800758D8};
static_assert(allRamWords(kPrimaryBank));
// Written only for sets whose secondaryCount is 5.
constexpr std::array<std::uint32_t, 5> kSecondaryBank = {0x80075694, 0x800757A8, 0x800757C0, 0x8007567C, 0x800758C4};
static_assert(allRamWords(kSecondaryBank));

// Only the first primaryCount and secondaryCount entries are stored; the zeros past them are never
// written to guest memory.
struct HandlerSet {
  std::uint8_t primaryCount = 0;
  std::uint8_t secondaryCount = 0;
  std::array<std::uint32_t, 9> primary{};
  std::array<std::uint32_t, 5> secondary{};
};

// Sets hold nine, five or no primary words. The five with secondaries (12, 18, 24, 30, 36) have
// five primaries and identical secondary words. Some sets repeat others, such as 4 and 6.
constexpr std::array<HandlerSet, 44> kHandlerSets = {{
    {9, 0, {0x80082068, 0x80080548, 0x8007D8E0, 0x80081568, 0x80080A0C, 0x8007ADB8, 0x8007AEF4, 0x8007AF38, 0x8007CED8}, {0, 0, 0, 0, 0}},  // 0
    {5, 0, {0x8007BFF0, 0x8007B070, 0x8007AC8C, 0x8007B8AC, 0x8007B144, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 1
    {5, 0, {0x8007F490, 0x8007D970, 0x8007AD08, 0x8007E990, 0x8007DE34, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 2
    {5, 0, {0x8007C7B0, 0x8007B0AC, 0x8007ACC8, 0x8007BC50, 0x8007B180, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 3
    {5, 0, {0x8007C204, 0x8007B08C, 0x8007ACA8, 0x8007B9F0, 0x8007B160, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 4
    {5, 0, {0x8007F2F4, 0x8007D970, 0x8007AD08, 0x8007E8E4, 0x8007DE34, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 5
    {5, 0, {0x8007C204, 0x8007B08C, 0x8007ACA8, 0x8007B9F0, 0x8007B160, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 6
    {9, 0, {0x80088620, 0x800857CC, 0x8007D9C8, 0x800873E0, 0x80086134, 0x8007AEA0, 0x8007AFDC, 0x8007B020, 0x8007CFC0}, {0, 0, 0, 0, 0}},  // 7
    {9, 0, {0x8008A3B8, 0x8008772C, 0x8007DA78, 0x800892C4, 0x80088098, 0x8007AF50, 0x8007B08C, 0x8007B0D0, 0x8007D070}, {0, 0, 0, 0, 0}},  // 8
    {5, 0, {0x80085594, 0x80082960, 0x8007AE40, 0x800844A0, 0x80083274, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 9
    {9, 0, {0x80089ECC, 0x800872A4, 0x8007DA54, 0x80088F68, 0x80087E20, 0x8007AF2C, 0x8007B068, 0x8007B0AC, 0x8007D04C}, {0, 0, 0, 0, 0}},  // 10
    {5, 0, {0x80084A10, 0x80081DA8, 0x8007AF94, 0x8008391C, 0x800826F0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 11
    {5, 5, {0x80084ED0, 0x8008249C, 0x8007CFB4, 0x80084128, 0x80083330, 0, 0, 0, 0}, {0x8007AE08, 0x8007AEDC, 0x8007B1FC, 0x8007B68C, 0x8007B4B0}},  // 12
    {9, 0, {0x8008CFA4, 0x8008A258, 0x8007E3A0, 0x8008BFF0, 0x8008AE28, 0x8007B878, 0x8007B9B4, 0x8007B9F8, 0x8007D998}, {0, 0, 0, 0, 0}},  // 13
    {9, 0, {0x8008D600, 0x8008A4D0, 0x8007E240, 0x8008C540, 0x8008B1C0, 0x8007B718, 0x8007B854, 0x8007B898, 0x8007D838}, {0, 0, 0, 0, 0}},  // 14
    {9, 0, {0x8008BAF8, 0x80088B88, 0x8007E240, 0x8008A9A8, 0x80089714, 0x8007B718, 0x8007B854, 0x8007B898, 0x8007D838}, {0, 0, 0, 0, 0}},  // 15
    {5, 0, {0x80086260, 0x80083608, 0x8007B4C8, 0x80085184, 0x80083F2C, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 16
    {5, 0, {0x80087210, 0x800845F0, 0x8007AEB8, 0x8008611C, 0x80084EF0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 17
    {5, 5, {0x80083BF0, 0x800819BC, 0x8007CFB4, 0x80082F58, 0x80082300, 0, 0, 0, 0}, {0x8007AE08, 0x8007AEDC, 0x8007B1FC, 0x8007B68C, 0x8007B4B0}},  // 18
    {9, 0, {0x8008E608, 0x8008B2C0, 0x8007E398, 0x8008D2D0, 0x8008BE98, 0x8007B870, 0x8007B9AC, 0x8007B9F0, 0x8007D990}, {0, 0, 0, 0, 0}},  // 19
    {5, 0, {0x8008DEC0, 0x8008A36C, 0x8007BB00, 0x8008C9D8, 0x8008AF54, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 20
    {5, 0, {0x8008C73C, 0x8008883C, 0x8007B64C, 0x8008B0B0, 0x80089454, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 21
    {5, 0, {0x8008A8A0, 0x80086DD8, 0x8007B7A8, 0x80089450, 0x80087B40, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 22
    {5, 0, {0x8008749C, 0x80083AB4, 0x8007AF28, 0x80085F40, 0x80084830, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 23
    {5, 5, {0x80084390, 0x80081F0C, 0x8007CFB4, 0x800836F8, 0x80082AA0, 0, 0, 0, 0}, {0x8007AE08, 0x8007AEDC, 0x8007B1FC, 0x8007B68C, 0x8007B4B0}},  // 24
    {9, 0, {0x8008AB70, 0x80087EF0, 0x8007E18C, 0x80089AB8, 0x800888F8, 0x8007B664, 0x8007B7A0, 0x8007B7E4, 0x8007D784}, {0, 0, 0, 0, 0}},  // 25
    {5, 0, {0x80087944, 0x8008465C, 0x8007B5DC, 0x800866D8, 0x800853AC, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 26
    {5, 0, {0x80087130, 0x80084718, 0x8007AFBC, 0x800861CC, 0x80085084, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 27
    {5, 0, {0x80089848, 0x80086B38, 0x8007B698, 0x8008869C, 0x80087400, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 28
    {5, 0, {0x8008A69C, 0x800874FC, 0x8007B770, 0x800894B0, 0x80088178, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 29
    {5, 5, {0x80084844, 0x8008223C, 0x8007CFB4, 0x80083BAC, 0x80082F54, 0, 0, 0, 0}, {0x8007AE08, 0x8007AEDC, 0x8007B1FC, 0x8007B68C, 0x8007B4B0}},  // 30
    {9, 0, {0x8008BB38, 0x80088E24, 0x8007E3C0, 0x8008AA24, 0x800897FC, 0x8007B898, 0x8007B9D4, 0x8007BA18, 0x8007D9B8}, {0, 0, 0, 0, 0}},  // 31
    {5, 0, {0x800880D4, 0x80084B94, 0x8007B4F8, 0x80086D38, 0x800857FC, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 32
    {5, 0, {0x8008771C, 0x80084620, 0x8007B4DC, 0x80086438, 0x800850A0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 33
    {5, 0, {0x80089820, 0x8008590C, 0x8007B510, 0x800881D8, 0x80086754, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 34
    {5, 0, {0x80086348, 0x800836A8, 0x8007AF50, 0x80085254, 0x80084028, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 35
    {5, 5, {0x80084934, 0x80082028, 0x8007CFB4, 0x80083B8C, 0x80082D94, 0, 0, 0, 0}, {0x8007AE08, 0x8007AEDC, 0x8007B1FC, 0x8007B68C, 0x8007B4B0}},  // 36
    {9, 0, {0x80085CE0, 0x80083568, 0x8007D938, 0x80084EA0, 0x80083ED8, 0x8007AE10, 0x8007AF4C, 0x8007AF90, 0x8007CF30}, {0, 0, 0, 0, 0}},  // 37
    {5, 0, {0x80088668, 0x80085664, 0x8007B528, 0x8008747C, 0x80086144, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 38
    {5, 0, {0x80086004, 0x80083108, 0x8007AE5C, 0x80084EAC, 0x80083B4C, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 39
    {5, 0, {0x800854B4, 0x80082F24, 0x8007AD64, 0x80084634, 0x800836F0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 40
    {5, 0, {0x80086264, 0x80083690, 0x8007AD4C, 0x80085230, 0x800840FC, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 41
    {5, 0, {0x8007C654, 0x8007B0C0, 0x8007ACDC, 0x8007BC44, 0x8007B194, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 42
    {0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 43
}};

// Set 43 has both counts zero, so levels mapped to it store nothing, though the globals word is
// still copied.
constexpr std::uint8_t kEmptySet = 43;

// Each world's levels take consecutive sets; levels the game never enters
// take the empty one.
constexpr std::array<std::uint8_t, kLevels> kLevelHandlerSet = [] {
  std::array<std::uint8_t, kLevels> table{};
  table.fill(kEmptySet);
  struct Run {
    std::uint8_t firstLevel, lastLevel, firstSet;
  };
  // Each run maps firstLevel..lastLevel onto consecutive sets from firstSet: level 22 falls in
  // {20, 25, 13} and takes set 13 + 2 = 15. Levels outside every run, such as 5, 8 or 16, keep the
  // empty set. The runs together name sets 0 through 42 once each.
  constexpr Run kRuns[] = {{0, 4, 0},    {7, 7, 5},    {9, 15, 6},   {20, 25, 13}, {30, 35, 19},
                           {40, 45, 25}, {50, 55, 31}, {60, 64, 37}, {99, 99, 42}};
  for (const Run& run : kRuns) {
    // lastLevel is at most 99, so the 8-bit counter stops without wrapping.
    for (std::uint8_t level = run.firstLevel; level <= run.lastLevel; ++level) {
      table[level] = static_cast<std::uint8_t>(run.firstSet + level - run.firstLevel);
    }
  }
  return table;
}();

void apply_per_level_globals_table(Core& core) {
  const std::uint32_t level = core.mem_r32(kLevel);
  // Out-of-range levels skip the stores but still reach the register writes and the copy below.
  if (level < kLevels) {
    const HandlerSet& set = kHandlerSets[kLevelHandlerSet[level]];
    // The counts stay within the arrays: primaryCount is at most 9 and secondaryCount at most 5 in
    // every set.
    for (std::size_t i = 0; i < set.primaryCount; ++i) store32(core, kPrimaryBank[i], set.primary[i]);
    for (std::size_t i = 0; i < set.secondaryCount; ++i) store32(core, kSecondaryBank[i], set.secondary[i]);
  }
  // v0 is read after the stores, so it holds the new first handler when the set had primaries.
  core.gpr[kV1] = level;
  core.gpr[kAt] = 0x80080000;
  core.gpr[kV0] = core.mem_r32(kLevelGlobals);
  // For a set with primaries, this copies the set's first handler, since kLevelGlobals is
  // kPrimaryBank[0].
  store32(core, kLevelGlobalsCopy, core.gpr[kV0]);
}

}  // namespace

void registerLevelGlobalsTableOverrides(Core& core) {
  installNative(core, 0x8005A470, "apply_per_level_globals_table", &apply_per_level_globals_table);
}

}  // namespace zolte1::native
