/*
 * Checks the terrain back-face tests against the game's own routine and against hand-built quads
 * and triangles given as packed SXY words. A native adapter with the guest calling convention lets
 * compareWithGuest run the near-quad test beside the guest code. CommandCount hooks the GTE
 * observer so each case can assert how many commands a test ran. Every case builds a fresh
 * Machine, except the reload test, which makes two calls on one machine and reads the registers
 * each call leaves.
 */
#include "game/render/terrain/face_culling.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <string>

#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/render_machine.h"
#include "tests/game/render/terrain/guest/terrain_guest.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using render_test::Machine;
using Quad = std::array<std::uint32_t, 4>;
using Triangle = std::array<std::uint32_t, 3>;

// Packs a screen point as an SXY word, with y in the high half and x masked into the low half:
// point(-10, -10) gives 0xFFF60000 + 0xFFF6 = 0xFFF6FFF6.
constexpr std::uint32_t point(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) << 16) + (static_cast<std::uint32_t>(x) & 0xFFFF);
}

// Screen y grows downward: (0,0) (10,0) (0,10) winds one way, whose NCLIP
// is positive.
constexpr Quad kFacing{point(0, 0), point(10, 0), point(0, 10), point(10, 10)};
// The first triangle winds away, the second (q3 in q0's place) toward.
constexpr Quad kBent{point(0, 0), point(0, 10), point(10, 0), point(-10, -10)};
// kFacing with q1 and q2 swapped, so its first triangle winds the other way.
constexpr Quad kAway{point(0, 0), point(0, 10), point(10, 0), point(10, 10)};
// All four points coincide, so every NCLIP on it is zero.
constexpr Quad kFlat{point(5, 5), point(5, 5), point(5, 5), point(5, 5)};

// Counts the GTE commands run while it lives.
class CommandCount {
 public:
  // The lambda captures nothing, so it reaches count through the observer's user pointer.
  explicit CommandCount(Core& core) : gte_(core.gte()) {
    gte_.observer.after = [](Core&, const psx::cpu::GteCommand&, void* user) { ++*static_cast<int*>(user); };
    gte_.observer.user = &count;
  }
  // Unhooks the observer so later GTE work on the core does not write through a dangling pointer.
  ~CommandCount() { gte_.observer = {}; }
  int count = 0;

 private:
  psx::cpu::Gte& gte_;
};

// Runs the native near-quad test under the guest routine's register convention: a0 points at four
// quad words, a1 holds the sidedness, a2 is nonzero to skip, and v0 returns 1 when the quad is
// drawn.
void nearQuad(Core& core) {
  Quad quad;
  for (std::uint32_t i = 0; i < 4; ++i) quad[i] = core.mem_r32(core.gpr[4] + 4 * i);
  core.gpr[2] = terrain::nearQuadFacesCamera(core.gte(), quad, core.gpr[5], core.gpr[6] != 0) ? 1 : 0;
}

std::string sideName(terrain::Sidedness sides) {
  return fmt::format("{}{}", (sides & terrain::kDoubleSided) ? "double-sided" : "one-sided",
                     (sides & terrain::kReversed) ? ", reversed" : "");
}

// The detail passes' quad test against the game's: the answer, the SXY
// registers and MAC0 it leaves, hence how many NCLIPs it ran.
TEST(FaceCulling, TheNearQuadTestMatchesTheGameRoutine) {
  struct Case {
    std::string name;
    Quad quad;
  };
  const Case cases[] = {{"facing", kFacing}, {"bent", kBent}, {"away", kAway}, {"flat", kFlat}};
  for (const Case& c : cases) {
    // 0xFEFE sets neither bit of 0x001 or 0x100, but sets many others.
    for (const terrain::Sidedness sides : {0x000u, 0x001u, 0x100u, 0x101u, 0xFEFEu}) {
      for (const std::uint32_t skip : {0u, 1u}) {
        SCOPED_TRACE(fmt::format("{}, {}, skip {}", c.name, sideName(sides), skip));
        Machine m;
        // A zero table is treated as a failed load and stops the case.
        const std::uint32_t table = render_test::placeProgram(m.core, "game_render_terrain_guest.exe");
        ASSERT_NE(table, 0u);
        test_support::pokeWords(m.core, 0x80100000, c.quad);
        const std::uint32_t arguments[] = {0x80100000, sides, skip};
        const auto compared = test_support::compareWithGuest(
            m.core, render_test::routine(m.core, table, ROUTINE_NEAR_QUAD_FACES), &nearQuad, arguments);
        EXPECT_EQ(compared.differences, "");
      }
    }
  }
}

TEST(FaceCulling, QuadsAreDrawnWhenEitherTriangleFacesAndCountTheirNclips) {
  struct Case {
    std::string name;
    Quad quad;
    terrain::Sidedness sides;
    terrain::SecondTriangle second;
    bool drawn;
    int nclips;
  };
  // A quad stops after one NCLIP when its first triangle is accepted, whether by facing, by being
  // double-sided, or by being reversed while winding away. Otherwise it pays two NCLIPs, whether
  // it ends up drawn or culled. A flat quad is drawn even when reversed.
  const Case cases[] = {
      {"facing", kFacing, 0, 0, true, 1},
      {"bent, fourth point alone", kBent, 0, 0, true, 2},
      {"bent, reloaded", kBent, 0, terrain::kReload, true, 2},
      {"away", kAway, 0, 0, false, 2},
      {"away, reloaded", kAway, 0, terrain::kReload, false, 2},
      {"away, double-sided", kAway, terrain::kDoubleSided, 0, true, 1},
      {"away, reversed", kAway, terrain::kReversed, 0, true, 1},
      {"facing, reversed", kFacing, terrain::kReversed, terrain::kReload, false, 2},
      {"flat", kFlat, terrain::kReversed, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // The counter is declared after the Machine, so it is destroyed first and unhooks the observer
    // while the core still exists.
    const CommandCount count(m.core);
    EXPECT_EQ(terrain::facesCamera(m.core.gte(), c.quad, c.sides, c.second), c.drawn);
    EXPECT_EQ(count.count, c.nclips);
  }
}

// With kReload, SXY0 to SXY2 hold q3, q2 and q1, so all three are written. Without it, only SXY0
// changes to q3, while SXY1 and SXY2 still hold q1 and q2.
TEST(FaceCulling, ReloadingTheSecondTriangleLoadsItsThreePoints) {
  Machine m;
  terrain::facesCamera(m.core.gte(), kAway, 0, terrain::kReload);
  const auto file = test_support::GteRegisters::read(m.core.gte());
  EXPECT_EQ(file.data[12], kAway[3]);
  EXPECT_EQ(file.data[13], kAway[2]);
  EXPECT_EQ(file.data[14], kAway[1]);
  terrain::facesCamera(m.core.gte(), kAway, 0, 0);
  const auto kept = test_support::GteRegisters::read(m.core.gte());
  EXPECT_EQ(kept.data[12], kAway[3]);
  EXPECT_EQ(kept.data[13], kAway[1]);
  EXPECT_EQ(kept.data[14], kAway[2]);
}

// Each triangle costs exactly one NCLIP and leaves its third point in SXY2 even when skipped. A
// skipped triangle is drawn whatever its winding or sidedness bits. Unskipped cases must also
// agree with triangleFacesCamera.
TEST(FaceCulling, TrianglesRunOneNclipWhateverTheirSides) {
  struct Case {
    std::string name;
    Triangle triangle;
    terrain::Sidedness sides;
    bool skip;
    bool drawn;
  };
  const Triangle facing{kFacing[0], kFacing[1], kFacing[2]};
  const Triangle away{kAway[0], kAway[1], kAway[2]};
  const Triangle flat{kFlat[0], kFlat[1], kFlat[2]};
  const Case cases[] = {
      {"facing", facing, 0, false, true},
      {"away", away, 0, false, false},
      {"away, reversed", away, terrain::kReversed, false, true},
      {"facing, reversed", facing, terrain::kReversed, false, false},
      {"away, double-sided", away, terrain::kDoubleSided, false, true},
      {"away, skipped", away, terrain::kReversed | 0x1000, true, true},
      {"flat", flat, 0, false, true},
      {"flat, reversed", flat, terrain::kReversed, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const CommandCount count(m.core);
    EXPECT_EQ(terrain::nearTriangleFacesCamera(m.core.gte(), c.triangle, c.sides, c.skip), c.drawn);
    EXPECT_EQ(count.count, 1);
    EXPECT_EQ(test_support::GteRegisters::read(m.core.gte()).data[14], c.triangle[2]) << "loaded even when skipped";
    if (!c.skip) {
      EXPECT_EQ(terrain::triangleFacesCamera(m.core.gte(), c.triangle, c.sides), c.drawn);
    }
  }
}

}  // namespace
