/*
 * Exercises the actor emitter's stages against guest memory and GTE registers. begin takes the
 * packet cursor and fog switch, and place loads the object's translation, depth and blend or
 * refuses it as too far. fadeColours picks the near or far polygon list and may fade its colours,
 * and draw patches the near list, runs drawPolygons, then restores it. end merges the local bins
 * into the game bins. ProbeEmitter replaces the polygon stage so the tests can see what held while
 * the object was drawn.
 */
#include "titles/zolte1/render/actor_emitter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime/psx/cpu/gte.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"

namespace {

using namespace emitter_test;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using zolte1::actors::ActorEmitter;
using zolte1::actors::LocalBins;
namespace mem = zolte1::actors::emitter_memory;

constexpr zolte::guest_terrain::ScreenBounds kBounds{0, 512, 0x00010000, 0x01000000};
// GTE register indices as the Gte accessors take them: IR0 is data register 8; RBK, GBK and BBK
// are control 13 to 15; ZSF3 and ZSF4 are control 29 and 30.
constexpr unsigned kIr0 = 8;
constexpr unsigned kRbk = 13;
constexpr unsigned kGbk = 14;
constexpr unsigned kBbk = 15;
constexpr unsigned kZsf3 = 29;
constexpr unsigned kZsf4 = 30;

// Stands for the polygon stage: notes what the model's lists held while the
// object was drawn, and links one two-word packet into each of the given
// local bins.
class ProbeEmitter : public ActorEmitter {
 public:
  using ActorEmitter::ActorEmitter;
  // beginPolygons runs first, so the snapshots below see the near list and depth unit exactly as
  // the real polygon stage would, after any patching and before the restore.
  void drawPolygons() override {
    beginPolygons(depthTable(vertexCount()));
    nearListWhileDrawn = peekWords(core, kNearPolygons, 6);
    depthUnitWhileDrawn = {core.gte().baseDepthScale, core.gte().baseDepthBias};
    for (const std::uint32_t bin : linkInto) {
      // Every packet is written at the same bins.cursor, and link chains it into the pair at
      // binBase + 8 * bin; its return value is kept in leftV1 for the tests to read.
      poke32(core, bins.cursor, 0x02000000);
      leftV1 = bins.link(binBase + 8 * bin);
    }
  }
  // Bins to link one packet into; empty by default, so a probe links nothing unless a test fills
  // it.
  std::vector<std::uint32_t> linkInto;
  // Stays empty when drawPolygons never runs, which the vertex-less model test relies on.
  std::vector<std::uint32_t> nearListWhileDrawn;
  std::pair<float, float> depthUnitWhileDrawn;
};

TEST(ActorEmitter, RefusesScaledObjectsBeyondTheFarthestDepth) {
  struct Case {
    std::uint32_t control;
    std::int32_t z;
    bool drawn;
  };
  // Scale 63 at position shift 2: the scaled depth is 63 * z >> 5.
  const Case cases[] = {{63, 32001, false}, {63, 32000, true}, {0, 2000000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    Machine m;
    placeObject(m.core, {.control = c.control, .z = c.z});
    ActorEmitter emitter(m.core, m.emit, kBounds);
    // begin stores its argument in leftV1, so the refused depth checked below can only have come
    // from place.
    emitter.begin(0x1234);
    // Sentinel: a refused object must leave the patch save area as it was.
    poke32(m.core, mem::kPatchSaveArea, 0xDEADBEEF);
    emitter.record = kRecord;
    emitter.control = c.control;
    emitter.model = kModel;
    EXPECT_EQ(emitter.place(), c.drawn);
    if (!c.drawn) {
      // 63 * 32001 = 2,016,063, and >> 5 gives 63001, one past the 63000 that z 32000 yields; the
      // refused depth is left in leftV1.
      EXPECT_EQ(emitter.leftV1, 63001u);
      // Nothing of the object is touched: draw answers 0 without patching.
      EXPECT_EQ(emitter.draw(kRecord), 0u);
      EXPECT_EQ(peek32(m.core, mem::kPatchSaveArea), 0xDEADBEEFu);
    }
  }
}

TEST(ActorEmitter, PlacesTheObjectInTheGte) {
  Machine m;
  // Bias -2 below the depth level 31; depth shift 3; blend 5.
  placeObject(m.core, {.control = 0x03FE0500, .x = -8, .y = 16, .z = 1000, .margin = -7, .positionShift = 3});
  ActorEmitter emitter(m.core, m.emit, kBounds);
  emitter.record = kRecord;
  emitter.control = 0x03FE0500;
  emitter.model = kModel;
  ASSERT_TRUE(emitter.place());
  psx::cpu::Gte& gte = m.core.gte();
  // The blend byte 5 is scaled by 64 to give 320.
  EXPECT_EQ(emitter.blend, 5u * 64);
  EXPECT_EQ(emitter.depthLevel, -2);
  EXPECT_EQ(emitter.deltaShift, 1u);
  EXPECT_FLOAT_EQ(emitter.depthScale, 2.0f);
  // Translation is the position -8, 16, 1000 shifted right by 1, the deltaShift above, so z' in
  // the BBK sum is 500.
  EXPECT_EQ(gte.readControl(5), static_cast<std::uint32_t>(-4));
  EXPECT_EQ(gte.readControl(6), 8u);
  EXPECT_EQ(gte.readControl(7), 500u);
  // The depth shift 3 appears in two byte fields of RBK.
  EXPECT_EQ(gte.readControl(kRbk), (3u << 8) | 3u);
  // Merge depth 31 + 2; BBK = (-512 << 3) + z'.
  EXPECT_EQ(gte.readControl(kGbk), 33u);
  EXPECT_EQ(gte.readControl(kBbk), static_cast<std::uint32_t>(-4096 + 500));
  // The margin given to placeObject reaches ZSF4 unscaled.
  EXPECT_EQ(static_cast<std::int32_t>(gte.readControl(kZsf4)), -7);
}

TEST(ActorEmitter, FadesByLodMargin) {
  struct Case {
    std::int16_t margin;
    std::uint32_t fogSwitch;
    std::uint32_t polygons;
    bool faded;
    std::uint32_t fadeWord;
    std::int32_t factor;  // IR0 when faded
  };
  // Positive margins pick the near list and fade below 1024 with factor (1024 - margin) * 4: 1023
  // gives 4, 512 gives 2048 and 1 gives 4092. Margins of 0 or below pick the far list and fade
  // only with the fog switch on, beyond -2048, with factor (-margin - 2048) * 2: -3000 gives 1904.
  // From -4095 onward it stays at 4094.
  const Case cases[] = {
      {1024, 0, kNearPolygons, false, 0, 0},
      {1023, 0, kNearPolygons, true, 0, 4},
      {512, 0, kNearPolygons, true, 0x01000000, 2048},
      {1, 0, kNearPolygons, true, 0x01C00000, 4092},
      {0, 1, kFarPolygons, false, 0, 0},
      {-2048, 1, kFarPolygons, false, 0, 0},
      {-2049, 1, kFarPolygons, true, 2, 2},
      {-3000, 1, kFarPolygons, true, 1904, 1904},
      {-4095, 1, kFarPolygons, true, 4094, 4094},
      {-5000, 1, kFarPolygons, true, 4094, 4094},
      {-5000, 0, kFarPolygons, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    Machine m;
    placeObject(m.core, {.margin = c.margin});
    // The fog switch decides whether far margins fade at all; the last case turns it off at -5000.
    poke32(m.core, mem::kFogSwitch, c.fogSwitch);
    poke32(m.core, mem::kFogColour, 0x00F0F0F0);
    poke32(m.core, mem::kFadedColours, 0xDEADBEEF);
    ActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.begin(0);
    emitter.record = kRecord;
    emitter.model = kModel;
    ASSERT_TRUE(emitter.place());
    // IR0 is preset so the unfaded cases prove fadeColours never writes it.
    m.core.gte().writeData(kIr0, 0x777);
    emitter.fadeColours();
    EXPECT_EQ(emitter.polygons, c.polygons);
    EXPECT_EQ(emitter.fadeWord, c.fadeWord);
    // Unfaded, colours is the plain list of whichever model fadeColours picked.
    const std::uint32_t plainColours = c.polygons == kNearPolygons ? kNearColours : kFarColours;
    EXPECT_EQ(emitter.colours, c.faded ? mem::kFadedColours : plainColours);
    EXPECT_EQ(static_cast<std::int32_t>(m.core.gte().readData(kIr0)), c.faded ? c.factor : 0x777);
    if (!c.faded) {
      EXPECT_EQ(peek32(m.core, mem::kFadedColours), 0xDEADBEEFu);
      continue;
    }
    // The first colour fades from the near model's black toward the far
    // model's 0x80, or from that 0x80 toward the fog's 0xF0, by factor / 4096.
    const double from = c.margin > 0 ? 0 : 0x80;
    const double to = c.margin > 0 ? 0x80 : 0xF0;
    // Margin 512: factor 2048 takes 0 halfway to 0x80, 64; the tolerance of 1 covers rounding.
    EXPECT_NEAR(peek32(m.core, mem::kFadedColours) & 0xFF, from + (to - from) * c.factor / 4096.0, 1.0);
  }
}

// A model's colour count is a halfword, the fade area holds 320 colours and
// the draw list follows it: a larger count fades the area's colours, with
// one warning, and leaves the draw list alone.
TEST(ActorEmitter, FadesNoMoreColoursThanTheFadeAreaHolds) {
  // One margin of each sign, so the near fade and the fog fade both meet the same cap.
  for (const std::int16_t margin : {512, -3000}) {
    SCOPED_TRACE(margin);
    Machine m;
    placeObject(m.core, {.margin = margin});
    // The colour count halfword at byte 2 of the model is set to its largest value.
    test_support::poke16(m.core, kModel + 2, 0xFFFF);
    poke32(m.core, mem::kFogSwitch, 1);
    // The area's last word is seeded so a fade that stops short of it shows.
    const std::uint32_t lastFaded = mem::kFadedColours + 4 * (mem::kFadedColourWords - 1);
    poke32(m.core, lastFaded, 0xDEADBEEF);
    // The draw list's first word is saved to prove the overrun never reaches it.
    const std::uint32_t record = peek32(m.core, mem::kDrawList);
    ActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.begin(0);
    emitter.record = kRecord;
    emitter.model = kModel;
    ASSERT_TRUE(emitter.place());
    emitter.fadeColours();
    EXPECT_NE(peek32(m.core, lastFaded), 0xDEADBEEFu) << "the area's last colour is faded";
    EXPECT_EQ(peek32(m.core, mem::kDrawList), record) << "the draw list that follows is not";
  }
}

TEST(ActorEmitter, PatchesTheNearModelWhileItIsDrawnAndRestoresIt) {
  // Runs of 3 words at byte 4 and 1 word at byte 16 of the near list.
  const std::vector<std::uint32_t> runs = {0x03000004, 0xA1, 0xA2, 0xA3, 0x81000010, 0xB1};
  // Word 0 of the near list is left out of both runs and stays 0 throughout.
  const std::vector<std::uint32_t> original = {0, 0x11, 0x12, 0x13, 0x14, 0x15};
  struct Case {
    std::int16_t margin;
    std::vector<std::uint32_t> runs;
    bool patched;
  };
  // Margins 2000 and 1 patch; margin 0 picks the far list and patches nothing; an empty run list
  // patches nothing at any margin.
  const Case cases[] = {{2000, runs, true}, {1, runs, true}, {0, runs, false}, {2000, {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    Machine m;
    placeObject(m.core, {.margin = c.margin, .patchRuns = c.runs});
    test_support::pokeWords(m.core, kNearPolygons, original);
    ProbeEmitter emitter(m.core, m.emit, kBounds);
    emitter.begin(0x55);
    emitter.draw(kRecord);
    if (c.patched) {
      // Words 1 to 3 take the first run and word 4 the second, while word 5 keeps its own value.
      EXPECT_EQ(emitter.nearListWhileDrawn, (std::vector<std::uint32_t>{0, 0xA1, 0xA2, 0xA3, 0xB1, 0x15}));
      // 28 bytes are seven words: two run headers, the four replaced words and a terminating 0.
      EXPECT_EQ(zolte1::actors::nearPatchSaveBytes(m.emit, kFrameA), 28u);
      EXPECT_EQ(peekWords(m.core, mem::kPatchSaveArea, 7),
                (std::vector<std::uint32_t>{((kNearPolygons + 4) << 8) | 3, 0x11, 0x12, 0x13,
                                            ((kNearPolygons + 16) << 8) | 1, 0x14, 0}));
    } else {
      EXPECT_EQ(emitter.nearListWhileDrawn, original);
      EXPECT_EQ(peek32(m.core, mem::kPatchSaveArea), 0u);
    }
    // Whether patched or not, the near list reads as it was once draw returns.
    EXPECT_EQ(peekWords(m.core, kNearPolygons, 6), original);
    // leftV1 ends as 0, the save area's terminator, as in the merge test.
    EXPECT_EQ(emitter.leftV1, 0u);
  }
}

TEST(ActorEmitter, StartsTheLocalBinsBelowANegativeDepthBase) {
  struct Case {
    std::uint32_t bbk;
    std::uint32_t binBase;
    std::int32_t depthBase;
  };
  // BBK -16 scales to -64, which at bin shift 6 starts the bins one 8-byte pair in; 0 starts them
  // at the table; a depth base of 0 or below becomes 1, while BBK 100 gives 400, that is BBK * 4.
  const Case cases[] = {{static_cast<std::uint32_t>(-16), LocalBins::kTable + 8, 1},
                        {0, LocalBins::kTable, 1},
                        {100, LocalBins::kTable, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bbk);
    Machine m;
    // The near list opens with its byte length, 24, so it ends 4 + 24 bytes on and its first
    // polygon word follows the length.
    poke32(m.core, kNearPolygons, 24);
    poke32(m.core, kNearPolygons + 4, 0x12345678);
    ActorEmitter emitter(m.core, m.emit, kBounds);
    emitter.polygons = kNearPolygons;
    emitter.cursor = kPackets;
    m.core.gte().writeControl(kBbk, c.bbk);
    m.core.gte().writeControl(kRbk, 2);
    emitter.beginPolygons(mem::kScratchDepthTable);
    // RBK 2 gives bin shift 6, as depth shift 3 gives 7 in the merge test.
    EXPECT_EQ(emitter.binShift, 6u);
    EXPECT_EQ(emitter.binBase, c.binBase);
    EXPECT_EQ(emitter.depthBase, c.depthBase);
    EXPECT_EQ(emitter.polygons, kNearPolygons + 4);
    EXPECT_EQ(emitter.polygonsEnd, kNearPolygons + 28);
    EXPECT_EQ(emitter.polygonWord, 0x12345678u);
    EXPECT_EQ(emitter.bins.cursor, kPackets);
  }
}

TEST(ActorEmitter, MergesTheDrawnPacketsIntoTheGameBins) {
  Machine m;
  // Position shift 2 and depth shift 3: the merge shift is 5. Depth level
  // 31, no bias: merge depth 31.
  placeObject(m.core, {.control = 0x03000000, .z = 1000});
  ProbeEmitter emitter(m.core, m.emit, kBounds);
  emitter.linkInto = {0, 1};
  emitter.begin(0x55);
  // A drawn object makes draw answer 1.
  EXPECT_EQ(emitter.draw(kRecord), 1u);
  emitter.end();
  // end writes the advanced cursor back and leaves it in v0 too: two packets of 12 bytes each.
  EXPECT_EQ(peek32(m.core, mem::kPrimitiveCursor), kPackets + 24);
  EXPECT_EQ(m.core.gpr[2], kPackets + 24);
  EXPECT_EQ(m.core.gpr[3], 0u);  // the save area's terminator, read last
  // BBK * 4 = -12384 at bin shift 7 starts the local bins 96 pairs in; the
  // packets' pairs 96 and 97 give adj 1272, so off = 1024 + 8 * 31 - 1280 < 0:
  // both land, the higher pair's first, in game bin 0.
  EXPECT_EQ(peek32(m.core, kGameBins + 4), kPackets + 12);
  EXPECT_EQ(peek32(m.core, kGameBins), kPackets);
  // The later packet's link field points at the earlier one, so the bin's chain runs from kPackets
  // + 12 to kPackets.
  EXPECT_EQ(peek32(m.core, kPackets + 12) & 0xFFFFFF, kPackets & 0xFFFFFF);
  // The merged local pairs are zeroed, so the next object starts from empty bins.
  EXPECT_EQ(peekWords(m.core, LocalBins::kTable + 8 * 96, 4), (std::vector<std::uint32_t>{0, 0, 0, 0}));
}

TEST(ActorEmitter, SetsTheDepthUnitOnlyWhileTheObjectIsDrawn) {
  struct Case {
    std::uint32_t control;
    float bias;
  };
  // Depth level 31 (z 1000); a bias byte of -2 makes the level -2, whose
  // offset stays a small negative one.
  const Case cases[] = {{0x00100000, 16 * 32.0f}, {0x00FE0000, -2 * 32.0f}, {0x007F0000, 31 * 32.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    Machine m;
    placeObject(m.core, {.control = c.control, .positionShift = 4});
    m.core.gte().baseDepthScale = 3.0f;
    m.core.gte().baseDepthBias = 7.0f;
    ProbeEmitter emitter(m.core, m.emit, kBounds);
    emitter.begin(0);
    emitter.draw(kRecord);
    EXPECT_EQ(emitter.depthUnitWhileDrawn, std::make_pair(4.0f, c.bias));
    // draw puts the base depth unit back once the object is drawn.
    EXPECT_EQ(m.core.gte().baseDepthScale, 3.0f);
    EXPECT_EQ(m.core.gte().baseDepthBias, 7.0f);
  }
}

TEST(ActorEmitter, DrawsNothingForAModelWithoutVertices) {
  Machine m;
  placeObject(m.core, {.margin = -5});
  // Byte 9 of the model is its vertex count.
  test_support::poke8(m.core, kModel + 9, 0);
  ProbeEmitter emitter(m.core, m.emit, kBounds);
  emitter.linkInto = {0};
  emitter.begin(0x55);
  EXPECT_EQ(emitter.draw(kRecord), 0u);
  EXPECT_TRUE(emitter.nearListWhileDrawn.empty());
  // With no vertices, drawPolygons never runs: no packet is linked even though linkInto is set.
  EXPECT_EQ(emitter.cursor, kPackets);
}

TEST(ActorEmitter, BeginsWithTheCursorAndFogSwitch) {
  Machine m;
  placeObject(m.core, {});
  // A switch of 3 reaches ZSF3 unchanged, not reduced to 0 or 1.
  poke32(m.core, mem::kFogSwitch, 3);
  ActorEmitter emitter(m.core, m.emit, kBounds);
  emitter.begin(0x99);
  EXPECT_EQ(emitter.cursor, kPackets);
  EXPECT_EQ(emitter.leftV1, 0x99u);
  EXPECT_EQ(m.core.gte().readControl(kZsf3), 3u);
}

}  // namespace
