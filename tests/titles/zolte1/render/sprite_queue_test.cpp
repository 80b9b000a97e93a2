/*
 * Tests the sprite queue, which turns queued guest records into GPU packets, against hand-built
 * guest memory. Each test builds a Machine, lays out camera, models and records with the
 * sprite_scene helpers, and then either runs drawQueue over a zero-ended queue or calls single
 * SpriteQueue steps. The steps are begin, placeInWorld or placeOnScreen, orient, projectVertices,
 * drawPolygon and link. Results are read back from packet memory, bin pairs, the scratchpad, CPU
 * registers and GTE control registers. placeScene must come before models and records, because it
 * resets the cursors and bin words they rely on.
 */
#include "titles/zolte1/render/sprite_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/core/session.h"
#include "game/core/warp.h"
#include "game/render/hud/ui_anchor.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/support/bare_title.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/sprite_scene.h"
#include "titles/zolte1/core/replay_angles.h"
#include "titles/zolte1/render/drawn_records.h"
#include "titles/zolte1/render/local_bins.h"
#include "titles/zolte1/render/near_list.h"
#include "titles/zolte1/render/replay_notes.h"

namespace {

using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using zolte::ui_anchor::Anchor;
using zolte1::actors::LocalBins;
using zolte1::actors::QueuedChain;
using zolte1::actors::SpriteQueue;
namespace mem = zolte1::actors::sprite_queue_memory;
namespace near_list = zolte1::actors::near_list;
using title1_sprite_test::face;
using title1_sprite_test::inView;
using title1_sprite_test::kCameraPosition;
using title1_sprite_test::kCameraRotation;
using title1_sprite_test::kColours;
using title1_sprite_test::kFirstBinWord;
using title1_sprite_test::kGameBins;
using title1_sprite_test::kIdentity;
using title1_sprite_test::kLightIntensities;
using title1_sprite_test::kModel;
using title1_sprite_test::kOtherModel;
using title1_sprite_test::kOverlayPair;
using title1_sprite_test::kPackets;
using title1_sprite_test::kPolygons;
using title1_sprite_test::kPrimitiveCursor;
using title1_sprite_test::kRecords;
using title1_sprite_test::kSquare;
using title1_sprite_test::packed;
using title1_sprite_test::placeModel;
using title1_sprite_test::placeRecord;
using title1_sprite_test::placeScene;
using title1_sprite_test::queue;
using title1_sprite_test::record;
using title1_sprite_test::RecordSetup;
using title1_sprite_test::Vertex;
using title1_sprite_test::Words;

// The top bit of the queue's model flags; world placement sets it for models that need clipping,
// and the outcode test sets it to force outcode projection.
constexpr std::uint32_t kClip = 0x80000000;

// Slots are kRecordBytes apart from kIconSlots, so iconIndex must map this address back to k.
std::uint32_t iconSlot(std::uint32_t k) { return mem::kIconSlots + mem::kRecordBytes * k; }
// Packs a GPU vertex word with y in the high half and the low 16 bits of x below it, so xy(100,
// 50) is 0x00320064.
std::uint32_t xy(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) << 16) + static_cast<std::uint32_t>(x & 0xFFFF);
}

// Replay frame whose time is whatever a test stores in t; while t is empty no replay time is
// reported.
class TestReplay final : public psx::present::ReplayFrame {
 public:
  std::optional<float> replayTime() const override { return t; }
  std::optional<float> t;
};

// The title state the queue asks: the log of rebuilt records and the noted
// angle fractions.
class QueueState final : public zolte::TitleState, public zolte1::actors::ReplayNotes {
 public:
  // Answers with the fractions the test noted through angles; the replay camera angles are never
  // given.
  std::uint32_t replayFractions(std::uint32_t record) const override { return angles.at(record); }
  std::optional<zolte::guest_camera::Angles> replayCameraAngles() const override { return std::nullopt; }
  zolte1::actors::DrawnRecords& drawnRecordLog() override { return records; }

  // The log drawQueue saves records into during a frame draw and blends rebuilt ones from during a
  // replay.
  zolte1::actors::DrawnRecords records;
  zolte1::actors::ReplayAngles angles;
};

// Each session gets a zolte::Session owning a fresh QueueState, and every replayFrame call returns
// the same TestReplay, so tests steer replay time through m.runtime.replay.
class QueueTitle final : public test_support::BareTitle {
 public:
  std::unique_ptr<psx::game::TitleSessionState> createSession(Game&) override {
    return std::make_unique<zolte::Session>(nullptr, std::make_unique<QueueState>());
  }
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay; }
  TestReplay replay;
};

// Members initialise in declaration order: game is built from runtime, core is taken from game and
// emit from core, so reordering them would read members not yet built.
struct Machine {
  QueueTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  psx::present::EmitMemory emit{core};

  // The cast holds because QueueTitle::createSession always installs a QueueState.
  QueueState& state() { return dynamic_cast<QueueState&>(*zolte::session(core).titleState); }

  // Makes the picture 320 pixels plus margin on each side (53 gives 426) and switches to the
  // record path, where HUD records are shifted by their anchor.
  void widen(std::int32_t margin) {
    psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
    plan.native.width = 320;
    plan.picture.width = 320 + 2 * margin;
    plan.projection.width = 320;
    plan.widenedProjection.width = 320 + 2 * margin;
    plan.pictureMargin = margin;
    plan.projectionMargin = margin;
    core.renderPath = psx::present::RenderPath::kRecord;
  }
};

// Loads the sprite guest program and requires its entry to be the address the queue's override is
// registered at.
void placeRoutine(Core& core) {
  std::string error;
  const auto entry =
      test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_sprite_guest.exe", "sprite_guest", error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, mem::kRoutine);
}

// With no mark at the routine, registration adds one of kind 1 and value 0; with a mark already
// there, that mark is kept unchanged and none is added, so there is one mark in both cases.
TEST(SpriteQueue, RegistersItsDepthMarkUnlessOneIsThere) {
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked);
    Machine m;
    placeRoutine(m.core);
    auto& marks = m.core.depthTest().marks;
    if (marked) marks.push_back({.pc = mem::kRoutine, .kind = 3, .value = 2.0f, .reserved = 0});
    zolte1::actors::registerSpriteQueueOverrides(m.core);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].pc, mem::kRoutine);
    EXPECT_EQ(marks[0].kind, marked ? 3u : 1u);
    EXPECT_EQ(marks[0].value, marked ? 2.0f : 0.0f);
  }
}

// On an empty queue the native code must leave what the guest routine leaves: v0 as the first
// camera word, v1 as the light address, the near-list cursor unmoved, and the three position words
// and five rotation words copied in that order to the scratchpad.
TEST(SpriteQueue, KeepsTheRoutinesContractOnAnEmptyQueue) {
  Machine m;
  placeRoutine(m.core);
  zolte1::actors::registerSpriteQueueOverrides(m.core);
  placeScene(m.core);
  const std::uint32_t camera[3] = {0x12345, 0xFFFFF000, 77};
  test_support::pokeWords(m.core, kCameraPosition, camera);
  const std::uint32_t rotation[5] = {0x01000FFF, 0x00020003, 0xFFF00FF0, 0x00040005, 0x0FFE};
  test_support::pokeWords(m.core, kCameraRotation, rotation);
  // Intensities whose high halves are not light.
  const std::uint32_t light[3] = {0xABCD0C00, 0x00010345, 0x80000FFF};
  test_support::pokeWords(m.core, kLightIntensities, light);
  poke32(m.core, near_list::kCursorWord, near_list::kStart + 24);
  const auto report = test_support::checkNativeContract(m.core, {.address = mem::kRoutine});
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, 0x12345u);
  EXPECT_EQ(report.v1, kLightIntensities);
  EXPECT_EQ(peek32(m.core, near_list::kCursorWord), near_list::kStart + 24);
  EXPECT_EQ(peekWords(m.core, 0x1F8003E0, 8),
            (Words{0x12345, 0xFFFFF000, 77, 0x01000FFF, 0x00020003, 0xFFF00FF0, 0x00040005, 0x0FFE}));
}

// Only addresses exactly on one of the twelve slots map to an index; slot 12, an address 4 bytes
// into slot 3 and one before the first slot all give none. Slots 0–4 anchor left, 5–7 centred and
// 8–11 right.
TEST(SpriteQueue, AnchorsIconSlotsByTheirPlace) {
  struct Case {
    std::uint32_t record;
    std::optional<std::uint32_t> slot;
  };
  const Case cases[] = {{iconSlot(0), 0},          {iconSlot(4), 4},        {iconSlot(5), 5},
                        {iconSlot(11), 11},        {iconSlot(12), std::nullopt}, {iconSlot(3) + 4, std::nullopt},
                        {mem::kIconSlots - 88, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("record 0x{:08X}", c.record));
    EXPECT_EQ(zolte1::actors::iconIndex(c.record), c.slot);
  }
  const Anchor anchors[] = {Anchor::kLeftEdge, Anchor::kLeftEdge, Anchor::kLeftEdge, Anchor::kLeftEdge,
                            Anchor::kLeftEdge, Anchor::kCentred,  Anchor::kCentred,  Anchor::kCentred,
                            Anchor::kRightEdge, Anchor::kRightEdge, Anchor::kRightEdge, Anchor::kRightEdge};
  for (std::uint32_t k = 0; k < 12; ++k) EXPECT_EQ(zolte1::actors::iconAnchor(k), anchors[k]) << "slot " << k;
}

// A HUD record outside the slots follows the last slot met: left after
// slot 4, centred after any other and before any.
TEST(SpriteQueue, ShiftsHudRecordsByTheirAnchorInAWidenedPicture) {
  // Every record draws one triangle face, so each takes one 28-byte packet in queue order.
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    Machine m;
    if (wide) m.widen(53);
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
    const Words order{record(0), iconSlot(4), record(1), iconSlot(6), record(2), iconSlot(11)};
    for (const std::uint32_t r : order) placeRecord(m.core, r, {});
    queue(m.core, order);
    zolte1::actors::drawQueue(m.core);
    const std::int32_t margin = wide ? 53 : 0;
    // With margin 53: record(0) comes before any slot and is centred at 100; slot 4 and the record
    // after it go left to 47; slot 6 and the record after it stay at 100; slot 11 goes right to
    // 153.
    const std::int32_t expected[] = {100, 100 - margin, 100 - margin, 100, 100, 100 + margin};
    for (std::uint32_t k = 0; k < 6; ++k) {
      // Offset 8 is the first vertex word, after the tag and the command-and-colour word.
      EXPECT_EQ(peek32(m.core, kPackets + 28 * k + 8), xy(expected[k], 50)) << "record " << k;
    }
  }
}

// A triangle (bias 3) and a square (bias 0) of Gouraud faces: one packet
// each, the farther first in the chain (across the empty bins between),
// linked into the game's bin of the record's depth.
TEST(SpriteQueue, DrawsAScreenModelAsGouraudPacketsChainedByDepth) {
  // Each face is a word pair: the first names the vertices and kind, and the second names each
  // vertex's colour index in the same fields, with the bias in its low bits.
  Machine m;
  placeScene(m.core);
  placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), face(0, 1, 2, 2, 0) | 3, face(0, 1, 2, 3, 0),
                                       face(3, 2, 1, 0, 0)});
  placeRecord(m.core, record(0), {});
  // Byte 81 is set to 7 so the test can see the draw rewrite it to 1.
  poke8(m.core, record(0) + 81, 7);
  queue(m.core, {record(0)});
  zolte1::actors::drawQueue(m.core);

  const std::uint32_t triangle = kPackets;
  const std::uint32_t square = kPackets + 28;
  // The triangle's tag holds its 6 words and links to the square; the square's tag has a zero
  // link, so it ends the chain. Colours follow the second word: the square's (3, 2, 1, 0) gives
  // 0x808080 first.
  EXPECT_EQ(peekWords(m.core, triangle, 7),
            (Words{0x06000000 | (square & 0xFFFFFF), 0x300000FF, xy(100, 50), 0x0000FF00, xy(120, 50), 0x00FF0000,
                   xy(100, 60)}));
  EXPECT_EQ(peekWords(m.core, square, 9), (Words{0x08000000, 0x38808080, xy(100, 50), 0x00FF0000, xy(120, 50),
                                                  0x0000FF00, xy(100, 60), 0x000000FF, xy(120, 60)}));
  // Depth 512: game bin 4.
  EXPECT_EQ(peekWords(m.core, kGameBins + 32, 2), (Words{square, triangle}));
  // The triangle takes 7 words and the square 9, so the cursor moves 64 bytes.
  EXPECT_EQ(peek32(m.core, kPrimitiveCursor), kPackets + 64);
  EXPECT_EQ(peek8(m.core, record(0) + 81), 1u);
  for (std::uint32_t pair = 30; pair < 36; ++pair) {
    EXPECT_EQ(peekWords(m.core, LocalBins::kTable + 8 * pair, 2), (Words{0, 0})) << "local pair " << pair;
  }
  // v0 is left as the chain's first packet and v1 as the bin pair it was linked into.
  EXPECT_EQ(m.core.gpr[2], triangle);
  EXPECT_EQ(m.core.gpr[3], kGameBins + 32);
  // The GTE screen offsets are back at the scene's values after the draw.
  EXPECT_EQ(m.core.gte().readControl(24), 256u << 16);
  EXPECT_EQ(m.core.gte().readControl(25), 120u << 16);
}

// Depth 512 goes to bin 4 (offset 32) and 128 to bin 1 (offset 8); in these cases a nonzero top
// byte in the angle word sends the model to the overlay pair instead.
TEST(SpriteQueue, LinksScreenModelsByDepthOrIntoTheOverlay) {
  struct Case {
    std::int32_t z;
    std::uint32_t angle;
    std::uint32_t pair;
  };
  const Case cases[] = {{512, 0, kGameBins + 32}, {128, 0, kGameBins + 8}, {128, 0x01000000, kOverlayPair},
                        {512, 0x05000000, kOverlayPair}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("z {} angle 0x{:08X}", c.z, c.angle));
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
    placeRecord(m.core, record(0), {.z = c.z, .angle = c.angle});
    queue(m.core, {record(0)});
    zolte1::actors::drawQueue(m.core);
    // One triangle is one packet, so the pair's last and first are the same.
    EXPECT_EQ(peekWords(m.core, c.pair, 2), (Words{kPackets, kPackets}));
  }
}

// The bin already holds a one-packet chain whose tag 0x03FFFFFF marks its end; the new packet must
// be appended after it.
TEST(SpriteQueue, ChainsAModelAfterWhatTheBinHolds) {
  Machine m;
  placeScene(m.core);
  placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
  placeRecord(m.core, record(0), {});
  const std::uint32_t earlier = 0x80121000;
  poke32(m.core, earlier, 0x03FFFFFF);
  poke32(m.core, kGameBins + 32, earlier);
  poke32(m.core, kGameBins + 36, earlier);
  queue(m.core, {record(0)});
  zolte1::actors::drawQueue(m.core);
  // The old end now links to the new packet, keeping its length byte.
  EXPECT_EQ(peek32(m.core, earlier), 0x03000000 | (kPackets & 0xFFFFFF));
  // The pair's last becomes the new packet, while its first stays the earlier chain.
  EXPECT_EQ(peekWords(m.core, kGameBins + 32, 2), (Words{kPackets, earlier}));
  // The bin held packets: v0 becomes the chain's first >> 16.
  EXPECT_EQ(m.core.gpr[2], kPackets >> 16);
}

// inView places a record at a view-space point; the flags pick the reach. The reach is exclusive
// (256 culls, 255 draws), and behind the camera -127 draws while -128 does not.
TEST(SpriteQueue, CullsWorldRecordsAtTheirReach) {
  struct Case {
    const char* what;
    RecordSetup record;
    bool placed;
  };
  // Flags 0x01: reach 256; 0x101: 256 + 512.
  const Case cases[] = {
      {"ahead at the reach", inView(0, 0, 256, 0x01), false},
      {"ahead inside the reach", inView(0, 0, 255, 0x01), true},
      {"bit 8 widens the reach", inView(0, 0, 256, 0x101), true},
      {"behind at the reach", inView(0, 0, -256, 0x01), false},
      {"behind the near limit", inView(0, 0, -128, 0x01), false},
      {"at the near limit", inView(0, 0, -127, 0x01), true},
      {"across at the reach", inView(256, 0, 100, 0x01), false},
      {"across beyond the view", inView(240, 0, 100, 0x01), false},
      {"across inside the view", inView(150, 0, 100, 0x01), true},
      {"below beyond the view", inView(0, 200, 100, 0x01), false},
      {"below inside the view", inView(0, 150, 100, 0x01), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {});
    placeRecord(m.core, record(0), c.record);
    // placeInWorld needs begin first; it takes the record, its flags and its x word, and it
    // returns no centre when the record is culled.
    SpriteQueue q(m.core, m.emit, zolte1::actors::presentedQueueView(m.core));
    q.begin();
    const auto centre = q.placeInWorld({record(0), c.record.flags, static_cast<std::uint32_t>(c.record.x)});
    EXPECT_EQ(centre.has_value(), c.placed);
  }
}

// A Centre is compared field by field: view-space x, y, z, depth cue, whether the game's own test
// sees it, depth scale and bin.
TEST(SpriteQueue, PlacesWorldRecordsInViewSpace) {
  struct Case {
    std::int32_t x, y, z;
    std::uint8_t scale;
    bool wide;
    SpriteQueue::Centre centre;
    std::uint32_t flags;
  };
  const Case cases[] = {
      // Wholly inside: no clipping; twice the view-space centre.
      {10, -20, 1000, 0, false, {20, -40, 2000, 0, 1, 0.5f, 31}, 0},
      // Near the edge: drawn and clipped.
      {760, 0, 1000, 0, false, {1520, 0, 2000, 0, 1, 0.5f, 31}, kClip},
      // Beyond the 4:3 edge, inside the widened one: drawn, but not seen by
      // the game's own test.
      {1000, 0, 1000, 0, true, {2000, 0, 2000, 0, 0, 0.5f, 31}, kClip},
      // Scale 16 (a half): the centre halves, the depth scale doubles.
      {10, -20, 1000, 16, false, {10, -20, 1000, 0, 1, 1.0f, 31}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("({}, {}, {}) scale {} wide {}", c.x, c.y, c.z, c.scale, c.wide));
    Machine m;
    if (c.wide) m.widen(53);
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {});
    const RecordSetup setup = inView(c.x, c.y, c.z, 0x10);
    placeRecord(m.core, record(0), setup);
    // Byte 87 is the record's scale; 16 halves the centre and doubles the depth scale, as the last
    // case shows (20 becomes 10, 0.5 becomes 1.0).
    poke8(m.core, record(0) + 87, c.scale);
    SpriteQueue q(m.core, m.emit, zolte1::actors::presentedQueueView(m.core));
    q.begin();
    const auto centre = q.placeInWorld({record(0), setup.flags, static_cast<std::uint32_t>(setup.x)});
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->x, c.centre.x);
    EXPECT_EQ(centre->y, c.centre.y);
    EXPECT_EQ(centre->z, c.centre.z);
    EXPECT_EQ(centre->depthCue, 0);
    EXPECT_EQ(centre->visible, c.centre.visible);
    EXPECT_EQ(centre->depthScale, c.centre.depthScale);
    EXPECT_EQ(centre->bin, c.centre.bin);
    // The queue keeps the chosen bin and model for the later steps.
    EXPECT_EQ(q.bin, c.centre.bin);
    EXPECT_EQ(q.modelFlags, c.flags);
    EXPECT_EQ(q.model, kModel);
  }
}

// A caster within the near depth writes its record and then its model's shadow size (-3 is
// 0xFFFFFFFD) at the near-list cursor. At 4351 the cursor moves 8 bytes; at 4352 only the record
// word is written and the cursor stays; a non-caster writes nothing.
TEST(SpriteQueue, ListsNearShadowCasters) {
  struct Case {
    std::int32_t depth;
    bool castsShadow;
    bool written;
    bool kept;
  };
  const Case cases[] = {{4351, true, true, true}, {4352, true, true, false}, {1000, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depth {} casts {}", c.depth, c.castsShadow));
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {}, -3);
    RecordSetup setup = inView(0, 0, c.depth, 0x20);
    setup.castsShadow = c.castsShadow;
    placeRecord(m.core, record(0), setup);
    const std::uint32_t cursor = near_list::kStart + 16;
    poke32(m.core, near_list::kCursorWord, cursor);
    // Both words are pre-filled so any write shows.
    poke32(m.core, cursor, 0xDEADBEEF);
    poke32(m.core, cursor + 4, 0xDEADBEEF);
    queue(m.core, {record(0)});
    zolte1::actors::drawQueue(m.core);
    EXPECT_EQ(peek32(m.core, cursor), c.written ? record(0) : 0xDEADBEEF);
    EXPECT_EQ(peek32(m.core, cursor + 4), c.kept ? 0xFFFFFFFD : 0xDEADBEEF);
    EXPECT_EQ(peek32(m.core, near_list::kCursorWord), c.kept ? cursor + 8 : cursor);
  }
}

// Clipped models keep outcode words; a model wholly beyond one edge is not
// drawn.
TEST(SpriteQueue, ProjectsClippedModelsAsOutcodes) {
  struct Case {
    std::int32_t y;
    bool drawn;
  };
  // The bounds' top is the word of (120, 16); the square spans 20 by 10
  // pixels from (100, y). A vertex on the top's word counts as above it.
  const Case cases[] = {{5, false}, {6, false}, {7, true}, {16, true}, {100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("y {}", c.y));
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {});
    placeRecord(m.core, record(0), {.y = c.y});
    // The last view word is the bounds' top as a screen word.
    const zolte1::actors::QueueView view{{4, 3}, {0, 512, static_cast<std::int32_t>(xy(120, 16)), 0x00F00000}};
    SpriteQueue q(m.core, m.emit, view);
    q.begin();
    // These steps fix the screen centre and depth 256 directly, and forcing kClip makes
    // projectVertices store outcodes rather than plain screen words.
    q.placeOnScreen({record(0), 0x80, 100}, 0);
    q.orient({0, 0, 256, 1, 1, 0.0f, 0}, record(0));
    q.modelFlags = kClip;
    EXPECT_EQ(q.projectVertices(), c.drawn);
    const std::uint32_t top = xy(100, c.y);
    // At y 6 the square spans rows 6 to 16, so all four vertices are on or above the top and it is
    // dropped; at y 7 the bottom row is 17, which is below the top, so it is drawn.
    const std::uint32_t above = c.y <= 16 ? 1 : 0;
    // Each outcode word is the screen word shifted up 5 bits with bit 0 marking above the top.
    EXPECT_EQ(peek32(m.core, mem::kScreenWords), (top << 5) | above);
    EXPECT_EQ(peek32(m.core, mem::kDepths), 256u);
  }
}

// The top byte counts as signed: 0xFF at z 600 moves bin 4 one farther, to 5, and 0x09 would give
// -5, which is held at 0.
TEST(SpriteQueue, OrientsModelsByTheirCentre) {
  struct Case {
    std::int32_t z;
    std::uint32_t angle;
    std::int32_t bin;
    std::int32_t nearBias;
  };
  // Depth bin z >> 7, drawn nearer by the angle word's top byte, never
  // below 0; the near bias grows from a centre depth of 256 (z 512).
  const Case cases[] = {{510, 0, 3, 0}, {512, 0, 4, 0}, {600, 0, 4, 176}, {600, 0x02000000, 2, 176},
                        {600, 0x09000000, 0, 176}, {600, 0xFF000000, 5, 176}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("z {} angle 0x{:08X}", c.z, c.angle));
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {});
    placeRecord(m.core, record(0), {.z = c.z, .angle = c.angle});
    SpriteQueue q(m.core, m.emit, zolte1::actors::presentedQueueView(m.core));
    q.begin();
    const SpriteQueue::Centre centre = q.placeOnScreen({record(0), 0x80, 100}, -7);
    q.orient(centre, record(0));
    EXPECT_EQ(q.bin, c.bin);
    EXPECT_EQ(q.nearBias, c.nearBias);
    psx::cpu::Gte& gte = m.core.gte();
    // TRZ (control 7) is set to half the record's z, which is the centre depth.
    EXPECT_EQ(gte.readControl(7), static_cast<std::uint32_t>(c.z >> 1));
    // The screen x of 100 shifted by -7 leaves the x offset at 93.
    EXPECT_EQ(gte.readControl(24), 93u << 16);
    EXPECT_EQ(gte.readControl(27), 1u);
  }
}

// The game stops on such a model; here it is skipped and the queue goes on.
TEST(SpriteQueue, SkipsModelsDeclaringNoVertices) {
  // Vertex counts 0x00, 0x80 and 0xFF all count as no vertices; the model still declares one face
  // and reuses the first model's faces.
  for (const std::uint8_t count : {0x00, 0x80, 0xFF}) {
    SCOPED_TRACE(count);
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
    poke8(m.core, kOtherModel, count);
    poke8(m.core, kOtherModel + 1, 1);
    poke32(m.core, kOtherModel + 12, kPolygons);
    placeRecord(m.core, record(0), {});
    placeRecord(m.core, record(1), {.model = 1});
    // The faulty model comes second: the scratchpad still holds the first
    // model's vertices, which its face would draw again.
    queue(m.core, {record(0), record(1), record(0)});
    zolte1::actors::drawQueue(m.core);
    // Only the two draws of record(0) appear: two 28-byte packets, with the later one first in the
    // bin.
    EXPECT_EQ(peekWords(m.core, kGameBins + 32, 2), (Words{kPackets + 28, kPackets}));
    EXPECT_EQ(peek32(m.core, kPrimitiveCursor), kPackets + 56);
  }
}

// In the frame draw the queue saves each named record; in a redraw it
// draws the record between the saved copy and the rebuilt one.
TEST(SpriteQueue, BlendsRebuiltRecordsThroughTheDrawnRecords) {
  Machine m;
  placeScene(m.core);
  placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
  zolte1::actors::DrawnRecords& records = m.state().records;
  // Rebuilds record(0) at a given x, names it in the queue slot and tells the log the record's 88
  // bytes are filled.
  const auto build = [&](std::int32_t x) {
    placeRecord(m.core, record(0), {.x = x});
    poke32(m.core, zolte1::actors::DrawnRecords::kQueueSlot, record(0));
    records.filled(m.core, {record(0), 88, 0x80018200});
  };
  records.beginDraw(zolte1::actors::DrawnRecords::Draw::Frame);
  build(100);
  queue(m.core, {record(0)});
  zolte1::actors::drawQueue(m.core);
  EXPECT_EQ(peek32(m.core, kPackets + 8), xy(100, 50));

  records.beginDraw(zolte1::actors::DrawnRecords::Draw::Replay);
  build(140);
  m.runtime.replay.t = 0.5f;
  // Moves the cursor so the replay's packet cannot overwrite the frame draw's; the queue written
  // earlier is still in memory and is drawn again.
  poke32(m.core, kPrimitiveCursor, kPackets + 0x100);
  zolte1::actors::drawQueue(m.core);
  // Halfway between the saved x of 100 and the rebuilt 140 gives 120, which is written back to the
  // record and drawn at screen x 120.
  EXPECT_EQ(peek32(m.core, record(0) + 12), 120u);
  EXPECT_EQ(peek32(m.core, kPackets + 0x100 + 8), xy(120, 50));
}

// The rotation a model is drawn with stays in the GTE after the walk.
TEST(SpriteQueue, TurnsUnnamedRecordsByTheirNotedFractions) {
  // Fractions of 0 must leave the expected rotation words in GTE control registers 0–4, while 8
  // must change them.
  for (const std::uint32_t fractions : {0u, 8u}) {
    SCOPED_TRACE(fractions);
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
    placeRecord(m.core, record(0), {});
    m.state().angles.note(record(0), fractions);
    queue(m.core, {record(0)});
    zolte1::actors::drawQueue(m.core);
    Words rotation;
    for (unsigned r = 0; r < 5; ++r) rotation.push_back(m.core.gte().readControl(r));
    EXPECT_EQ(rotation == (Words{0x1000, 0, 0xA00, 0, 0x1000}), fractions == 0);
  }
}

// Band {3, 4} with a widened picture: the HUD record(0) chain goes to the UI layer's pending list
// as its packet address masked to 21 bits, while the world record(1) does not.
TEST(SpriteQueue, CollectsHudChainsIntoTheUiLayerWhileCropping) {
  Machine m;
  m.widen(53);
  m.game.guestPresentation().plan.band = {3, 4};
  placeScene(m.core);
  placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
  placeRecord(m.core, record(0), {});
  placeRecord(m.core, record(1), inView(0, 0, 500, 0x10));
  queue(m.core, {record(0), record(1)});
  zolte1::actors::drawQueue(m.core);
  // Two 28-byte packets mean both records drew before the layer is checked.
  ASSERT_EQ(peek32(m.core, kPrimitiveCursor), kPackets + 56);
  EXPECT_EQ(zolte::session(m.core).packetLayers.ui().pending, (Words{kPackets & 0x1FFFFF}));
}

// Direct face tests: screen words and depths laid in the scratchpad as the
// projection leaves them.
struct Faces {
  Machine m;
  // q is declared after m, so it is built from a finished core.
  SpriteQueue q{m.core, m.emit, zolte1::actors::presentedQueueView(m.core)};

  explicit Faces(std::uint32_t depth = 100) {
    placeScene(m.core);
    q.begin();
    const std::uint32_t screens[4] = {xy(100, 50), xy(120, 50), xy(100, 60), xy(120, 60)};
    for (std::uint32_t i = 0; i < 4; ++i) {
      poke32(m.core, mem::kScreenWords + 4 * i, screens[i]);
      poke32(m.core, mem::kDepths + 4 * i, depth);
    }
    q.colours = kColours;
    test_support::pokeWords(m.core, kColours, Words{0x000000FF, 0x0000FF00, 0x00FF0000, 0x00808080});
    q.bins.begin({LocalBins::kTable, kPackets});
    for (std::uint32_t i = 0; i < 16; ++i) poke32(m.core, kPackets + 4 * i, 0x5A5A5A5A);
  }
};

// Depth 100 against a near bias of 400: the command and first colour and each vertex word are
// written, but the tag and the other colours are not, and nothing is linked or allocated.
TEST(SpriteQueueFaces, LeavesAGouraudTriangleBehindTheNearBiasUnlinked) {
  Faces f;
  f.q.nearBias = 400;
  f.q.drawPolygon({face(0, 1, 2, 2, 0), face(0, 1, 2, 2, 0)});
  EXPECT_EQ(peekWords(f.m.core, kPackets, 8), (Words{0x5A5A5A5A, 0x300000FF, xy(100, 50), 0x5A5A5A5A, xy(120, 50),
                                                     0x5A5A5A5A, xy(100, 60), 0x5A5A5A5A}));
  EXPECT_TRUE(f.q.bins.empty());
  EXPECT_EQ(f.q.bins.cursor, kPackets);
}

// A face deeper than the local bins reach lands in the last bin, not past
// the table.
TEST(SpriteQueueFaces, KeepsDeepFacesInTheLastLocalBin) {
  // Depth 0x7FFF is beyond every local bin; the packet must go into the table's last pair, and the
  // words just past the table must keep their guard values.
  Faces f(0x7FFF);
  const std::uint32_t past = LocalBins::kTableEnd;
  poke32(f.m.core, past, 0x11111111);
  poke32(f.m.core, past + 4, 0x22222222);
  f.q.drawPolygon({face(0, 1, 2, 2, 0), 0});
  EXPECT_EQ(peekWords(f.m.core, LocalBins::kTableEnd - 8, 2), (Words{kPackets, kPackets}));
  EXPECT_EQ(peekWords(f.m.core, past, 2), (Words{0x11111111, 0x22222222}));
}

// A triangle repeats c in d; face(1, 1, 2, 3, 0) has no turn in a, b, c but is kept through d, b,
// c.
TEST(SpriteQueueFaces, DropsGouraudFacesTurnedAway) {
  struct Case {
    std::uint32_t w0;
    bool drawn;
  };
  // a, b, c of the square turn one way; a quad whose a, b, c do not turn
  // that way is kept when d, b, c turn the other way.
  const Case cases[] = {{face(0, 1, 2, 2, 0), true},
                        {face(0, 2, 1, 1, 0), false},
                        {face(0, 2, 1, 3, 0), false},
                        {face(1, 0, 3, 2, 0), false},
                        {face(1, 1, 2, 3, 0), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.w0));
    Faces f;
    f.q.drawPolygon({c.w0, 0});
    EXPECT_EQ(f.q.bins.empty(), !c.drawn);
  }
}

TEST(SpriteQueueFaces, DrawsLitFacesTranslucentForLowShades) {
  struct Case {
    std::uint32_t shade;
    std::uint32_t w0;
    std::uint32_t command;
    std::uint32_t blend;
  };
  const Case cases[] = {{0x01000000, face(0, 1, 2, 2, 1), 0x20, 0},
                        {0x003FFFFF, face(0, 1, 2, 2, 1), 0x22, 1},
                        {0x01000000, face(0, 1, 2, 3, 1), 0x28, 0},
                        {0x00000000, face(0, 1, 2, 3, 1), 0x2A, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("shade 0x{:08X} face 0x{:08X}", c.shade, c.w0));
    Faces f;
    // The shade decides translucency: 0x01000000 draws opaque, while 0x003FFFFF and 0 set the
    // blend to 1 and the translucent commands 0x22 and 0x2A.
    f.q.shade = c.shade;
    poke32(f.m.core, mem::kLightWords, 0x00101010);
    poke32(f.m.core, mem::kLightWords + 4, 0x00101010);
    f.q.drawPolygon({c.w0, 0});
    // A face is a quad when its d field (bits 2–8) differs from its c field (bits 9–15); face(0,
    // 1, 2, 2, 1) repeats c, so it is a triangle.
    const bool quad = (c.w0 & 0x1FC) != ((c.w0 >> 7) & 0x1FC);
    // The tag counts the command word and one word per vertex: 4 for a triangle and 5 for a quad.
    EXPECT_EQ(peek32(f.m.core, kPackets) >> 24, quad ? 5u : 4u);
    EXPECT_EQ(peek32(f.m.core, kPackets + 4) >> 24, c.command);
    EXPECT_EQ(f.q.modelFlags & 3, c.blend);
    // Depth 400: local bin 12.
    EXPECT_EQ(peek32(f.m.core, LocalBins::kTable + 8 * 12 + 4), kPackets);
  }
}

// Flat faces: the level's colour pair with no light on the face. A near
// model's face turned away is drawn opaque at half colour, 16 bins farther;
// a far model drops it.
TEST(SpriteQueueFaces, DrawsFlatFacesOfNearModelsFromBothSides) {
  struct Case {
    std::int32_t trz;
    std::uint32_t w0;
    std::optional<std::uint32_t> command;
    std::uint32_t bin;
  };
  const Case cases[] = {{2047, face(0, 1, 2, 2, 3), 0x22804020, 12},
                        {2047, face(0, 2, 1, 1, 3), 0x20402010, 28},
                        {2048, face(0, 1, 2, 2, 3), 0x20804020, 12},
                        {2048, face(0, 2, 1, 1, 3), std::nullopt, 0},
                        {2048, face(1, 1, 2, 3, 3), 0x28402010, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("TRZ {} face 0x{:08X}", c.trz, c.w0));
    Faces f;
    f.q.shade = 0x01000000;
    // Flat faces read their colour from the pair at offset 8, 0x804020, which is halved to
    // 0x402010 on the far side.
    poke32(f.m.core, mem::kFlatColourPairs + 8, 0x00804020);
    poke32(f.m.core, mem::kFlatColourPairs + 12, 0);
    // TRZ 2047 is a near model and 2048 a far one; a far model's turned-away triangle is dropped
    // and leaves the blend bit clear.
    f.m.core.gte().writeControl(7, static_cast<std::uint32_t>(c.trz));
    f.q.drawPolygon({c.w0, 0});
    if (!c.command) {
      EXPECT_TRUE(f.q.bins.empty());
      EXPECT_EQ(f.q.modelFlags & 2, 0u);
      continue;
    }
    EXPECT_EQ(peek32(f.m.core, kPackets + 4), *c.command);
    EXPECT_EQ(peek32(f.m.core, LocalBins::kTable + 8 * c.bin + 4), kPackets);
    EXPECT_EQ(f.q.modelFlags & 2, 2u);
  }
}

TEST(SpriteQueueFaces, LightsVerticesWithFloorAndHighlight) {
  struct Case {
    std::uint32_t light;
    std::int8_t normal;  // the second normal byte, the one for IR1
    std::uint32_t colour;
  };
  const Case cases[] = {
      // Below the floor: the floor.
      {0x00808080, 0, 0x00808080},
      // No highlight level: the plain colour.
      {0x0F000000, 10, 0x00121212},
      // Highlight level 1 (threshold 128) passed by 170: twice that added.
      {0x1F000000, 10, 0x00272727},
      // Far past it: every channel saturates.
      {0x1F000000, 100, 0x00FFFFFF},
      // Not reaching the threshold: the plain colour.
      {0x1F000000, 3, 0x00050505},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("light 0x{:08X} normal {}", c.light, c.normal));
    Machine m;
    placeScene(m.core);
    SpriteQueue q(m.core, m.emit, zolte1::actors::presentedQueueView(m.core));
    q.begin();
    m.core.gte().loadRotation(kIdentity);
    // The model has two vertices whose list sits at +0x40, so nine normal bytes lie at +16 before
    // it.
    q.model = kModel;
    poke8(m.core, kModel, 2);
    poke32(m.core, kModel + 4, kModel + 0x40);
    const std::uint8_t normals[] = {0, static_cast<std::uint8_t>(c.normal), 0, 0, 0, 0, 0, 0xFE, 0x05};
    for (std::uint32_t i = 0; i < 9; ++i) poke8(m.core, kModel + 16 + i, normals[i]);
    // The record's shade word is 0x03000000.
    poke32(m.core, record(0) + 76, 0x03000000);
    // The fourth light word carries the highlight level in its top byte and the light in its low
    // bytes.
    poke32(m.core, mem::kLightWords + 12, c.light);
    q.lightVertices(record(0));
    EXPECT_EQ(peek32(m.core, mem::kLitColours), c.colour);
    EXPECT_EQ(q.colours, mem::kLitColours);
    // The two bytes after the last normal, read ahead.
    EXPECT_EQ(q.v0, 0xFFFFFFFEu);
    EXPECT_EQ(q.v1, 5u);
  }
}

// A model with normals (its vertex list elsewhere) is lit; one whose list
// starts after its header keeps its own colours.
TEST(SpriteQueue, LightsOnlyModelsCarryingNormals) {
  // Moving the vertex list from +16 to +0x80 leaves zero normals in its place; the lit face then
  // takes the light colour 0x404040 instead of its first colour, 0xFF.
  for (const bool lit : {false, true}) {
    SCOPED_TRACE(lit);
    Machine m;
    placeScene(m.core);
    placeModel(m.core, kModel, kSquare, {face(0, 1, 2, 2, 0), 0});
    if (lit) {
      // The same vertices moved behind three zero normals per vertex.
      for (std::uint32_t i = 0; i < 12; ++i) poke8(m.core, kModel + 0x80 + i, peek8(m.core, kModel + 16 + i));
      for (std::uint32_t i = 0; i < 12; ++i) poke8(m.core, kModel + 16 + i, 0);
      poke32(m.core, kModel + 4, kModel + 0x80);
      poke32(m.core, mem::kLightWords, 0x00404040);
    }
    placeRecord(m.core, record(0), {});
    queue(m.core, {record(0)});
    zolte1::actors::drawQueue(m.core);
    EXPECT_EQ(peek32(m.core, kPackets + 4), lit ? 0x30404040u : 0x300000FFu);
  }
}

// A chain with blend n gets a two-word draw-mode packet linked ahead of it, with the mode word
// stepping by 0x20 from 0xE1000600. Blend 0 links the chain alone and takes no packet memory.
TEST(SpriteQueue, LinksADrawModePacketAheadOfBlendedChains) {
  struct Case {
    std::uint32_t blend;
    std::optional<std::uint32_t> mode;
  };
  const Case cases[] = {{0, std::nullopt}, {1, 0xE1000600}, {2, 0xE1000620}, {3, 0xE1000640}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blend);
    Machine m;
    placeScene(m.core);
    SpriteQueue q(m.core, m.emit, zolte1::actors::presentedQueueView(m.core));
    const std::uint32_t chain = 0x80121000;
    poke32(m.core, chain, 0x04000000);
    q.bins.begin({LocalBins::kTable, kPackets});
    // Bin 2 puts the pair at kGameBins + 16.
    q.link(QueuedChain{chain, chain, 2, 0, c.blend});
    const std::uint32_t pair = kGameBins + 16;
    EXPECT_EQ(peek32(m.core, pair), chain);
    if (!c.mode) {
      EXPECT_EQ(peek32(m.core, pair + 4), chain);
      EXPECT_EQ(q.bins.cursor, kPackets);
      continue;
    }
    // The pair's first word becomes the mode packet, so the mode is set before the chain is drawn.
    EXPECT_EQ(peek32(m.core, pair + 4), kPackets);
    EXPECT_EQ(peekWords(m.core, kPackets, 3), (Words{0x02000000 | (chain & 0xFFFFFF), *c.mode, 0}));
    // The mode packet takes a tag, a mode word and a zero word, so 12 bytes.
    EXPECT_EQ(peek32(m.core, kPrimitiveCursor), kPackets + 12);
  }
}

}  // namespace
