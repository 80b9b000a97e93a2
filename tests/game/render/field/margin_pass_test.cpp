/*
 * Tests the mobile drawer's margin pass. For the widened picture, the pass keeps only its own
 * packets, copied 16 bytes apart into a given pool and chained behind the guest's primitive in bin
 * 1. It sets the cursor, the call counter, the mobile's visibility byte and the work area back to
 * their values before the pass. MarginScene loads the margin guest program, builds the drawer
 * image with marginDeferred at the deferred site, places one mobile ahead of the camera and fills
 * the work area with kFill. pass() runs one MarginPass with the scene's sectors and its remembered
 * pool bounds, which carry over from one call to the next. The last test runs the whole drawer on
 * a 4:3 picture.
 */
#include "game/render/field/margin_pass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/render/depth_bins.h"
#include "game/render/field/guest_mobile_drawer.h"
#include "game/render/terrain/margin_sectors.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "tests/game/render/field/guest/margin_guest.h"
#include "tests/game/render/field/mobile_scene.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace drawer = zolte::guest_mobile_drawer;
using namespace mobile_test;
using test_support::peek32;
using test_support::peek8;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using Packets = zolte::BootPrefixFrameDriver::MarginPackets;

constexpr std::uint32_t kModel = 0x800B0000;
constexpr std::uint32_t kMesh = 0x800B1000;
constexpr std::uint32_t kOffsets = 0x800B2000;
constexpr std::uint32_t kGenerationWord = 0x80090300;
constexpr std::uint32_t kGeneration = 0x55;
constexpr std::uint32_t kPool = 0x80100000;
constexpr std::uint32_t kPoolSize = 0x8000;
constexpr std::uint32_t kOtherPool = 0x80110000;
constexpr std::uint32_t kGuestPrimitive = kPackets;  // already in bin 1
constexpr std::uint32_t kCursor = kPackets + 0x100;
constexpr std::uint32_t kDeferredSite = 0x80012340;
constexpr std::uint32_t kDeferredMarker = 0xDEFE44EDu;
constexpr std::uint32_t kFill = 0xEEEEEEEE;

// Native routine installed at kDeferredSite. It writes a 16-byte packet at the cursor, with a
// 0xFFFFFF link and kDeferredMarker in its second word, links it into bin 1 (first bin + 8) and
// moves the cursor past it.
void marginDeferred(Core& core) {
  const psx::present::EmitMemory emit{core};
  const std::uint32_t c = core.mem_r32(kPrimitiveCursorWord);
  emit.mem_w32(c, 0x03FFFFFF);
  emit.mem_w32(c + 4, kDeferredMarker);
  zolte::depth_bins::linkIntoBin(emit, core.mem_r32(kFirstBinWord) + 8, c, c);
  emit.mem_w32(kPrimitiveCursorWord, c + 16);
}

// A mobile 1000 units ahead: in the retail view, or 1000 across, which only
// the widened picture shows.
Mobile ahead(bool inMargin) {
  return {.x = 4000, .y = inMargin ? -4000 : 0, .animation = 0x00000000, .nearScale = 0x0004};
}

struct MarginScene : Scene {
  drawer::Facts facts;
  std::unique_ptr<drawer::Image> image;
  zolte::guest_terrain::MarginSectors sectors;
  Packets remembered;

  explicit MarginScene(bool inMargin, std::uint32_t bytes = 16, bool shadowsStop = false) {
    presentWide();
    const std::uint32_t table = render_test::placeProgram(core, "game_render_field_margin_guest.exe");
    facts = {.site = render_test::routine(core, table, ROUTINE_MOBILE_DRAWER), .name = "test-mobile-drawer"};
    image = std::make_unique<drawer::Image>(drawer::Image{
        facts, kFacts, kGlobals, kGenerationWord,
        render_test::routine(core, table, shadowsStop ? ROUTINE_STOPPING : ROUTINE_SHADOWS), kDeferredSite,
        &marginDeferred});
    // The sectors' generation and the guest's generation word are both kGeneration.
    sectors.generation = kGeneration;
    poke32(core, kGenerationWord, kGeneration);
    // Knobs for the guest routines: the cursor word, the first-bin word, the packet size in bytes,
    // a zero and the work-area top word. The size is 16 unless a case makes the packets overrun
    // the pool.
    const std::uint32_t knobs[] = {kPrimitiveCursorWord, kFirstBinWord, bytes, 0, kWorkAreaTopWord};
    test_support::pokeWords(core, KNOBS, knobs);

    poke32(core, kModelTable, kModel);
    poke32(core, kModel + 52, kOffsets);
    poke32(core, kModel + 60, kMesh);
    poke8(core, kMesh, 1);
    poke8(core, kMesh + 2, 2);
    poke8(core, kMesh + 7, 8);
    poke32(core, kMesh + 36, 0x04000100);
    placeMobile(core, 0, ahead(inMargin));

    // Filling the work area lets expectRolledBack find any word the pass leaves changed.
    for (std::uint32_t a = kLists.work; a < kWorkAreaTop; a += 4) poke32(core, a, kFill);
    poke32(core, kPrimitiveCursorWord, kCursor);
    // Bin 1's head and tail both point at the guest's one primitive, whose 0xFFFFFF link ends the
    // chain binOne walks.
    poke32(core, kGuestPrimitive, 0x03FFFFFF);
    poke32(core, kBins + 8, kGuestPrimitive);
    poke32(core, kBins + 12, kGuestPrimitive);
  }

  void pass(bool chained, zolte::DrawSection::Pool pool = {kPool, kPoolSize}) {
    // A fresh MarginPass is built per call but shares remembered, so a chained pass sees where the
    // previous pass's packets end.
    drawer::MarginPass(core, *image, chained, sectors, remembered, pool).draw();
  }

  // The markers of the packets chained behind the guest's primitive in bin 1.
  std::vector<std::uint32_t> binOne() {
    std::vector<std::uint32_t> markers;
    std::uint32_t node = kGuestPrimitive;
    const std::uint32_t last = peek32(core, kBins + 8);
    // Follows 24-bit links, adding the 0x80000000 bits back, until it reaches the bin's tail or a
    // 0xFFFFFF link. The cap of eight stops the walk on a looped chain.
    while (node != last && markers.size() < 8) {
      const std::uint32_t link = peek32(core, node) & 0xFFFFFF;
      if (link == 0xFFFFFF) break;
      node = link | 0x80000000u;
      markers.push_back(peek32(core, node + 4));
    }
    return markers;
  }

  // What only the pass's own packets and links may change.
  void expectRolledBack() {
    EXPECT_EQ(peek32(core, kPrimitiveCursorWord), kCursor);
    EXPECT_EQ(peek32(core, KNOBS + 4 * KNOB_CALLS), 0u) << "the stand-ins' counter";
    EXPECT_EQ(peek8(core, record(0) + 77), 0u) << "the mobile's visibility byte";
    for (std::uint32_t a = kLists.work; a < kWorkAreaTop; a += 4) {
      if (peek32(core, a) != kFill) {
        ADD_FAILURE() << "work area word 0x" << std::hex << a << " kept";
        break;
      }
    }
  }
};

TEST(MobileMarginPass, KeepsOnlyItsPacketsAndTheirLinks) {
  struct Case {
    std::string name;
    bool inMargin;
    bool chained;
    std::vector<std::uint32_t> markers;
  };
  // Only a field pass over a margin mobile keeps the drawer's own packet ahead of the other two. A
  // chained pass keeps the drawer's packet alone.
  const Case cases[] = {
      {"field pass, a margin mobile", true, false, {MARKER_DRAWER, kDeferredMarker, MARKER_SHADOWS}},
      {"field pass, a retail mobile", false, false, {kDeferredMarker, MARKER_SHADOWS}},
      {"chained pass, a margin mobile", true, true, {MARKER_DRAWER}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarginScene s(c.inMargin);
    s.pass(c.chained);
    EXPECT_EQ(s.binOne(), c.markers);
    // Kept packets sit 16 bytes apart from the pool start, so end is kPool + 16 per marker, for
    // example kPool + 48 for three.
    const auto end = kPool + 16 * static_cast<std::uint32_t>(c.markers.size());
    EXPECT_EQ(peek32(s.core, kBins + 8), end - 16) << "bin 1 ends at the last packet";
    for (std::uint32_t i = 0; i < c.markers.size(); ++i) EXPECT_EQ(peek32(s.core, kPool + 16 * i + 4), c.markers[i]);
    EXPECT_EQ(s.remembered.poolStart, kPool);
    EXPECT_EQ(s.remembered.end, end);
    s.expectRolledBack();
  }
}

TEST(MobileMarginPass, ChainedPassAppendsOnlyInTheSamePool) {
  MarginScene s(true);
  s.pass(false);
  s.pass(true);
  // The field pass filled kPool to kPool + 48, so the chained pass's one packet lands at kPool +
  // 48 and end becomes kPool + 64.
  EXPECT_EQ(peek32(s.core, kPool + 52), static_cast<std::uint32_t>(MARKER_DRAWER)) << "after the field pass's three";
  EXPECT_EQ(s.remembered.end, kPool + 64);

  // A chained pass given a different pool starts again at that pool's start.
  s.pass(true, {kOtherPool, kPoolSize});
  EXPECT_EQ(peek32(s.core, kOtherPool + 4), static_cast<std::uint32_t>(MARKER_DRAWER));
  EXPECT_EQ(s.remembered.poolStart, kOtherPool);
  EXPECT_EQ(s.remembered.end, kOtherPool + 16);
}

// The widening is optional: a pass that cannot finish in its pool leaves
// the frame as the game drew it.
TEST(MobileMarginPass, DropsAPassThatOverrunsThePoolOrStops) {
  struct Case {
    std::string name;
    std::uint32_t bytes;
    bool shadowsStop;
  };
  const Case cases[] = {
      {"packets past the pool's limit", 0x2800, false},
      {"a routine that reaches a device", 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarginScene s(true, c.bytes, c.shadowsStop);
    s.pass(false);
    EXPECT_EQ(s.binOne(), std::vector<std::uint32_t>{});
    // A dropped pass restores the guest primitive's 0xFFFFFF link, writes nothing to the pool and
    // sets end back to the pool start.
    EXPECT_EQ(peek32(s.core, kGuestPrimitive), 0x03FFFFFFu) << "the guest primitive's link";
    EXPECT_EQ(peek32(s.core, kPool + 4), 0u);
    EXPECT_EQ(s.remembered.poolStart, kPool);
    EXPECT_EQ(s.remembered.end, kPool);
    s.expectRolledBack();
  }
}

}  // namespace

namespace {

// callNative's routine takes only the core, so the image comes through this pointer, set before
// each call.
const drawer::Image* drawn = nullptr;

void drawMobiles(Core& core) { drawer::draw(core, *drawn); }

// A 4:3 picture has no margins: the override is the game's drawer alone,
// kept as drawn, and never asks for a boot-prefix driver (this machine has
// none).
TEST(MobileDrawer, FourByThreePictureRunsTheGameDrawerAlone) {
  MarginScene s(true);
  psx::present::GuestProjectionPlan& plan = s.game.guestPresentation().plan;
  plan.picture.width = 320;
  plan.widenedProjection.width = 320;
  // Zeroing the word at the second draw entry ends the draw list after one entry.
  poke32(s.core, kLists.draw + zolte::guest_mobile::kDrawEntryBytes, 0);
  drawn = s.image.get();
  const auto call = test_support::callNative(s.core, s.facts.site, &drawMobiles);
  EXPECT_TRUE(call.result.returned());
  // The drawer's 16-byte packet stays where the game wrote it, at kCursor, and is the only packet
  // chained into bin 1.
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kCursor + 16);
  EXPECT_EQ(peek32(s.core, kCursor + 4), static_cast<std::uint32_t>(MARKER_DRAWER));
  EXPECT_EQ(s.binOne(), std::vector<std::uint32_t>{MARKER_DRAWER});
}

}  // namespace
