/*
 * Tests the overlay-pair link, the text wrapper and the letterbox wrapper against the guest
 * routines. The link must append a packet to the overlay bin exactly as the game would, leave the
 * registers it clobbers as the game leaves them, and mark the packet as interface unless its
 * caller is a whole-screen return. Text and letterbox overrides wrap guest routines installed at
 * addresses read from the program's table. After the game's code runs, the tests read back what
 * they recorded in the packet layers or the vertex places.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "game/core/session.h"
#include "game/render/hud/overlay_pair.h"
#include "game/render/hud/screen_overlays.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/game/render/hud/guest/hud_guest.h"
#include "tests/game/render/hud/hud_machine.h"
#include "tests/support/native_harness.h"

namespace {

using hud_test::Machine;
using test_support::peek32;
using test_support::poke32;
using Offsets = std::vector<std::uint32_t>;

constexpr std::uint32_t kPair = 0x80110000;
constexpr std::uint32_t kPacket = 0x80120000;
constexpr std::uint32_t kLinkSite = 0x80028100;
// The harness's own return address is listed, so a link called from the harness counts as a
// whole-screen caller.
constexpr std::array<std::uint32_t, 1> kCallerIsWholeScreen = {test_support::kCallReturn};

const zolte::overlay_pair::Facts kFacts{
    .site = kLinkSite, .name = "test-overlay-link", .overlayBin = HUD_OVERLAY_BIN_WORD,
    .primitiveCursor = HUD_CURSOR_WORD};
const zolte::overlay_pair::Facts kWholeScreenFacts{
    .site = kLinkSite, .name = "test-overlay-link", .overlayBin = HUD_OVERLAY_BIN_WORD,
    .wholeScreenReturns = kCallerIsWholeScreen, .primitiveCursor = HUD_CURSOR_WORD};

void linkOverride(Core& core) { zolte::overlay_pair::link(core, kFacts); }
void wholeScreenLinkOverride(Core& core) { zolte::overlay_pair::link(core, kWholeScreenFacts); }

zolte::PacketLayers& layers(Machine& m) { return zolte::session(m.core).packetLayers; }

// An empty bin gets kPacket as both its last and first primitive, with at 0 and a0 = kPacket. A
// bin holding 0x80130000 keeps it first and relinks it to 0x120000, leaving at = 0x80130000 and a0
// = kPacket >> 16. In both cases v1 is the pair.
TEST(OverlayPair, LinkAppendsToTheBinAndLeavesTheGamesRegisters) {
  struct Case {
    const char* name;
    std::uint32_t last;  // the bin's last primitive before, 0 for an empty bin
    std::uint32_t firstAfter;
    std::uint32_t at;
    std::uint32_t a0;
  };
  const Case cases[] = {
      {"empty bin", 0, kPacket, 0, kPacket},
      {"bin holding one", 0x80130000, 0x80130000, 0x80130000, kPacket >> 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    poke32(m.core, HUD_OVERLAY_BIN_WORD, kPair);
    poke32(m.core, kPair, c.last);
    poke32(m.core, kPair + 4, c.last);
    // The previous last primitive has length byte 5 and an end link, so a relink shows whether the
    // length survives.
    poke32(m.core, 0x80130000, 0x05FFFFFF);
    const auto call = test_support::callNative(m.core, kLinkSite, &linkOverride, std::array{kPacket});
    EXPECT_TRUE(call.result.returned());
    EXPECT_EQ(peek32(m.core, kPair), kPacket);
    EXPECT_EQ(peek32(m.core, kPair + 4), c.firstAfter);
    EXPECT_EQ(call.v1, kPair);
    EXPECT_EQ(m.core.gpr[1], c.at);
    EXPECT_EQ(m.core.gpr[4], c.a0);
    EXPECT_EQ(peek32(m.core, 0x80130000), c.last != 0 ? 0x05120000u : 0x05FFFFFFu) << "the link keeps the length";
  }
}

// The same link marks the packet as interface only when its return address is not among the
// whole-screen returns.
TEST(OverlayPair, WholeScreenCallersAreNotInterface) {
  struct Case {
    const char* name;
    psx::cpu::NativeFunction override;
    bool ui;
  };
  const Case cases[] = {{"interface", &linkOverride, true}, {"whole-screen caller", &wholeScreenLinkOverride, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.crop();
    poke32(m.core, HUD_OVERLAY_BIN_WORD, kPair);
    test_support::callNative(m.core, kLinkSite, c.override, std::array{kPacket});
    layers(m).flattened(false);
    EXPECT_EQ(layers(m).uiPacket(kPacket, 0), c.ui);
  }
}

// For 0, 1 and 3 primitives, every primitive the text routine appends is recorded both as
// interface and as glyph font 0.
TEST(OverlayPair, TextRecordsWhatItsRoutineAppended) {
  for (const std::uint32_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(fmt::format("{} primitives", count));
    Machine m;
    m.crop();
    const std::uint32_t text = m.routine(HUD_ROUTINE_TEXT);
    // The install takes captureless lambdas, so the facts they read must live in a static rather
    // than a capture.
    static zolte::overlay_pair::Facts facts;
    facts = kFacts;
    facts.text[0] = {text, "test-text"};
    zolte::overlay_pair::installText(m.core, facts.text[0], [](Core& core) {
      zolte::overlay_pair::layText(core, facts, facts.text[0].site);
    });
    // text[1] keeps its default site, and an installation there must never be invoked during the
    // call.
    zolte::overlay_pair::installText(m.core, facts.text[1], [](Core&) { FAIL() << "a text layout of site 0"; });
    poke32(m.core, HUD_OVERLAY_BIN_WORD, kPair);
    poke32(m.core, kPair, 0x80130000);  // the bin already holds one
    poke32(m.core, 0x80130000, 0x05FFFFFF);
    poke32(m.core, HUD_CURSOR_WORD, kPacket);
    // A stale primitive where the next one goes, linking to the bin's last.
    poke32(m.core, kPacket, 0x03130000);
    const auto call = test_support::callGuest(m.core, text, std::array{count});
    ASSERT_TRUE(call.result.returned());
    EXPECT_EQ(peek32(m.core, HUD_CURSOR_WORD), kPacket + 16 * count) << "the game's routine ran";
    layers(m).flattened(false);
    Offsets appended;
    // The recorded offsets are the packet addresses masked to 0x1FFFFC, so 0x80120000 becomes
    // 0x120000, 0x120010 and so on.
    for (std::uint32_t i = 0; i < count; ++i) appended.push_back((kPacket & 0x1FFFFC) + 16 * i);
    EXPECT_EQ(layers(m).ui().sealed, appended);
    EXPECT_EQ(layers(m).glyphs(0).sealed, appended);
  }
}

// Edges are placed only in an in-between, for a title that interpolates, when the height changes
// and the new one is nonzero. From 8 to 16 at t 0.25 the height is 8 + 0.25 * 8 = 10, so the top
// edge is at y 22 and the bottom edge at 240 - 22 = 218.
TEST(Letterbox, PlacesTheBarEdgesOnlyWhileBlendingAChange) {
  struct Case {
    const char* name;
    std::uint8_t interpolates;
    std::optional<float> t;
    std::uint32_t before;
    std::uint32_t after;
    std::optional<float> top;  // the placed y of the top bar's edge, none when nothing is placed
  };
  const Case cases[] = {
      {"blended", 1, 0.25f, 8, 16, 12 + 10.0f},
      {"closing", 1, 0.5f, 16, 8, 12 + 12.0f},
      {"outside an in-between", 1, std::nullopt, 8, 16, std::nullopt},
      {"a title that does not blend", 0, 0.25f, 8, 16, std::nullopt},
      {"unchanged height", 1, 0.25f, 16, 16, std::nullopt},
      {"bars gone", 1, 0.25f, 8, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.core.vertexPlaces().track(true);
    m.runtime.replay.t = c.t;
    const std::uint32_t site = m.routine(HUD_ROUTINE_LETTERBOX);
    static zolte::screen_overlays::LetterboxFacts facts;
    // The fields are the site, name, bar-height word, cursor word, top base 12, bottom base 228
    // and whether the title interpolates.
    facts = {site, "test-letterbox", HUD_BAR_HEIGHT, HUD_CURSOR_WORD, 12, 228, c.interpolates};
    zolte::screen_overlays::installLetterbox(m.core, facts, [](Core& core) {
      zolte::screen_overlays::drawLetterbox(core, facts);
    });
    poke32(m.core, HUD_CURSOR_WORD, kPacket);
    poke32(m.core, HUD_BAR_HEIGHT, c.before);
    poke32(m.core, HUD_NEXT_BAR_HEIGHT, c.after);
    ASSERT_TRUE(test_support::callGuest(m.core, site).result.returned());
    EXPECT_EQ(peek32(m.core, HUD_BAR_HEIGHT), c.after) << "the game's routine ran";
    const std::uint32_t topWord = ((12 + c.after) << 16) | 320;
    // The packet words keep the whole-line heights; only the placed positions carry the blend.
    EXPECT_EQ(peek32(m.core, kPacket + 20), topWord) << "the guest keeps whole lines";
    const struct {
      std::uint32_t offset;
      std::uint32_t x;
      bool top;
    } edges[] = {{16, 0, true}, {20, 320, true}, {40, 0, false}, {44, 320, false}};
    for (const auto& edge : edges) {
      SCOPED_TRACE(fmt::format("edge at +{}", edge.offset));
      const std::uint32_t address = kPacket + edge.offset;
      const auto place = m.core.vertexPlaces().at(address, peek32(m.core, address));
      // When no top is expected, no edge may be placed.
      ASSERT_EQ(place.has_value(), c.top.has_value());
      if (!place) continue;
      EXPECT_EQ(place->x, static_cast<float>(edge.x));
      EXPECT_FLOAT_EQ(place->y, edge.top ? *c.top : 240 - *c.top);
    }
  }
}

}  // namespace
