/*
 * Checks natives for the guest's square-root, rotation and scaling routines. Each case calls a
 * routine's guest address on a fresh Machine with seeded registers. It then compares what the
 * routine stored, the registers it changed and selected GTE registers with expected values. The
 * root and scale cases place the lookup tables first; the rotation cases rely only on the matrices
 * they poke. A new Machine per case keeps registers and GTE state from one case out of the next.
 */
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"

namespace {

using test_support::GteRegisters;
using test_support::peekWords;
using test_support::pokeWords;
using natives_test::kHi;
using natives_test::kLo;
using natives_test::Machine;

// Guest register numbers, so the expected-register lists name registers as the guest code does.
enum : unsigned { at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8 };

constexpr std::uint32_t kVector = 0x80090000;
constexpr std::uint32_t kOut = 0x80090100;
constexpr std::uint32_t kMatrix = 0x80090200;
constexpr std::uint32_t kCameraMatrix = 0x80076DE4;
// GTE data register 30; the root cases expect it left holding the value whose root was taken: 16,
// 2^20, 0, 25 and 169.
constexpr unsigned kLzcs = 30;

// Turns a negative int into its two's-complement word, so expected outputs read as signed numbers:
// neg(-2) is 0xFFFFFFFE.
std::uint32_t neg(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Rows (0 1 0) (0 0 1) (1 0 0): each output axis comes from a different
// input axis, so a swapped swizzle shows.
constexpr std::array<std::uint32_t, 5> kPermutation = {0x10000000, 0, 0x10000000, 0x1000, 0};

// The root table holds 512 times the root of each mantissa, so squares give
// exact roots; the leftovers are the lookup's shift, even count, normalising
// shift and table offset.
TEST(RootNatives, TakeTheRootByTheTable) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::vector<std::uint32_t> arguments;
    std::array<std::uint32_t, 3> vector;
    // Every register the call should change, with its value; changedRegisters returns an empty
    // string when the call matches this list.
    std::vector<std::pair<unsigned, std::uint32_t>> registers;
    std::uint32_t lzcs;
  };
  // veclen's second argument picks plane or space. With 0, z is dropped: (3,4,12) gives 9+16 = 25
  // and root 5. With 1 it gives 169 and root 13. A zero vector gives 0 and touches fewer
  // registers.
  const Case cases[] = {
      {"isqrt of 16", 0x80017A38, {16}, {}, {{at, 2}, {a1, 26}, {a2, 24}, {a3, 0}, {t0, 16384}, {v0, 4}}, 16},
      {"isqrt of 2^20", 0x80017A38, {1u << 20}, {},
       {{at, 10}, {a1, 10}, {a2, 14}, {a3, 0}, {t0, 0x400000}, {v0, 1024}}, 1u << 20},
      {"isqrt of 0", 0x80017A38, {0}, {}, {{t0, 0}, {v0, 0}}, 0},
      {"veclen in the plane ignores z", 0x800171FC, {kVector, 0}, {3, 4, 12},
       {{at, 25}, {v1, 0}, {a0, 2}, {a1, 26}, {a2, 24}, {a3, 72}, {t0, 20480}, {v0, 5}}, 25},
      {"veclen in space", 0x800171FC, {kVector, 1}, {3, 4, 12},
       {{at, 169}, {v1, 144}, {a0, 3}, {a1, 24}, {a2, 24}, {a3, 210}, {t0, 53248}, {v0, 13}}, 169},
      {"veclen of nothing", 0x800171FC, {kVector, 1}, {0, 0, 0}, {{at, 0}, {v1, 0}, {t0, 0}, {v0, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.placeTables();
    pokeWords(m.core, kVector, c.vector);
    const Machine::Registers before = m.callSeeded(c.address, c.arguments);
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    EXPECT_EQ(GteRegisters::read(m.core.gte()).data[kLzcs], c.lzcs);
  }
}

TEST(RotationNatives, SwizzleTheGameAxesThroughTheGte) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::vector<std::uint32_t> arguments;
    std::array<std::uint32_t, 3> out;
  };
  const Case cases[] = {
      {"mvmva", 0x80017048, {kMatrix, kVector, kOut}, {neg(-2), 3, neg(-1)}},
      {"mvmva_resident", 0x800170C0, {kVector, kOut}, {neg(-2), 3, neg(-1)}},
      {"mvmva_camera_matrix", 0x80017110, {kVector, kOut}, {neg(-3), 1, neg(-2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    pokeWords(m.core, kVector, std::array<std::uint32_t, 3>{1, 2, 3});
    pokeWords(m.core, kMatrix, kPermutation);
    pokeWords(m.core, kCameraMatrix, kPermutation);
    // Only mvmva_resident takes its rotation from GTE control registers 0 to 4 as it finds them,
    // so only it gets the permutation there. The others start from zero and must load the matrix
    // themselves, and the check below requires every routine to leave the permutation in those
    // registers.
    for (unsigned r = 0; r < 5; ++r) m.core.gte().writeControl(r, c.address == 0x800170C0 ? kPermutation[r] : 0);
    const Machine::Registers before = m.callSeeded(c.address, c.arguments);
    EXPECT_EQ(peekWords(m.core, kOut, 3), std::vector<std::uint32_t>(c.out.begin(), c.out.end()));
    EXPECT_EQ(m.changedRegisters(before, {{at, c.out[0]}, {v0, c.out[1]}, {v1, c.out[2]}}), "");
    const GteRegisters gte = GteRegisters::read(m.core.gte());
    for (unsigned r = 0; r < 5; ++r) EXPECT_EQ(gte.control[r], kPermutation[r]) << "rotation " << r;
  }
}

TEST(ScaleNatives, ScaleThroughTheGteAndTheDivider) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::array<std::uint32_t, 3> arguments;
    std::array<std::uint32_t, 3> vector;
    std::array<std::uint32_t, 3> result;
    std::vector<std::pair<unsigned, std::uint32_t>> registers;
    std::uint32_t resultAt;
  };
  // vscale halves (4096,-8192,100) to (2048,-4096,50) in place. vec_scale_to_length brings
  // (0,3,-4), of length 5, to length 10 as (0,6,-8). Components too wide for the IR words come out
  // as zeros. vec_mul_scalar writes (1,2,3) times 100 to kOut, which is why resultAt differs for
  // that case.
  const Case cases[] = {
      {"vscale", 0x800175B8, {kVector, 2, 1}, {4096, neg(-8192), 100}, {2048, neg(-4096), 50},
       {{a1, 2048}, {a2, 4096}, {kLo, 2048}, {kHi, 0}, {at, 2048}, {v0, neg(-4096)}, {v1, 50}}, kVector},
      {"vec_scale_to_length", 0x80017330, {kVector, 10, 0}, {0, 3, neg(-4)}, {0, 6, neg(-8)},
       {{kHi, 0xFFFFFFFF}, {kLo, neg(-32768)}, {v0, 6}, {v1, neg(-8)}}, kVector},
      {"vec_scale_to_length of a vector the IR words lose", 0x80017330, {kVector, 10, 0}, {0x10000, 0x20000, 0},
       {0, 0, 0}, {{v0, 0x20000}, {v1, 0}}, kVector},
      {"vec_mul_scalar", 0x800177C0, {kOut, kVector, 100}, {1, 2, 3}, {100, 200, 300}, {}, kOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.placeTables();
    pokeWords(m.core, kVector, c.vector);
    const Machine::Registers before = m.callSeeded(c.address, {c.arguments.begin(), c.arguments.end()});
    EXPECT_EQ(peekWords(m.core, c.resultAt, 3), std::vector<std::uint32_t>(c.result.begin(), c.result.end()));
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
  }
}

}  // namespace
