/*
 * Checks how buildList walks an object list into draw records at kDrawList, for both the primary
 * and secondary passes. The checks cover the 54-record cap, the stop on an unending list, the
 * draw-distance box, the record's words, rotation with replay angle fractions, visibility in a
 * widened picture and the near list of shadow casters. Machine builds a Game on FractionsTitle,
 * whose session carries a NotedFractions title state, so a test can hand one record's fractions to
 * the list builder. The last test runs the registered overrides over the guest routines and checks
 * the native contract on an empty list.
 */
#include "titles/zolte1/render/list_build.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/core/session.h"
#include "game/core/warp.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/bare_title.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/list_scene.h"
#include "titles/zolte1/render/drawn_records.h"
#include "titles/zolte1/render/near_list.h"
#include "titles/zolte1/render/replay_notes.h"

namespace {

using test_support::peek32;
using test_support::peek8;
using test_support::poke32;
using zolte1::actors::kPrimaryListPass;
using zolte1::actors::kSecondaryListPass;
namespace near_list = zolte1::actors::near_list;
namespace lists = zolte1::actors::list_memory;
using title1_list_test::kModelA;
using title1_list_test::kModelB;
using title1_list_test::kPrimaryObjects;
using title1_list_test::kRecordBytes;
using title1_list_test::kSecondaryObjects;
using title1_list_test::objectAt;
using title1_list_test::ObjectSetup;
using title1_list_test::placeList;
using title1_list_test::placeObject;
using title1_list_test::placeScene;
using title1_list_test::recordCount;

// A title whose session's title state notes angle fractions for one record.
class NotedFractions final : public zolte::TitleState, public zolte1::actors::ReplayNotes {
 public:
  // Answers the fractions only for the one noted record and 0 for every other. It notes no camera
  // angles, and the drawn-record log is its own member.
  NotedFractions(std::uint32_t record, std::uint32_t fractions) : record_(record), fractions_(fractions) {}
  std::uint32_t replayFractions(std::uint32_t record) const override { return record == record_ ? fractions_ : 0; }
  std::optional<zolte::guest_camera::Angles> replayCameraAngles() const override { return std::nullopt; }
  zolte1::actors::DrawnRecords& drawnRecordLog() override { return records_; }

 private:
  zolte1::actors::DrawnRecords records_;
  std::uint32_t record_;
  std::uint32_t fractions_;
};

class FractionsTitle final : public test_support::BareTitle {
 public:
  std::uint32_t record = 0;
  std::uint32_t fractions = 0;
  // record and fractions are read when the session is created, so they must be set before the Game
  // is built.
  std::unique_ptr<psx::game::TitleSessionState> createSession(Game&) override {
    return std::make_unique<zolte::Session>(nullptr, std::make_unique<NotedFractions>(record, fractions));
  }
};

struct Machine {
  explicit Machine(std::uint32_t notedRecord = 0, std::uint32_t notedFractions = 0) {
    runtime.record = notedRecord;
    runtime.fractions = notedFractions;
    // The Game is made only after the noted values are stored, because constructing it creates the
    // session.
    game = std::make_unique<Game>(runtime);
  }
  FractionsTitle runtime;
  std::unique_ptr<Game> game;
  Core& core() { return *game->core; }
};

TEST(ListBuild, CapsTheDrawListAtFiftyFourRecords) {
  for (const auto* pass : {&kPrimaryListPass, &kSecondaryListPass}) {
    SCOPED_TRACE(pass->name);
    Machine m;
    placeScene(m.core());
    const std::uint32_t list = pass->objects;
    placeList(m.core(), list, 60, {});
    zolte1::actors::buildList(m.core(), *pass);
    // Sixty objects give 54 records. The last record's word at + 52 points back at object 53.
    EXPECT_EQ(recordCount(m.core()), 54u);
    EXPECT_EQ(peek32(m.core(), 0x80071EC4), 0u);
    EXPECT_EQ(peek32(m.core(), lists::kDrawList + kRecordBytes * 53 + 52), objectAt(53));
    // The objects after the last record are not visited.
    EXPECT_EQ(peek8(m.core(), objectAt(53) + 81), 1u);
    EXPECT_EQ(peek8(m.core(), objectAt(54) + 81), 3u);
    // The secondary object list, right after the draw list, is intact.
    EXPECT_EQ(peek32(m.core(), kSecondaryObjects + 4), pass == &kSecondaryListPass ? objectAt(1) : 0u);
  }
}

TEST(ListBuild, StopsAnObjectListThatNeverEnds) {
  Machine m;
  placeScene(m.core());
  placeObject(m.core(), objectAt(0), {.distance = 0});  // skipped: D 0
  // 2000 list words all point back at one object with distance 0, and no terminating 0 comes among
  // them. The walk must still stop with no records and with kResult in v0.
  for (std::uint32_t a = kSecondaryObjects; a < kSecondaryObjects + 4 * 2000; a += 4) poke32(m.core(), a, objectAt(0));
  m.core().gpr[3] = 0x77;
  zolte1::actors::buildList(m.core(), kSecondaryListPass);
  EXPECT_EQ(recordCount(m.core()), 0u);
  EXPECT_EQ(m.core().gpr[2], lists::kResult);
}

TEST(ListBuild, TestsTheDrawDistanceBox) {
  struct Case {
    const char* name;
    ObjectSetup setup;
    bool drawn;
    std::uint32_t v1;
  };
  // v1 starts at 0x77 and stays there when the object is rejected before a comparison. Otherwise
  // it ends holding the value the case name gives: the depth for a drawn object. With distance
  // 0x100, the box holds depth 511 but not 512. Distance 0x001 lacks that bit and excludes depth
  // 300, while 0x101 includes it.
  const Case cases[] = {
      {"distance 0 skips everything", {.distance = 0}, false, 0x77},
      {"depth at the distance is outside", {.depth = 512, .distance = 0x100}, false, 0x77},
      {"depth one short of it is inside", {.depth = 511, .distance = 0x100}, true, 511},
      {"an object hidden last frame lacks the 512", {.depth = 300, .distance = 0x001}, false, 0x77},
      {"one seen last frame has it", {.depth = 300, .distance = 0x101}, true, 300},
      {"across below the box gives z", {.depth = 100, .across = -512, .up = -5, .distance = 0x100}, false, 20},
      {"across at the distance gives the depth difference", {.across = 4608, .up = -3}, false, 0xFFFFFFF4},
      {"too far up gives the quarter difference", {.up = 4608}, false, 4608},
      {"behind the camera by the sphere", {.depth = -160}, false, static_cast<std::uint32_t>(-160)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    placeScene(m.core());
    placeList(m.core(), kPrimaryObjects, 1, c.setup);
    m.core().gpr[3] = 0x77;
    zolte1::actors::buildList(m.core(), kPrimaryListPass);
    EXPECT_EQ(recordCount(m.core()), c.drawn ? 1u : 0u);
    EXPECT_EQ(m.core().gpr[3], c.v1);
    // Byte 81 is set to 1 only for a drawn object.
    EXPECT_EQ(peek8(m.core(), objectAt(0) + 81), c.drawn ? 1u : 0u);
  }
}

TEST(ListBuild, WritesTheDrawRecord) {
  struct Case {
    const char* name;
    const zolte1::actors::ListPass* pass;
    ObjectSetup setup;
    std::vector<std::uint32_t> words;  // words 0 to 6, then 11 to 13
  };
  // Depth 1000, across 600 (a partly visible sphere), up -20.
  const ObjectSetup partly{.depth = 1000, .across = 600, .up = -20, .scale = 7, .angle = 0x05000000, .reflection = 9};
  ObjectSetup tweened = partly;
  tweened.across = 0;
  tweened.tween = 0x40;
  // In word 0, scale 7 is the low byte, the angle's top byte 5 is the third byte, and the tween
  // 0x40 is the second. Word 3 holds a model B address only when tweened, and reflection 9 appears
  // only in the secondary record. Up -20 reads back as 0xFFFFFFEC.
  const Case cases[] = {
      {"primary, partly outside",
       &kPrimaryListPass,
       partly,
       {0x83050007, kModelA, kModelA + 36 + 16, 0, 600, 0xFFFFFFEC, 1000, 0, 0, objectAt(0)}},
      {"secondary, inside, tweened",
       &kSecondaryListPass,
       tweened,
       {0x45054007, kModelA, kModelA + 36 + 16, kModelB + 36 + 24, 0, 0xFFFFFFEC, 1000, 0, 9, objectAt(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    placeScene(m.core());
    placeList(m.core(), c.pass->objects, 1, c.setup);
    zolte1::actors::buildList(m.core(), *c.pass);
    std::vector<std::uint32_t> words = test_support::peekWords(m.core(), lists::kDrawList, 7);
    for (const std::uint32_t w : test_support::peekWords(m.core(), lists::kDrawList + 44, 3)) words.push_back(w);
    // The low half of word 11 is the rotation's RT33; the high half the LOD margin.
    words[7] &= 0xFFFF0000;
    // The high half is 5 * 256 - 1000 = 280 at depth 1000. The low half depends on the rotation
    // and is cleared before the compare.
    EXPECT_EQ(words[7], static_cast<std::uint32_t>(5 * 256 - 1000) << 16);
    words[7] = 0;
    EXPECT_EQ(words, c.words);
    // The word after the single record is 0, which ends the draw list.
    EXPECT_EQ(peek32(m.core(), lists::kDrawList + kRecordBytes), 0u);
  }
}

TEST(ListBuild, ComposesTheRotationWithTheNotedFractions) {
  for (const std::uint32_t fractions : {0u, 0x8u}) {
    SCOPED_TRACE(fractions);
    Machine m(objectAt(0), fractions);
    placeScene(m.core());
    placeList(m.core(), kPrimaryObjects, 1, {});
    m.core().gpr[3] = 0x77;
    zolte1::actors::buildList(m.core(), kPrimaryListPass);
    // Angle 0: only a noted fraction turns the object away from the camera.
    const std::vector<std::uint32_t> identity{0x1000, 0, 0x1000, 0};
    EXPECT_EQ(test_support::peekWords(m.core(), lists::kDrawList + 28, 4) == identity, fractions == 0);
    EXPECT_EQ(m.core().gpr[3] == 1000u, fractions == 0);
  }
}

TEST(ListBuild, KeepsTheGamesVisibilityInAWidenedPicture) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    Machine m;
    psx::present::GuestProjectionPlan& plan = m.game->guestPresentation().plan;
    plan.native.width = 320;
    plan.picture.width = wide ? 426 : 320;
    plan.projection.width = 320;
    plan.widenedProjection.width = wide ? 426 : 320;
    plan.projectionMargin = wide ? 53 : 0;
    m.core().renderPath = psx::present::RenderPath::kRecord;
    placeScene(m.core());
    // Beyond the 4:3 edge (3/4 of the depth plus the margins) but inside
    // the widened one.
    placeList(m.core(), kPrimaryObjects, 1, {.depth = 1000, .across = 950});
    zolte1::actors::buildList(m.core(), kPrimaryListPass);
    EXPECT_EQ(recordCount(m.core()), wide ? 1u : 0u);
    // The object's byte 81 stays 0 even when the wide picture draws it, so the game's own
    // visibility result is left as the 4:3 test gives it.
    EXPECT_EQ(peek8(m.core(), objectAt(0) + 81), 0u);
  }
}

TEST(ListBuild, CollectsNearShadowCasters) {
  Machine m;
  placeScene(m.core());
  // Near and casting, but above the view: listed, not drawn.
  placeList(m.core(), kPrimaryObjects, 1, {.depth = 1000, .up = 600, .castsShadow = true});
  zolte1::actors::buildList(m.core(), kPrimaryListPass);
  EXPECT_EQ(recordCount(m.core()), 0u);
  EXPECT_EQ(peek32(m.core(), near_list::kCursorWord), near_list::kStart + 8);
  // Each near-list entry is two words: the object and 0x21.
  EXPECT_EQ(test_support::peekWords(m.core(), near_list::kStart, 2),
            (std::vector<std::uint32_t>{objectAt(0), 0x21}));

  // The secondary pass appends; objects at depth 4608 or without the
  // shadow word's sign are not listed.
  placeObject(m.core(), objectAt(1), {.depth = 4608, .castsShadow = true});
  // Depth 4608 is too far, and an object without the shadow sign is skipped. Only object 3 is
  // appended after the primary pass's entry.
  placeObject(m.core(), objectAt(2), {.depth = 100});
  placeObject(m.core(), objectAt(3), {.depth = 100, .castsShadow = true});
  const std::uint32_t secondary[] = {objectAt(1), objectAt(2), objectAt(3), 0};
  test_support::pokeWords(m.core(), kSecondaryObjects, secondary);
  zolte1::actors::buildList(m.core(), kSecondaryListPass);
  EXPECT_EQ(peek32(m.core(), near_list::kCursorWord), near_list::kStart + 16);
  EXPECT_EQ(peek32(m.core(), near_list::kStart + 8), objectAt(3));
}

TEST(ListBuild, StopsTheNearListAtItsRoom) {
  Machine m;
  placeScene(m.core());
  poke32(m.core(), near_list::kEnd, 0x5A5A5A5A);
  placeList(m.core(), kSecondaryObjects, 70, {.depth = 1000, .up = 600, .castsShadow = true});
  zolte1::actors::buildList(m.core(), kSecondaryListPass);
  // The cursor stops at kEnd and the marker word there is untouched, so object 63 is the last
  // entry that fits.
  EXPECT_EQ(peek32(m.core(), near_list::kCursorWord), near_list::kEnd);
  EXPECT_EQ(peek32(m.core(), near_list::kEnd), 0x5A5A5A5Au);
  EXPECT_EQ(peek32(m.core(), near_list::kEnd - 8), objectAt(63));

  // A cursor the guest left outside the list takes no entry.
  const psx::present::EmitMemory emit{m.core()};
  // A cursor outside the near list comes back unchanged. One at kStart advances by one 8-byte
  // entry.
  EXPECT_EQ(near_list::append(emit, 0x80100000, objectAt(0), 1), 0x80100000u);
  EXPECT_EQ(near_list::append(emit, near_list::kStart, objectAt(0), 1), near_list::kStart + 8);
}

// Places the guest list routines (their empty-list behaviour) so that the
// overrides have a code image to be installed in.
void placeRoutines(Core& core) {
  std::string error;
  const auto entry =
      test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_list_guest.exe", "list_guest", error);
  ASSERT_TRUE(entry) << error;
  // The program must start at the primary pass's address, because the overrides are installed at
  // kPrimaryListPass.pc.
  ASSERT_EQ(*entry, kPrimaryListPass.pc);
}

TEST(ListBuild, KeepsTheRoutinesContractOnAnEmptyList) {
  for (const auto* pass : {&kPrimaryListPass, &kSecondaryListPass}) {
    SCOPED_TRACE(pass->name);
    Machine m;
    placeRoutines(m.core());
    zolte1::actors::registerListOverrides(m.core());
    placeScene(m.core());
    poke32(m.core(), pass->objects, 0);
    poke32(m.core(), lists::kDrawList, 0x12345678);
    // The primary pass resets the near-list cursor to kStart, while the secondary pass keeps the
    // preset kStart + 24. An empty list clears the draw list's first word, leaves kResult in v0
    // and keeps v1 at its seeded value.
    poke32(m.core(), near_list::kCursorWord, near_list::kStart + 24);
    const auto report = test_support::checkNativeContract(m.core(), {.address = pass->pc});
    EXPECT_EQ(report.faults, "");
    EXPECT_EQ(report.v0, lists::kResult);
    EXPECT_EQ(report.v1, test_support::seededRegister(3));
    EXPECT_EQ(peek32(m.core(), lists::kDrawList), 0u);
    EXPECT_EQ(peek32(m.core(), near_list::kCursorWord),
              pass == &kPrimaryListPass ? near_list::kStart : near_list::kStart + 24);
  }
}

}  // namespace
