#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/pixel_groups.h"
#include "devices/gpu/triangle.h"
#include "tests/devices/gpu/gpu_fixture.h"
#include "tests/devices/gpu/triangle_member_table.h"
#include "tests/devices/gpu/triangle_random.h"
#include "tests/devices/gpu/triangle_reference.h"

namespace {

constexpr int kTrials = 48;

class TriangleOracle : public GpuTest, public testing::WithParamInterface<std::size_t> {};

std::string describe(const TriVertex (&v)[3], bool perspective) {
  std::string text;
  for (const TriVertex& p : v) {
    text += fmt::format("({},{} uv {},{} rgb {},{},{} p {},{},{}) ", p.x, p.y, p.u, p.v, p.r, p.g, p.b, p.precise[0],
                        p.precise[1], p.precise[2]);
  }
  return text + (perspective ? "perspective" : "affine");
}

// Draws random triangles under random draw settings with one member and with
// the reference from the same state, and compares everything the members
// may change: VRAM, the draw-time budget, the texture cache and the order the
// caller's vertices are left in.
void matchReference(GPU_State& g, const TriangleMemberEntry& member, TriangleRandom& random,
                    void (TriangleRandom::*shape)(TriVertex (&)[3])) {
  random.fillVram(g);
  for (int trial = 0; trial < kTrials; ++trial) {
    random.drawSettings(g, member.mode.mo);
    TriVertex vertices[3];
    (random.*shape)(vertices);
    const bool perspective = member.mode.t && random.chance(4);
    SCOPED_TRACE(fmt::format("{} trial {}: {}", member.suffix, trial, describe(vertices, perspective)));

    triangle_reference::Machine expected = triangle_reference::capture(g);
    triangle_reference::drawTriangle(expected, member.mode, vertices, perspective);
    TriVertex sorted[3];
    std::copy(vertices, vertices + 3, sorted);
    std::stable_sort(sorted, sorted + 3, [](const TriVertex& a, const TriVertex& b) { return a.y < b.y; });
    drawWithMember(member, g, vertices, perspective);

    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(std::memcmp(&vertices[i], &sorted[i], sizeof(TriVertex)), 0) << "vertex " << i << " out of order";
    }
    ASSERT_EQ(g.DrawTimeAvail, expected.drawTime);
    const auto mismatch = std::mismatch(expected.vram.begin(), expected.vram.end(), g.GPURAM);
    ASSERT_TRUE(mismatch.first == expected.vram.end())
        << fmt::format("pixel ({}, {}) is {:04X}, not {:04X}", (mismatch.first - expected.vram.begin()) % 1024,
                       (mismatch.first - expected.vram.begin()) / 1024, *mismatch.second, *mismatch.first);
    for (int line = 0; line < 256; ++line) {
      ASSERT_EQ(g.TexCache[line].Tag, expected.cache[line].tag) << "cache line " << line;
      ASSERT_EQ(std::memcmp(g.TexCache[line].Data, expected.cache[line].data, 8), 0) << "cache line " << line;
    }
  }
}

// The same draws at every vector level the CPU has: the members build their
// rows differently by level.
void matchReferenceAtEveryLevel(GPU_State& g, std::size_t member, std::uint64_t seed,
                                void (TriangleRandom::*shape)(TriVertex (&)[3])) {
  struct LevelGuard {
    ~LevelGuard() { GPU_LimitVectorLevel(GPU_VectorLevel::wide); }
  } guard;
  for (const GPU_VectorLevel level : {GPU_VectorLevel::baseline, GPU_VectorLevel::shuffles, GPU_VectorLevel::wide}) {
    if (GPU_LimitVectorLevel(level) != level) continue;
    SCOPED_TRACE(fmt::format("level {}", static_cast<int>(level)));
    TriangleRandom random(seed);
    matchReference(g, triangleMembers()[member], random, shape);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST_P(TriangleOracle, MatchesTheReferenceOnRandomTriangles) {
  matchReferenceAtEveryLevel(gpu(), GetParam(), 0x9E3779B97F4A7C15ull * (GetParam() + 1), &TriangleRandom::triangle);
}

// Textures mapped one texel a pixel take the texel fetch's own path.
TEST_P(TriangleOracle, MatchesTheReferenceOnTrianglesMappedOneTexelAPixel) {
  matchReferenceAtEveryLevel(gpu(), GetParam(), 0xD1B54A32D192ED03ull * (GetParam() + 1),
                             &TriangleRandom::mappedTriangle);
}

// Slivers fill a textured batch with hundreds of short rows; only textured
// rows wait in batches.
TEST_P(TriangleOracle, MatchesTheReferenceOnTallSlivers) {
  if (!triangleMembers()[GetParam()].mode.t) GTEST_SKIP() << "untextured rows are drawn as they come";
  matchReferenceAtEveryLevel(gpu(), GetParam(), 0x94D049BB133111EBull * (GetParam() + 1),
                             &TriangleRandom::sliverTriangle);
}

INSTANTIATE_TEST_SUITE_P(AllMembers, TriangleOracle, testing::Range<std::size_t>(0, triangleMembers().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           return triangleMembers()[info.param].suffix;
                         });

}  // namespace
