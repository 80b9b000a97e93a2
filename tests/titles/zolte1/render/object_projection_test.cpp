#include <gtest/gtest.h>

#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "titles/zolte1/render/actor_emitter.h"

namespace {

using namespace emitter_test;
using test_support::peek32;
using test_support::poke16;
using test_support::poke32;
using zolte1::actors::ActorEmitter;
namespace mem = zolte1::actors::emitter_memory;

constexpr zolte::guest_terrain::ScreenBounds kBounds{0, 512, 0x00010000, 0x01000000};
constexpr std::uint32_t kWordsA = 0x80100800;
constexpr std::uint32_t kHalvesA = 0x80100900;
constexpr std::uint32_t kWordsB = 0x80100A00;
constexpr std::uint32_t kHalvesB = 0x80100B00;
constexpr std::uint32_t kClip = 0x80000000;

struct Vertex {
  std::int32_t z, x, y;
};

// A vertex word for z even, x even in [0, 1024), y a multiple of 4 in
// [0, 4096): the shared bits then agree. `deltaNext` sets bit 0.
std::uint32_t word(const Vertex& v, bool deltaNext = false) {
  return (static_cast<std::uint32_t>(v.z) << 21) | (static_cast<std::uint32_t>(v.x) << 11) |
         static_cast<std::uint32_t>(v.y / 2) | (deltaNext ? 1u : 0u);
}

// Identity rotation, the model 1000 ahead, the screen centre at (256, 128)
// and a focal length of 1000: one model unit is one pixel.
void placeView(Core& core, std::int32_t centreX = 256) {
  core.vertexPlaces().track(true);
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t identity[5] = {0x1000, 0, 0x1000, 0, 0x1000};
  const std::uint32_t translation[3] = {0, 0, 1000};
  gte.loadRotation(identity);
  gte.loadTranslation(translation);
  gte.writeControl(24, static_cast<std::uint32_t>(centreX) << 16);
  gte.writeControl(25, 128u << 16);
  gte.writeControl(26, 1000);
}

// What the GTE projects the vertex to, with the machine's GTE left as it was.
ActorEmitter::Projected reference(Core& core, const Vertex& v) {
  psx::cpu::Gte& gte = core.gte();
  const psx::cpu::GteRawState saved = gte.saveRaw();
  gte.writeData(1, static_cast<std::uint32_t>(v.z));
  gte.writeData(0, static_cast<std::uint32_t>(v.x) + static_cast<std::uint32_t>(v.y) * 65536u);
  gte.execute(0x4A180001);
  ActorEmitter::Projected p;
  p.vertex = gte.projected(2);
  p.sz3 = gte.readData(19);
  gte.restoreRaw(saved);
  return p;
}

// Every vertex's screen slot holds its projection, with the place noted,
// and its depth slot the projected depth.
void expectProjected(Core& core, const std::vector<Vertex>& vertices) {
  for (std::uint32_t i = 0; i < vertices.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "vertex " << i);
    const ActorEmitter::Projected want = reference(core, vertices[i]);
    const std::uint32_t slot = mem::kScreenWords + 4 * i;
    EXPECT_EQ(peek32(core, slot), want.vertex.screen);
    EXPECT_EQ(peek32(core, mem::kScratchDepthTable + 4 * i), want.sz3);
    const auto place = core.vertexPlaces().at(slot, want.vertex.screen);
    ASSERT_TRUE(place.has_value());
    EXPECT_FLOAT_EQ(place->x, want.vertex.x);
    EXPECT_FLOAT_EQ(place->y, want.vertex.y);
  }
}

TEST(ObjectProjection, DecodesWordsAndDeltas) {
  Machine m;
  placeView(m.core);
  // 0x00000001: z 0, x 0, y 2, a delta next. 0x0003 with k 1: y - 2, a
  // delta next. 0xF800: z - 2 (the top five bits are -1). Then the word
  // read past the last vertex: x -4, y 8, loaded as one sum.
  poke32(m.core, kWordsA, 0x00000001);
  poke32(m.core, kWordsA + 4, 0xFFE00000u | (0x7FCu << 11) | 4);
  poke16(m.core, kHalvesA, 0x0003);
  poke16(m.core, kHalvesA + 2, 0xF800);
  ActorEmitter e(m.core, m.emit, kBounds);
  e.deltaShift = 1;
  e.wordsA = kWordsA;
  e.halvesA = kHalvesA;
  ASSERT_TRUE(e.project(3, peek32(m.core, kWordsA)));
  expectProjected(m.core, {{0, 0, 2}, {0, 0, 0}, {-2, 0, 0}});
  EXPECT_EQ(e.wordsA, kWordsA + 8);
  EXPECT_EQ(e.halvesA, kHalvesA + 4);
  EXPECT_EQ(e.screenCursor, mem::kScreenWords + 12);
  EXPECT_EQ(e.depthCursor, mem::kScratchDepthTable + 12);
  // x -4 borrows one from y's half.
  EXPECT_EQ(m.core.gte().readData(0), 0x0007FFFCu);
  EXPECT_EQ(m.core.gte().readData(1), 0xFFFFFFFFu);
}

TEST(ObjectProjection, BlendsTwoFramesThroughTheGte) {
  // Frame A: a word (its delta flag is y's lowest bit: y 40 reads 42), a
  // delta (x - 8 at k 2), a word; frame B: words only. Blend 2048 of 4096:
  // each vertex is halfway.
  const std::vector<Vertex> a = {{0, 100, 42}, {0, 92, 42}, {4, 20, 8}};
  const std::vector<Vertex> b = {{8, 200, 120}, {4, 60, 200}, {12, 40, 400}};
  Machine m;
  placeView(m.core);
  poke32(m.core, kWordsA, word({0, 100, 40}, true));
  poke16(m.core, kHalvesA, 0x0080);  // bits 6-10: 2, shifted by 2
  poke32(m.core, kWordsA + 4, word(a[2]));
  poke32(m.core, kWordsA + 8, word({0, 0, 0}));
  poke32(m.core, kWordsA + 12, word({0, 0, 0}));
  for (std::uint32_t i = 0; i < 3; ++i) poke32(m.core, kWordsB + 4 * i, word(b[i]));
  poke32(m.core, kWordsB + 12, word({2, 10, 20}));
  ActorEmitter e(m.core, m.emit, kBounds);
  e.deltaShift = 2;
  e.blend = 32 * 64;
  e.wordsA = kWordsA;
  e.halvesA = kHalvesA;
  e.wordsB = kWordsB;
  e.halvesB = kHalvesB;
  ASSERT_TRUE(e.project(3, peek32(m.core, kWordsA)));
  std::vector<Vertex> halfway;
  for (std::uint32_t i = 0; i < 3; ++i) {
    halfway.push_back({(a[i].z + b[i].z) / 2, (a[i].x + b[i].x) / 2, (a[i].y + b[i].y) / 2});
  }
  expectProjected(m.core, halfway);
  EXPECT_EQ(e.wordsA, kWordsA + 12);
  EXPECT_EQ(e.halvesA, kHalvesA + 2);
  EXPECT_EQ(e.wordsB, kWordsB + 16);
  EXPECT_EQ(e.halvesB, kHalvesB);
  // The last interpolation was of the words read past the last vertex:
  // frame A's (0, 0, 0) toward frame B's (2, 10, 20).
  psx::cpu::Gte& gte = m.core.gte();
  EXPECT_EQ(gte.readData(8), 2048u);
  EXPECT_EQ((std::vector<std::uint32_t>{gte.readControl(21), gte.readControl(22), gte.readControl(23)}),
            (std::vector<std::uint32_t>{2, 10, 20}));
  EXPECT_EQ(gte.readData(1), 1u);
  EXPECT_EQ(gte.readData(0), 5u | (10u << 16));
}

TEST(ObjectProjection, CodesEachVertexOfAClippedObject) {
  struct Case {
    std::uint32_t screen;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0x00400064, 0},      // (100, 64): inside
      {0x00000064, 1},      // y 0: at or above the top
      {0x00010064, 0},      // y 1 is inside
      {0x01000064, 2},      // y 256: at or below the bottom
      {0x00400000, 4},      // x 0: at or left of the left
      {0x0040FFFB, 4},      // x -5
      {0x00400200, 8},      // x 512: at or right of the right
      {0x004001FF, 0},      // x 511
      {0x00000200, 1 | 8},  // a corner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.screen);
    Machine m;
    ActorEmitter e(m.core, m.emit, kBounds);
    e.control = kClip;
    e.outcodes = 0xFFFFFFFF;
    e.screenCursor = mem::kScreenWords + 4;
    e.screenEnd = mem::kScreenWords + 8;
    ActorEmitter::Projected p;
    p.vertex.screen = c.screen;
    EXPECT_FALSE(e.keepScreen(p));
    EXPECT_EQ(peek32(m.core, mem::kScreenWords), c.code | (c.screen << 5));
    EXPECT_EQ(e.outcodes & 0x1F, c.code);
  }
}

TEST(ObjectProjection, RefusesAClippedObjectWhollyBeyondOneEdge) {
  // Two vertices 60 and 80 units left of a centre at x 50: both left of the
  // left bound. Moving the second 60 units right brings it inside.
  for (const std::int32_t secondX : {-80, 60}) {
    SCOPED_TRACE(secondX);
    Machine m;
    placeView(m.core, 50);
    poke32(m.core, kWordsA + 4, (static_cast<std::uint32_t>(secondX) & 0x7FF) << 11);
    poke32(m.core, kWordsA + 8, 0);
    ActorEmitter e(m.core, m.emit, kBounds);
    e.control = kClip;
    e.outcodes = 0xFFFFFFFF;
    e.deltaShift = 1;
    e.wordsA = kWordsA;
    // The first vertex: x -60 (its sign bit also makes z 1), y 0.
    EXPECT_EQ(e.project(2, 0x7C4u << 11), secondX > 0);
  }
}

}  // namespace
