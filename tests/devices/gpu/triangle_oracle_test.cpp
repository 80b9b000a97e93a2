#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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

using Settle = void (*)(GPU_State&, TriangleRandom&);

// Draws random triangles under random draw settings with one member and with
// the reference from the same state, and compares everything the members
// may change: VRAM, the draw-time budget, the texture cache and the order the
// caller's vertices are left in. settle, when given, narrows the draw
// settings further.
void matchReference(GPU_State& g, const TriangleMemberEntry& member, TriangleRandom& random,
                    void (TriangleRandom::*shape)(TriVertex (&)[3]), Settle settle) {
  random.fillVram(g);
  for (int trial = 0; trial < kTrials; ++trial) {
    random.drawSettings(g, member.mode.mo);
    if (settle != nullptr) settle(g, random);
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
                                void (TriangleRandom::*shape)(TriVertex (&)[3]), Settle settle = nullptr) {
  struct LevelGuard {
    ~LevelGuard() { GPU_LimitVectorLevel(GPU_VectorLevel::permutes); }
  } guard;
  for (const GPU_VectorLevel level :
       {GPU_VectorLevel::baseline, GPU_VectorLevel::shuffles, GPU_VectorLevel::wide, GPU_VectorLevel::permutes}) {
    if (GPU_LimitVectorLevel(level) != level) continue;
    SCOPED_TRACE(fmt::format("level {}", static_cast<int>(level)));
    TriangleRandom random(seed);
    matchReference(g, triangleMembers()[member], random, shape, settle);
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

std::string memberName(const testing::TestParamInfo<std::size_t>& info) {
  return triangleMembers()[info.param].suffix;
}

INSTANTIATE_TEST_SUITE_P(AllMembers, TriangleOracle, testing::Range<std::size_t>(0, triangleMembers().size()),
                         memberName);

// Slivers fill a textured batch with hundreds of short rows; only textured
// rows wait in batches.
class TexturedTriangleOracle : public TriangleOracle {};

std::vector<std::size_t> texturedMembers() {
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < triangleMembers().size(); ++i) {
    if (triangleMembers()[i].mode.t) members.push_back(i);
  }
  return members;
}

TEST_P(TexturedTriangleOracle, MatchesTheReferenceOnTallSlivers) {
  matchReferenceAtEveryLevel(gpu(), GetParam(), 0x94D049BB133111EBull * (GetParam() + 1),
                             &TriangleRandom::sliverTriangle);
}

// Texels in VRAM's lower half and the drawing area in its upper half: no
// fetch can see a row's writes, so the rows of a half inside the area all
// go into the batch, filling it part way down the half.
void apartFromTheTexels(GPU_State& g, TriangleRandom& random) {
  g.ClipX0 = random.below(300);
  g.ClipX1 = random.between(700, 1023);
  g.ClipY0 = random.below(40);
  g.ClipY1 = random.between(200, 255);
  SetTPage(g, g.TexPageX / 64 | 0x10 | g.abr << 5 | g.TexMode << 7);
  g.twh = 0;
  RecalcTexWindowStuff(g);
  // The withheld field of an interlaced picture only now and then.
  if (!random.chance(4)) g.dfe = true;
}

TEST_P(TexturedTriangleOracle, MatchesTheReferenceWhereEveryRowIsBatched) {
  matchReferenceAtEveryLevel(gpu(), GetParam(), 0xBF58476D1CE4E5B9ull * (GetParam() + 1),
                             &TriangleRandom::upperTriangle, &apartFromTheTexels);
}

INSTANTIATE_TEST_SUITE_P(TexturedMembers, TexturedTriangleOracle, testing::ValuesIn(texturedMembers()),
                         memberName);

}  // namespace
