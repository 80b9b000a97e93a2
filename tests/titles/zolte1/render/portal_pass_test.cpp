/*
 * Checks the far portal pass, the outline neighbour walk and the override that replaces the game's
 * portal routine. Far-pass tests prime a Machine with placeWorld and placePortals, then run
 * drawFar on a fresh Portals bound to the Machine's core, emitter and fixed screen bounds, and
 * compare the returned Approach and the guest words it leaves behind. Override tests load a guest
 * program whose entry must be the sky routine and register the portal override. They then call the
 * routine natively and check its depth-test mark, the arguments it hands the sky routine and its
 * calling contract.
 */
#include "titles/zolte1/render/portal_pass.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "game/render/presented_view.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/depth_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "tests/titles/zolte1/render/portal_scene.h"
#include "tests/titles/zolte1/render/sky_scene.h"
#include "titles/zolte1/render/portal_words.h"

namespace {

using emitter_test::Machine;
using namespace sky_test;
using portal_test::facingPortal;
using portal_test::kBaseColour;
using portal_test::kWorldRecords;
using portal_test::placePortals;
using portal_test::placeWorld;
using portal_test::PortalRecord;
using portal_test::WorldPoint;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using zolte1::portals::Approach;
using zolte1::portals::Portals;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kSwitches = 0x800771C8;
constexpr std::uint32_t kFarFade = 0x8007591C;
constexpr std::uint32_t kSquareRoots = 0x80074B84;
constexpr std::uint32_t kOutline = 0x80078DD8;
constexpr std::uint32_t kDepthWord = 0x80075934;
constexpr std::uint32_t kSkySubset = 0x80076E24;
constexpr std::uint32_t kSkySubsetCount = 0x800785B4;
constexpr std::uint32_t kProbe = 0x80100000;
// Every Portals built here gets these same screen bounds.
const zolte::guest_terrain::ScreenBounds kBounds{0, 512, 0x00010000, 0x01000000};

// A new Portals for each call, so no state carries between draws.
std::optional<Approach> drawFar(Machine& m, std::uint32_t index = 0) {
  Portals portals(m.core, m.emit, kBounds);
  return portals.drawFar(index);
}

TEST(Portals, DescribesTheApproachOfAPortal) {
  Machine m;
  placeWorld(m.core);
  // facingPortal(1024) gives points (1024, 0, 0), (1024, -64, 0) and (1024, 0, -64).
  placePortals(m.core, {facingPortal(1024)});
  const std::optional<Approach> approach = drawFar(m);
  ASSERT_TRUE(approach);
  // The centroid's -64 / 3 is truncated toward zero, as the console divides.
  const Approach expected{.record = kWorldRecords,
                          .distance = 1024,
                          .colour = kBaseColour,
                          .side = -1024,
                          .centroid = {1024, static_cast<std::uint32_t>(-21), static_cast<std::uint32_t>(-21)},
                          .meanX = 261,
                          .meanY = 133};
  // The means come from the projected points: (256 + 272 + 256) / 3 truncates to 261 and (128 +
  // 128 + 144) / 3 to 133.
  EXPECT_EQ(*approach, expected);
  // Each outline entry is three words: screen x, screen y and depth.
  EXPECT_EQ(peekWords(m.core, kOutline, 9), (Words{256, 128, 1024, 272, 128, 1024, 256, 144, 1024}));
  // The depth word is the mean depth shifted right by 7, here 8.
  EXPECT_EQ(peek32(m.core, kDepthWord), 1024u >> 7);
}

TEST(Portals, DrawsOnlyPortalsWhoseSwitchIsOn) {
  struct Case {
    std::int32_t switchIndex;
    std::uint8_t switchByte;
    bool drawn;
  };
  // Negative switch indexes draw unconditionally; index 3 draws only when its switch byte is
  // nonzero.
  const Case cases[] = {{-1, 0, true}, {3, 0, false}, {3, 1, true}, {-2, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("switch {} byte {}", c.switchIndex, c.switchByte));
    Machine m;
    placeWorld(m.core);
    PortalRecord portal = facingPortal(1024);
    portal.switchIndex = c.switchIndex;
    placePortals(m.core, {portal});
    // The switch bytes are read one byte per index from kSwitches.
    poke8(m.core, kSwitches + 3, c.switchByte);
    EXPECT_EQ(drawFar(m).has_value(), c.drawn);
  }
}

TEST(Portals, SkipsPortalsWithoutPointsOrWithMoreThanTheTableHolds) {
  struct Case {
    std::int32_t points;
    bool drawn;
  };
  // Fewer than three points make an outline too thin to draw anyway.
  const Case cases[] = {{0, false}, {-1, false}, {3, true}, {16, true}, {17, false}};
  test_support::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} points", c.points));
    Machine m;
    placeWorld(m.core);
    PortalRecord portal = facingPortal(1024);
    // With these fourteen extra points the record holds 17, so each point count in the cases has
    // points to read.
    for (std::int32_t j = 3; j < 17; ++j) portal.points.push_back({1024, -4 * j, -4 * j});
    portal.pointCount = c.points;
    placePortals(m.core, {portal});
    // The outline table holds sixteen points; what follows it is not its.
    poke32(m.core, kOutline + 12 * 16, 0xDEAD);
    EXPECT_EQ(drawFar(m).has_value(), c.drawn);
    EXPECT_EQ(peek32(m.core, kOutline + 12 * 16), 0xDEADu);
  }
  // Reported once, on the pass's channel.
  std::vector<std::string> reports;
  for (const std::string& body : log.bodies()) {
    if (body.starts_with("[zolte1-portals")) reports.push_back(body);
  }
  ASSERT_EQ(reports.size(), 1u);
  // Only the first skip, the one with 0 points, is reported, although -1 and 17 are skipped too.
  EXPECT_EQ(reports[0], "[zolte1-portals:error] portal 0x80102000 has 0 points; it is skipped (reported once)");
}

TEST(Portals, MeasuresTheDistanceToTheFirstPoint) {
  struct Case {
    WorldPoint camera;
    std::uint32_t distance;
    std::uint32_t depth;  // the first outline point's, scaled back by the vertex shift
  };
  const Case cases[] = {
      {{1024, 0, 0}, 0, 0},                   // the camera at point 0
      {{0, 0, 0}, 1024, 1024},                // no scaling, no vertex shift
      {{-31744, 0, 0}, 32768, 32768},         // differences scaled by 2^7; vertex shift 2
      {{-1024, -2048, 0}, 2896, 2048},        // a root the table rounds
      {{INT32_MIN + 1024, 0, 0}, 0, 0},       // a difference of -2^31, scaled to what IR1 keeps: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("camera {} {} {}", c.camera.x, c.camera.y, c.camera.z));
    Machine m;
    placeWorld(m.core);
    const std::uint32_t camera[] = {static_cast<std::uint32_t>(c.camera.x), static_cast<std::uint32_t>(c.camera.y),
                                    static_cast<std::uint32_t>(c.camera.z)};
    // These three words hold the camera position that the distances are measured from.
    test_support::pokeWords(m.core, 0x80076DF8, camera);
    PortalRecord portal = facingPortal(1024);
    // Wide enough to be drawn from the farthest camera.
    portal.points[1].y = -2048;
    portal.points[2].z = -2048;
    placePortals(m.core, {portal});
    const std::optional<Approach> approach = drawFar(m);
    ASSERT_TRUE(approach);
    // The fourth case differs by (2048, 2048, 0), whose length 2896.3 comes out of the table as
    // 2896.
    EXPECT_EQ(approach->distance, c.distance);
    EXPECT_EQ(peek32(m.core, kOutline + 8), c.depth);
  }
}

TEST(Portals, FadesFarPortalsIntoTheSkyPastTheFadeDistance) {
  constexpr std::uint32_t kUnwritten = 0xDEADBEEF;
  struct Case {
    std::uint32_t distance;
    bool fadeSwitch;
    std::uint32_t colour;
    // The fill's blend toward the approach colour, kUnwritten when the fill
    // takes either colour unblended.
    std::uint32_t blendFactor = kUnwritten;
  };
  // The level's sky is black: the fade takes (0x8000 - distance) / 4 of
  // the portal's colour.
  const Case cases[] = {{0x3000, true, kBaseColour},
                        {0x3001, true, kBaseColour, 1},
                        {0x4000, true, kBaseColour},
                        {0x4001, true, 0x00FEFEFE},
                        {0x4001, false, kBaseColour},
                        {0x7FFF, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("distance {:#x} switch {}", c.distance, c.fadeSwitch));
    Machine m;
    placeWorld(m.core);
    // The same root everywhere: at 5000 units the distance is the entry.
    for (std::uint32_t i = 0; i < 192; ++i) poke16(m.core, kSquareRoots + 2 * i, static_cast<std::uint16_t>(c.distance));
    // With the fade switch off, a distance past 0x4000 keeps the base colour.
    poke32(m.core, kFarFade, c.fadeSwitch ? 1 : 0);
    poke32(m.core, zolte1::sky::kLevelSky + 16, 0);
    placePortals(m.core, {facingPortal(5000)});
    // The marker shows whether the blend factor word was written.
    poke32(m.core, zolte1::portals::kBlendFactor, kUnwritten);
    const std::optional<Approach> approach = drawFar(m);
    ASSERT_TRUE(approach);
    EXPECT_EQ(approach->distance, c.distance);
    EXPECT_EQ(approach->colour, c.colour);
    EXPECT_EQ(peek32(m.core, zolte1::portals::kBlendFactor), c.blendFactor);
  }
}

TEST(Portals, BinsThePortalByItsMeanDepth) {
  struct Case {
    std::int32_t depth;
    std::uint32_t bin;
  };
  // Below 256 the bin is depth >> 7; from 256 on it is 64 higher, so 256 gives 320 and 1983 gives
  // 2047.
  const Case cases[] = {{255 * 128, 255}, {256 * 128, 320}, {1982 * 128, 2046}, {1983 * 128, 2047}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("depth {}", c.depth));
    Machine m;
    placeWorld(m.core);
    placePortals(m.core, {facingPortal(c.depth)});
    ASSERT_TRUE(drawFar(m));
    EXPECT_EQ(peek32(m.core, kDepthWord), c.bin);
  }
}

TEST(Portals, NeighbourWalksTheOutlineByTheSide) {
  struct Case {
    std::uint32_t i;
    std::int32_t side;
    std::uint32_t next;
  };
  // A positive side steps forward and zero or negative steps back, always by one and wrapping
  // modulo the count: 4 goes to 0 and 0 goes to 4.
  const Case cases[] = {{0, 1, 1}, {4, 1, 0}, {0, 0, 4}, {0, -5, 4}, {3, -1, 2}};
  for (const Case& c : cases) EXPECT_EQ(Portals::neighbour(c.i, 5, c.side), c.next) << c.i << " " << c.side;
}

// The ASSERTs end only this helper, so a caller goes on after a failed load.
void placeProgram(Core& core, const char* program) {
  std::string error;
  const auto entry =
      test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/" + program + ".exe", program, error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, zolte1::sky::kSkyRoutine);
}

TEST(PortalOverride, AddsItsDepthTestMarkUnlessOneIsThere) {
  for (const bool marked : {false, true}) {
    Machine m;
    placeProgram(m.core, "zolte1_portal_guest");
    auto& marks = m.core.depthTest().marks;
    // This mark sits at the portal routine before registration, so registering must keep it.
    if (marked) marks.push_back({.pc = zolte1::portals::kPortalRoutine, .kind = 3, .value = 2.0f, .reserved = 0});
    zolte1::portals::registerOverrides(m.core);
    // Registration never adds a second mark for the same routine: a fresh one has kind 0 and value
    // 32, and an existing one keeps kind 3 and value 2.
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].pc, zolte1::portals::kPortalRoutine);
    EXPECT_EQ(marks[0].kind, marked ? 3u : 0u);
    EXPECT_EQ(marks[0].value, marked ? 2.0f : 32.0f);
  }
}

TEST(PortalOverride, CallsTheSkyRoutineForTheLevelsSkyLast) {
  struct Case {
    std::int32_t subset;
    std::int32_t count;
    std::uint32_t a0;
  };
  // A subset below the count passes through as a0, even when negative; one at or past the count
  // becomes -1.
  const Case cases[] = {{2, 5, 2}, {5, 5, 0xFFFFFFFF}, {6, 5, 0xFFFFFFFF}, {-3, 5, static_cast<std::uint32_t>(-3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("subset {} of {}", c.subset, c.count));
    Machine m;
    placeWorld(m.core);
    placeProgram(m.core, "zolte1_sky_probe_guest");
    placePortals(m.core, {});
    poke32(m.core, kSkySubset, static_cast<std::uint32_t>(c.subset));
    poke32(m.core, kSkySubsetCount, static_cast<std::uint32_t>(c.count));
    const auto call = test_support::callNative(m.core, zolte1::portals::kPortalRoutine, zolte1::portals::drawPortals);
    ASSERT_TRUE(call.result.returned());
    // The probe program stores what it was called with at kProbe, a0 first, followed by three
    // fixed words.
    EXPECT_EQ(peekWords(m.core, kProbe, 4), (Words{c.a0, 0x80076DE4, 0x80076DD0, 0x80051FB8}));
    EXPECT_EQ(call.v0, 0x5111u);
    EXPECT_EQ(call.v1, 0x5222u);
    // The probe's v0 and v1 reach the caller, and the return address is restored to the harness's.
    EXPECT_EQ(m.core.gpr[31], test_support::kCallReturn);
  }
}

TEST(PortalOverride, KeepsTheRoutinesContractWithoutPortals) {
  Machine m;
  placeWorld(m.core);
  placeProgram(m.core, "zolte1_portal_guest");
  zolte1::sky::registerOverrides(m.core);
  zolte1::portals::registerOverrides(m.core);
  // The level's sky is placed empty, and no portals exist, so the routine does no drawing of its
  // own.
  placeSky(m.core, zolte1::sky::kLevelSky, 0x80101000, {});
  placePortals(m.core, {});
  poke32(m.core, kSkySubset, 1);
  poke32(m.core, kSkySubsetCount, 1);
  const std::uint32_t callees[] = {zolte1::sky::kSkyRoutine};
  const auto report = test_support::checkNativeContract(
      m.core, {.address = zolte1::portals::kPortalRoutine, .callees = callees});
  EXPECT_EQ(report.faults, "");
  // The single native call is the sky routine, made with the same return address the probe
  // records.
  ASSERT_EQ(report.nativeCalls.size(), 1u);
  EXPECT_EQ(report.nativeCalls[0].ra, 0x80051FB8u);
}

}  // namespace
