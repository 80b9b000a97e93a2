/*
 * Runs each zolte1 leaf native side by side with the guest routine it stands in for, which is
 * loaded from a test executable at the game's addresses, and requires the contract check to find
 * no difference. Each case builds a fresh runtime and core and places the guest program. It then
 * registers the rand, leaf, vector, angle, utility and draw-setup natives, fills the shared
 * halfword table, and pokes the case's words. Last, it calls checkNativeContract with the routine
 * address and the argument registers.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/execution/native_angle.h"
#include "titles/zolte1/core/execution/native_leaf.h"
#include "titles/zolte1/core/execution/native_rand.h"
#include "titles/zolte1/core/execution/native_util.h"
#include "titles/zolte1/core/execution/native_vec.h"
#include "titles/zolte1/core/frame/native_draw_setup.h"
#include "titles/zolte1/core/runtime.h"

namespace {

using test_support::poke32;

// Operand and result areas sit 0x100 bytes apart, so the longest copy here (28 bytes) stays inside
// one area, except where a case overlaps them on purpose.
constexpr std::uint32_t kA = 0x80090000;
constexpr std::uint32_t kB = 0x80090100;
constexpr std::uint32_t kOut = 0x80090200;

// One case: a trace name, the routine address, the argument registers in order, and the guest
// words poked before the call.
struct Case {
  const char* name;
  std::uint32_t address;
  std::vector<std::uint32_t> arguments;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
};

// The leaf natives against the guest routines they replace (guest/
// leaf_routines.S, placed at the game's own addresses): from the same start
// both must leave the same registers, memory and GTE.
TEST(LeafNativeContract, EachLeafLeavesWhatItsRoutineLeaves) {
  // Two three-word vectors at kA and kB hold sign-heavy and extreme values such as 0x7FFFFFFF and
  // 0xFFFFFF00, so that adds, subtracts and shifts carry or overflow. Five more words follow kA so
  // the copies can read up to 32 bytes from it.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> vectors = {
      {kA, 1}, {kA + 4, 0xFFFFFF00}, {kA + 8, 0x7FFFFFFF}, {kB, 10}, {kB + 4, 0xFFFFFFEC}, {kB + 8, 30},
      {kA + 12, 4}, {kA + 16, 5}, {kA + 20, 6}, {kA + 24, 7}, {kA + 28, 8}};
  // Cases sit on either side of a boundary: angdiff8 with 10 and 250 must wrap, angtblA at 0x500
  // lands on a step and 0x4FF just below it, 0x1FFF7 lies past a turn, and one copyw writes one
  // word above its own source.
  const Case cases[] = {
      {"angdiff8 near", 0x80017908, {10, 250}, {}},
      {"angdiff8 half a turn", 0x80017908, {128, 0}, {}},
      {"angdiff8 far", 0x80017908, {0, 130}, {}},
      {"angdist near", 0x80017928, {100, 4000}, {}},
      {"angdist half a turn", 0x80017928, {2048, 0}, {}},
      {"zero3", 0x800176F0, {kA}, vectors},
      {"copy3", 0x80017700, {kOut, kA}, vectors},
      {"vadd", 0x80017758, {kOut, kA, kB}, vectors},
      {"vsub in place", 0x8001778C, {kA, kA, kB}, vectors},
      {"vsra", 0x800176C8, {kA, 35}, vectors},
      {"fill", 0x80016914, {kOut, 0xAB, 12}, {}},
      {"copyw of one word", 0x80016958, {kOut, kA, 4}, vectors},
      {"copyw of five words", 0x80016958, {kOut, kA, 20}, vectors},
      {"copyw overlapping upward", 0x80016958, {kA + 4, kA, 28}, vectors},
      {"angtblA on a step", 0x80016CB0, {0x500}, {}},
      {"angtblA between steps", 0x80016CB0, {0x4FF}, {}},
      {"angtblB between steps", 0x80016C58, {0x18}, {}},
      {"angtblB past a turn", 0x80016C58, {0x1FFF7}, {}},
      {"dist2d equal legs", 0x80017990, {kA, kB}, {{kA, 0}, {kA + 4, 0}, {kB, 10}, {kB + 4, 10}}},
      {"dist2d shorter x", 0x80017990, {kA, kB}, {{kA, 7}, {kA + 4, 100}, {kB, 4}, {kB + 4, 0}}},
      {"dist2d shorter y", 0x80017990, {kA, kB}, {{kA, 0xFFFFFF00}, {kA + 4, 5}, {kB, 0}, {kB + 4, 9}}},
      {"setg3c30", 0x80063C30, {0x77}, {{0x80074E38, 0x1234}}},
      {"rand from 0", 0x8006272C, {}, {{0x80075AC0, 0}}},
      {"rand from a negative seed", 0x8006272C, {}, {{0x80075AC0, 0x9ABCDEF0}}},
      {"set_light_color_and_specular", 0x80058C7C, {}, {}},
      {"block_byte_checksum", 0x8005956C, {kA}, vectors},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The title's own runtime: the fill names records in its native state.
    zolte1::Runtime runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_leaf_routines.exe",
                                                "leaf_routines", error))
        << error;
    zolte1::registerNativeRand(core);
    zolte1::registerNativeLeaves(core);
    zolte1::registerNativeVec(core);
    zolte1::registerNativeAngle(core);
    zolte1::registerNativeUtil(core);
    zolte1::native::registerDrawSetupOverrides(core);
    // The 321 halfwords at 0x8006CBF8 get distinct values i*97-4000, so entry 0 is 0xF060 as 16
    // bits. A routine that reads the wrong entry then gives a different result instead of matching
    // zeros.
    for (std::uint32_t i = 0; i < 321; ++i) {
      test_support::poke16(core, 0x8006CBF8 + 2 * i, static_cast<std::uint16_t>(i * 97 - 4000));
    }
    for (const auto& [address, word] : c.words) poke32(core, address, word);
    // An empty faults string is the only passing result.
    const test_support::ContractReport report =
        test_support::checkNativeContract(core, {.address = c.address, .arguments = c.arguments});
    EXPECT_EQ(report.faults, "");
  }
}

}  // namespace
