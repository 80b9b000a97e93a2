/*
 * Checks the mobile walk, walk::walk, which visits the mobile records in order. It puts each
 * mobile into the 68-byte draw list, into the deferred list of screen-placed and deferred-kind
 * mobiles, or nowhere, and adds near mobiles to the close list and sets byte 77 of each record on
 * the way. WalkScene builds two model classes over the shared mobile scene and fills the lists
 * with kFill so untouched words stand out. Tests place mobiles, run the game walk or a margin
 * Selection, and compare entry words, list ends, visibility bytes, registers and GTE state. The
 * last tests query the model helpers and the drawer's face-slot decoder directly.
 */
#include "game/render/field/guest_mobile.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "game/render/guest_mobile_rotation.h"
#include "game/render/keyframe_blend.h"
#include "game/render/terrain/margin_sectors.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/game/render/field/mobile_scene.h"
#include "tests/support/native_harness.h"

namespace {

namespace walk = zolte::guest_mobile;
using namespace mobile_test;
using test_support::peek32;
using test_support::peek8;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

constexpr std::uint32_t kModel = 0x800B0000;
constexpr std::uint32_t kMeshA = 0x800B1000;
constexpr std::uint32_t kMeshB = 0x800B1400;
constexpr std::uint32_t kOffsets = 0x800B2000;
// A positive model word (top bit clear) marks a model of the deferred kind.
constexpr std::uint32_t kDeferredModel = 0x00001000;
// This value marks list words the walk did not write.
constexpr std::uint32_t kFill = 0xEEEEEEEE;

// Class 0 is an ordinary model whose slot 0 is mesh A (shift 2, level shift
// 1, radius 8, four frames) and slot 1 mesh B; class 1 is of the deferred
// kind.
void placeModels(Core& core) {
  poke32(core, kModelTable, kModel);
  poke32(core, kModelTable + 4, kDeferredModel);
  poke32(core, kModel + 52, kOffsets);
  poke32(core, kModel + 60, kMeshA);
  poke32(core, kModel + 64, kMeshB);
  // The frame offsets are 0x30, 0x60 and so on, one for each index.
  for (std::uint32_t i = 0; i < 32; ++i) poke32(core, kOffsets + 4 * i, 0x30 * (i + 1));
  // Byte 0 is the frame count, bytes 2 and 3 the shifts, half 4 the layout and byte 7 the radius.
  // Each frame has a word at 36 + 8f and a byte at 43 + 8f, and mesh B's frame words are 0x10
  // higher so the two meshes can be told apart.
  const auto mesh = [&](std::uint32_t at, std::uint8_t shift, std::uint8_t levelShift, std::uint16_t layout) {
    poke8(core, at, 4);
    poke8(core, at + 2, shift);
    poke8(core, at + 3, levelShift);
    poke16(core, at + 4, layout);
    poke8(core, at + 7, 8);
    poke32(core, at + 8, 0);
    for (std::uint32_t f = 0; f < 4; ++f) {
      poke32(core, at + 36 + 8 * f, 0x04000100 + f + (at == kMeshB ? 0x10 : 0));
      poke8(core, at + 43 + 8 * f, static_cast<std::uint8_t>(0x40 + f));
    }
  };
  mesh(kMeshA, 2, 1, 0x11);
  mesh(kMeshB, 2, 3, 0x11);
}

struct WalkScene : Scene {
  WalkScene() {
    placeModels(core);
    // Every list word is filled with kFill, so zeros and values the walk writes stand out.
    for (std::uint32_t a = kLists.close; a < kLists.draw + 0x1000; a += 4) poke32(core, a, kFill);
  }
  void run(const walk::Selection& selection = {}) { walk::walk(core, kFacts, kGlobals, selection); }
  std::vector<std::uint32_t> entry(unsigned index) {
    return test_support::peekWords(core, kLists.draw + walk::kDrawEntryBytes * index, 17);
  }
  unsigned listed() {
    unsigned count = 0;
    while (count <= walk::kDrawListCapacity && peek32(core, kLists.draw + walk::kDrawEntryBytes * count) != 0) ++count;
    return count;
  }
};

// A mobile 1000 units ahead (the identity camera looks along x), near
// enough for the close list.
Mobile ahead() {
  // x 4000 is 1000 ahead once quartered. nearScale's low byte is the near byte and its high byte
  // the scale, where 0 acts as 32.
  return {.x = 4000, .animation = 0x00010000, .nearScale = 0x0004, .closeFlag = 0x80000000u};
}

TEST(MobileWalk, ListsAMobileAsTheGameDoes) {
  WalkScene s;
  placeMobile(s.core, 0, ahead());
  s.run();

  const std::uint32_t m = record(0);
  const std::vector<std::uint32_t> expected = {
      0x00180002,  // class 2, depth term 4 * 256 - 1000
      kMeshA,      kFill,       0x04000101, kFill,  kOffsets + 0x60,
      0x0301001F,  // level 31, level shift 1, mesh shift 2 + 1
      0,           0,           1000,       0x1000, 0,
      0x1000,      0,           0xFFF41000,  // RT33, then (1000 - 1024) >> 1
      0,           m};
  EXPECT_EQ(s.entry(0), expected);
  EXPECT_EQ(peek32(s.core, kLists.draw + 68), 0u);
  // The walk marks the record with 2 (the deferred drawer uses 1), and its close pair carries 0x41
  // where the drawer's carries 0x80.
  EXPECT_EQ(peek8(s.core, m + 77), 2u);
  EXPECT_EQ(test_support::peekWords(s.core, kLists.close, 2), (std::vector<std::uint32_t>{m, 0x41}));
  EXPECT_EQ(peek32(s.core, kCloseListEndWord), kLists.close + 8);
  EXPECT_EQ(peek32(s.core, kLists.deferred), 0u);
  EXPECT_EQ(s.core.gpr[2], kV0Value);
  // v1 is left at the depth, 1000.
  EXPECT_EQ(s.core.gpr[3], 1000u);
  psx::cpu::Gte& gte = s.core.gte();
  EXPECT_EQ(gte.readData(2), kLists.work);
  EXPECT_EQ(gte.readData(3), 0x123u);
  EXPECT_EQ(gte.readControl(7), 1000u);
  // GTE controls 8 and 9 are left holding the deferred list's start and end.
  EXPECT_EQ(gte.readControl(8), kLists.deferred);
  EXPECT_EQ(gte.readControl(9), kLists.deferredEnd);
}

TEST(MobileWalk, SkipsWhatTheGameSkips) {
  struct Case {
    std::string name;
    Mobile mobile;
    std::uint8_t state;
    std::uint8_t visibility;  // byte 77 afterwards
  };
  const auto with = [](auto change) {
    Mobile mobile = ahead();
    mobile.visibility = 3;
    change(mobile);
    return mobile;
  };
  // Each case changes one thing on a mobile last seen with visibility 3. Only the inactive state
  // 0x80 keeps 3. The culled cases leave 0, except the scaled-distance failure, which leaves 2.
  const Case cases[] = {
      {"inactive record keeps its visibility", with([](Mobile&) {}), 0x80, 3},
      {"never drawn", with([](Mobile& m) { m.distance = 0; }), 0, 0},
      {"beyond the draw distance box", with([](Mobile& m) { m.distance = 1; m.visibility = 0; }), 0, 0},
      {"behind the camera", with([](Mobile& m) { m.x = -4000; }), 0, 0},
      {"beside the view", with([](Mobile& m) { m.y = -40000; m.distance = 127; }), 0, 0},
      {"below the view", with([](Mobile& m) { m.z = -40000; m.distance = 127; }), 0, 0},
      {"in a sector the game does not see", with([](Mobile& m) { m.zone = 5; }), 0, 0},
      {"too far once scaled", with([](Mobile& m) { m.x = 80000; m.distance = 127; m.nearScale = 0x8004; }), 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkScene s;
    // Sector 5 is made unseen for the zone case.
    poke8(s.core, kSectorVisibility + 5, 0);
    placeMobile(s.core, 0, c.mobile);
    poke8(s.core, record(0) + 72, c.state);
    s.run();
    EXPECT_EQ(s.listed(), 0u);
    EXPECT_EQ(peek8(s.core, record(0) + 77), c.visibility);
  }
}

TEST(MobileWalk, EndRecordStopsTheWalk) {
  WalkScene s;
  placeMobile(s.core, 0, ahead());
  placeMobile(s.core, 1, ahead());
  placeMobile(s.core, 2, ahead());
  // The state byte 0xFF on record 1 ends the walk, so record 2 is never visited.
  poke8(s.core, record(1) + 72, 0xFF);
  s.run();
  EXPECT_EQ(s.listed(), 1u);
  EXPECT_EQ(peek8(s.core, record(2) + 77), 0u);
}

// The previous frame's visibility extends a draw distance of 1 (256) by
// 256 per step.
TEST(MobileWalk, LastFramesVisibilityExtendsTheDrawDistance) {
  struct Case {
    std::uint8_t visibility;
    std::int32_t depth;
    bool listed;
  };
  // The limits are 256, 512 and 768 for visibility 0, 1 and 2; each pair of cases sits one unit
  // inside and at or past the limit.
  const Case cases[] = {{0, 255, true}, {0, 256, false}, {1, 511, true}, {1, 600, false}, {2, 767, true},
                        {2, 768, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("visibility {} depth {}", c.visibility, c.depth));
    WalkScene s;
    Mobile mobile = ahead();
    mobile.x = 4 * c.depth;
    mobile.distance = 1;
    mobile.visibility = c.visibility;
    placeMobile(s.core, 0, mobile);
    s.run();
    EXPECT_EQ(s.listed(), c.listed ? 1u : 0u);
  }
}

TEST(MobileWalk, DefersScreenPlacedAndDeferredKindMobiles) {
  WalkScene s;
  // Deferred position words are quartered, with y and z negated. Mobile 1's x 4000 gives 1000
  // (0x3E8), y −400 gives 100, and z 800 gives −200 (0xFF38). The screen-placed mobile 0 keeps the
  // low half of each raw word instead.
  placeMobile(s.core, 0, {.x = 0x12345, .y = 0x6789A, .z = 0xBCDE, .animation = 2, .distance = -1});
  placeMobile(s.core, 1, {.x = 4000, .y = -400, .z = 800, .mobileClass = 1, .animation = 3, .distance = 16});
  s.run();
  const std::vector<std::uint32_t> expected = {
      record(0), 0x2345789A, 0xBCDEFFFF, kModel + 8,  // raw position words, whatever the model's kind
      record(1), 0x03E80064, 0xFF381000, kDeferredModel + 12,  // (dx, dy), (dz, distance 16 * 256)
      0};
  EXPECT_EQ(test_support::peekWords(s.core, kLists.deferred, 9), expected);
  EXPECT_EQ(s.listed(), 0u);
  // v1 keeps the last deferred entry's word holding dz and the distance.
  EXPECT_EQ(s.core.gpr[3], 0xFF381000u);
}

TEST(MobileWalk, MarginWalkListsOnlyTheWidenedMargins) {
  struct Case {
    std::string name;
    Mobile mobile;
    bool inGameWalk;
    bool inMarginWalk;
  };
  Mobile inRetail = ahead();
  Mobile inMargin = ahead();
  inMargin.y = -4000;  // 1000 across at 1000 ahead
  Mobile screenPlaced = ahead();
  screenPlaced.distance = -1;
  Mobile unseen = ahead();
  unseen.zone = 7;
  Mobile unseenOther = ahead();
  unseenOther.zone = 8;
  const Case cases[] = {
      {"inside the retail view", inRetail, true, false},
      {"in the margin only", inMargin, false, true},
      {"in a margin sector", unseen, false, true},
      {"in an unseen sector outside the margin set", unseenOther, false, false},
  };
  // The margin set holds sector 7 under generation 0x55; a Selection naming another generation
  // lists nothing.
  zolte::guest_terrain::MarginSectors margin;
  margin.generation = 0x55;
  margin.add(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool marginWalk : {false, true}) {
      WalkScene s;
      s.presentWide();
      // Sectors 7 and 8 are both made unseen by the game.
      poke8(s.core, kSectorVisibility + 7, 0);
      poke8(s.core, kSectorVisibility + 8, 0);
      placeMobile(s.core, 0, c.mobile);
      s.run(marginWalk ? walk::Selection{&margin, 0x55} : walk::Selection{});
      EXPECT_EQ(s.listed(), (marginWalk ? c.inMarginWalk : c.inGameWalk) ? 1u : 0u) << "margin walk " << marginWalk;
    }
  }
  WalkScene stale;
  stale.presentWide();
  poke8(stale.core, kSectorVisibility + 7, 0);
  placeMobile(stale.core, 0, unseen);
  stale.run({&margin, 0x56});
  EXPECT_EQ(stale.listed(), 0u) << "a margin set of another level";

  WalkScene deferred;
  deferred.presentWide();
  placeMobile(deferred.core, 0, screenPlaced);
  deferred.run({&margin, 0x55});
  EXPECT_EQ(peek32(deferred.core, kLists.deferred), 0u) << "screen-placed mobiles are the game pass's";
}

// Near the retail edge the game's edge tests would cut the mobile at the
// retail edge; a widened picture draws it without them.
TEST(MobileWalk, WidePictureDropsEdgeTestsAtTheRetailEdge) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "retail");
    WalkScene s;
    if (wide) s.presentWide();
    Mobile mobile = ahead();
    mobile.y = -2800;  // 700 across at 1000 ahead
    placeMobile(s.core, 0, mobile);
    s.run();
    ASSERT_EQ(s.listed(), 1u);
    // The entry's low byte is 1 in the retail picture and 2 when wide, the same 2 that the mobile
    // straight ahead gets in the first test.
    EXPECT_EQ(s.entry(0)[0] & 0xFF, wide ? 2u : 1u);
    EXPECT_EQ(peek8(s.core, record(0) + 77), 1u);
  }
}

TEST(MobileWalk, DepthLevelRaisesTheLastBinOnlyWhenDeep) {
  struct Case {
    std::int32_t depth;
    std::uint8_t bias;
    std::uint32_t level;
    std::uint32_t lastBin;
  };
  const std::uint32_t unchanged = kBins + 8 * 300;
  // The bias subtracts from the level and stops at 0: 31 − 40 gives 0, and 437 + 32 − 100 gives
  // 369, which is 337 + 32. Only the deep, unbiased case moves the last-bin word.
  const Case cases[] = {{1000, 0, 31, unchanged},
                        {1000, 40, 0, unchanged},
                        {8800, 0, 275 + 32, unchanged},
                        {14000, 0, 437 + 32, kBins + 8 * (437 + 32) + 512},
                        {14000, 100, 337 + 32, unchanged}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depth {} bias {}", c.depth, c.bias));
    WalkScene s;
    Mobile mobile = ahead();
    mobile.x = 4 * c.depth;
    mobile.distance = 127;
    // The depth-level bias sits in the top byte of angles.
    mobile.angles = std::uint32_t{c.bias} << 24;
    placeMobile(s.core, 0, mobile);
    s.run();
    ASSERT_EQ(s.listed(), 1u);
    EXPECT_EQ(s.entry(0)[6] & 0xFFFF, c.level);
    EXPECT_EQ(peek32(s.core, kLastBinWord), c.lastBin);
  }
}

TEST(MobileWalk, ScaleMultipliesTheTranslationInThirtySeconds) {
  struct Case {
    std::uint8_t scale;
    std::vector<std::uint32_t> translation;
  };
  // The translation is (−y/4, −z/4, x/4) times scale/32. With y 800, z −400 and x 4000 that is
  // (−200, 100, 1000) at scale 32 and at 0, doubled at 64 and halved at 16.
  const Case cases[] = {{0, {0xFFFFFF38, 0x64, 1000}},
                        {32, {0xFFFFFF38, 0x64, 1000}},
                        {64, {0xFFFFFE70, 0xC8, 2000}},
                        {16, {0xFFFFFF9C, 0x32, 500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("scale {}", c.scale));
    WalkScene s;
    Mobile mobile = ahead();
    mobile.y = 800;
    mobile.z = -400;
    mobile.nearScale = static_cast<std::uint16_t>(c.scale << 8 | 4);
    placeMobile(s.core, 0, mobile);
    s.run();
    ASSERT_EQ(s.listed(), 1u);
    const std::vector<std::uint32_t> e = s.entry(0);
    EXPECT_EQ(std::vector<std::uint32_t>(e.begin() + 7, e.begin() + 10), c.translation);
  }
}

TEST(MobileWalk, BlendWeightAddsTheSecondKeyframe) {
  WalkScene s;
  // The blend weight for tween 0x23 is set to 0x77.
  poke8(s.core, kTweenWeights + 0x23, 0x77);
  Mobile mobile = ahead();
  mobile.animation = 0x02010100;  // slot A 0, slot B 1, frame A 1, frame B 2
  mobile.tween = 0x23;
  placeMobile(s.core, 0, mobile);
  s.run();
  ASSERT_EQ(s.listed(), 1u);
  const std::vector<std::uint32_t> e = s.entry(0);
  // The weight appears in bits 8 to 15 of word 0.
  EXPECT_EQ(e[0] & 0xFF00, 0x7700u);
  EXPECT_EQ(e[2], kMeshB);
  // This is frame 2 of mesh B: 0x04000100 + 2 + 0x10.
  EXPECT_EQ(e[4], 0x04000112u);
  // 0x05 is the mesh shift of 2 plus mesh B's level shift of 3; compare 0x0301 in the first test.
  EXPECT_EQ(e[6] >> 16, 0x0503u) << "level shift of mesh B, the larger";
}

TEST(MobileWalk, FractionalAnglesComposeAndMirror) {
  namespace rotation = zolte::guest_mobile_rotation;
  struct Case {
    std::uint32_t flags;
    std::uint32_t entryFlags;
    bool mirrored;
  };
  // The two flag words differ only in bit 28, which mirrors the rotation and copies the flags into
  // word 15.
  const Case cases[] = {{0x40000003, 0, false}, {0x50000003, 0x50000003, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("flags {:08X}", c.flags));
    WalkScene s;
    Mobile mobile = ahead();
    mobile.angles = 0x00000010;
    mobile.flags = c.flags;
    placeMobile(s.core, 0, mobile);
    s.run();
    ASSERT_EQ(s.listed(), 1u);
    rotation::Words words{0x1000, 0, 0x1000, 0, 0x1000};
    const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
    s.core.gte().loadRotation(identity);
    // The expected words are built with the same rotation helpers, from the identity camera,
    // angles 0x10 and the case's flags.
    rotation::composeInterpolated(s.core, kAngleTable, {0x10, c.flags}, words);
    if (c.mirrored) rotation::mirror(words);
    const std::vector<std::uint32_t> e = s.entry(0);
    EXPECT_EQ(std::vector<std::uint32_t>(e.begin() + 10, e.begin() + 14),
              std::vector<std::uint32_t>(words.begin(), words.begin() + 4));
    EXPECT_EQ(e[15], c.entryFlags);
  }
}

TEST(MobileWalk, NotesTheDepthUnitOfTheEntrysTranslation) {
  WalkScene s;
  s.core.vertexPlaces().track(true);
  Mobile mobile = ahead();
  mobile.nearScale = 0x4004;  // scale 64
  mobile.angles = 0x05000000;  // depth-level bias 5
  placeMobile(s.core, 0, mobile);
  s.run();
  ASSERT_EQ(s.listed(), 1u);
  const std::uint32_t word36 = kLists.draw + 36;
  // Word 9 of entry 0 is the translation z, 2000 after scale 64 doubles 1000.
  const auto place = s.core.vertexPlaces().at(word36, 2000);
  ASSERT_TRUE(place.has_value());
  EXPECT_FLOAT_EQ(place->depthScale, 0.5f);   // 32 / 64 * 2^(2 - 2)
  EXPECT_FLOAT_EQ(place->depthBias, 160.0f);  // 32 * min(31, 5)
  EXPECT_FLOAT_EQ(place->stepAdd, 4.0f);      // 0.5 * 2^(5 - 2)
  EXPECT_EQ(place->tagOverride, kLists.draw);
  EXPECT_EQ(place->adjusts, 1u);
}

TEST(MobileWalk, DrawListHoldsSixtyEntries) {
  WalkScene s;
  Mobile mobile = ahead();
  mobile.visibility = 3;
  // 62 mobiles are placed, each last seen with visibility 3.
  for (unsigned i = 0; i < 62; ++i) placeMobile(s.core, i, mobile);
  s.run();
  EXPECT_EQ(s.listed(), walk::kDrawListCapacity);
  // The walk writes a zero end word at the draw list's end.
  EXPECT_EQ(peek32(s.core, kLists.drawEnd), 0u);
  EXPECT_EQ(peek8(s.core, record(59) + 77), 2u);
  EXPECT_EQ(peek8(s.core, record(60) + 77), 3u) << "the walk ends at the 60th entry";
}

TEST(MobileWalk, DeferredListHoldsSixtyThreeEntries) {
  WalkScene s;
  // These are screen-placed with raw x = i, so entry i's position word is i << 16.
  for (unsigned i = 0; i < 66; ++i) placeMobile(s.core, i, {.x = static_cast<std::int32_t>(i), .distance = -1});
  s.run();
  const std::uint32_t last = kLists.deferred + 62 * walk::kDeferredEntryBytes;
  EXPECT_EQ(test_support::peekWords(s.core, last, 4),
            (std::vector<std::uint32_t>{record(62), 62u << 16, 0xFFFF, kModel}));
  EXPECT_EQ(peek32(s.core, kLists.deferredEnd), 0u);
  EXPECT_EQ(test_support::peekWords(s.core, kLists.deferredEnd + 4, 3),
            (std::vector<std::uint32_t>{kFill, kFill, kFill}));
}

// Near mobiles culled after the close test still join the close list; the
// game lets it run into the deferred list.
TEST(MobileWalk, CloseListStopsAtTheDeferredList) {
  WalkScene s;
  Mobile below = ahead();
  below.z = -40000;
  below.distance = 127;
  // Each mobile below the view joins the close list before it is culled.
  for (unsigned i = 0; i < walk::kCloseListCapacity + 4; ++i) placeMobile(s.core, i, below);
  placeMobile(s.core, walk::kCloseListCapacity + 4, {.x = 1, .distance = -1});
  s.run();
  EXPECT_EQ(peek32(s.core, kCloseListEndWord), kLists.closeEnd);
  // The last pair holds record 255, so records 0 to 255 filled the list and the four after them
  // were dropped.
  EXPECT_EQ(test_support::peekWords(s.core, kLists.closeEnd - 8, 2), (std::vector<std::uint32_t>{record(255), 0x41}));
  // The screen-placed mobile after them still starts the deferred list.
  EXPECT_EQ(peek32(s.core, kLists.deferred), record(walk::kCloseListCapacity + 4));
  EXPECT_EQ(s.listed(), 0u);
}

TEST(MobileWalk, AnswersTheMotionRulesModelQuestions) {
  WalkScene s;
  // Slot 2 is a mesh with layout 0x12 and no frames.
  poke32(s.core, kModel + 68, 0x800B1800);  // slot 2: another layout, no frames
  poke16(s.core, 0x800B1800 + 4, 0x12);
  poke8(s.core, 0x800B1800, 0);
  struct Case {
    std::uint16_t mobileClass;
    std::uint32_t slots;
    bool share;
  };
  // Slots 0 and 1 share layout 0x11 and slot 2 has 0x12. Class 1 is of the deferred kind, which is
  // never reported as sharing.
  for (const Case& c : {Case{0, 0x0100, true}, Case{0, 0x0200, false}, Case{0, 0x0000, true}, Case{1, 0x0000, false}}) {
    EXPECT_EQ(walk::slotsShareLayout(s.core, kFacts, c.mobileClass, c.slots), c.share)
        << fmt::format("class {} slots {:04X}", c.mobileClass, c.slots);
  }
  // Class 0 slot 1 has four frames and gives the loop {0, 4}. The frameless slot 2 and class 1
  // give none.
  EXPECT_EQ(walk::animationLoop(s.core, kFacts, 0, 1), (zolte::keyframe_blend::Loop{0, 4}));
  EXPECT_EQ(walk::animationLoop(s.core, kFacts, 0, 2), std::nullopt);
  EXPECT_EQ(walk::animationLoop(s.core, kFacts, 1, 0), std::nullopt);
}

// The drawer's sort word names how many face slots to move: its low three
// bits as a signed count of four-slot steps, whatever the other bits hold.
TEST(MobileDrawer, FaceWordsStandForSignedSlotCounts) {
  struct Case {
    std::uint32_t word;
    std::int32_t slots;
  };
  // Only the low three bits count, as a signed number times four. 4 is −4 × 4 = −16, 7 is −4, and
  // 0xFFFFFFF9 ends in 001, giving 4.
  const Case cases[] = {{0, 0}, {1, 4}, {3, 12}, {4, -16}, {7, -4}, {0xFFFFFFF9, 4}, {0x12345678, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.word));
    EXPECT_EQ(zolte::guest_mobile::drawerFaceSlots(c.word), c.slots);
  }
}

}  // namespace
