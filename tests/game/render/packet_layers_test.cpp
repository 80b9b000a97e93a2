/*
 * Tests PacketLayers, which sorts the primitives a frame links into a UI layer and glyph layers,
 * and also WholeFrameUi. Primitives arrive one at a time through linked and linkedGlyph, or as
 * chains walked in guest RAM through linkedChain and linkedGlyphs. Nothing is answered until
 * flattened seals the frame, and a flatten with no new links seals nothing. UI is collected only
 * while the presentation plan has a crop band, and addresses are kept as 24-bit offsets, so the
 * 0x00, 0x80 and 0xA0 forms of one word all match. A chain that never reaches its last node is
 * dropped, with a single warning.
 */
#include "game/render/packet_layers.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "game/render/whole_frame_ui.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
using test_support::poke32;
using Offsets = std::vector<std::uint32_t>;

// A crop band of {3, 4} turns UI collection on; the default band turns it off.
void crop(Machine& m, bool on) {
  m.game.guestPresentation().plan.band = on ? psx::present::CropBand{3, 4} : psx::present::CropBand{};
}

// A chain of primitives at the addresses, each linking to the next; the
// last links to `end`.
void chain(Core& core, std::initializer_list<std::uint32_t> nodes, std::uint32_t end = 0xFFFFFF) {
  const std::vector<std::uint32_t> list(nodes);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each node's header has 0x04 in its top byte and the low 24 bits of the next address, which
    // the chain walk follows. The last node links to end.
    poke32(core, list[i], 0x04000000 | ((i + 1 < list.size() ? list[i + 1] : end) & 0xFFFFFF));
  }
}

TEST(PacketLayers, CollectsUiOnlyWhileThePictureCrops) {
  Machine m;
  zolte::PacketLayers layers;
  const psx::present::EmitMemory emit{m.core};
  chain(m.core, {0x80100000, 0x80100040});
  layers.linked(m.core, 0x80100080);
  layers.linkedChain(m.core, emit, 0x80100000, 0x80100040);
  // Without a crop band the flatten seals no UI, whatever was linked.
  layers.flattened(false);
  EXPECT_FALSE(layers.uiPacket(0x80100080, 3));
  EXPECT_FALSE(layers.uiPacket(0x80100000, 3));

  crop(m, true);
  layers.linked(m.core, 0x80100080);
  // The chain start is given in the 0x00 segment and still matches the 0x80 nodes.
  layers.linkedChain(m.core, emit, 0x00100000, 0x80100040);
  EXPECT_FALSE(layers.uiPacket(0x80100080, 3)) << "not before the flatten";
  layers.flattened(false);
  // Sealed offsets are low 24 bits in ascending order, taken from both the chain and the single
  // link.
  EXPECT_EQ(layers.ui().sealed, (Offsets{0x100000, 0x100040, 0x100080}));
  for (const std::uint32_t address : {0x80100080u, 0x00100080u, 0xA0100080u, 0x80100000u}) {
    EXPECT_TRUE(layers.uiPacket(address, 3)) << fmt::format("0x{:08X}", address);
  }
  // Only node addresses match; 0x80100044 is 4 bytes into the second node.
  EXPECT_FALSE(layers.uiPacket(0x80100044, 3));

  crop(m, false);
  layers.flattened(false);
  EXPECT_FALSE(layers.uiPacket(0x80100080, 3)) << "the next frame collected nothing";
}

TEST(PacketLayers, ASecondFlattenAddsToTheFirstAndKeepsItsWholeFrame) {
  Machine m;
  crop(m, true);
  zolte::PacketLayers layers;
  layers.linked(m.core, 0x80100100);
  // flattened(true) marks the whole frame as UI, so any address answers true.
  layers.flattened(true);
  EXPECT_TRUE(layers.uiPacket(0x80100999, 0)) << "the whole frame is UI";

  layers.linked(m.core, 0x80100200);
  layers.flattened(false);
  layers.linked(m.core, 0x80100010);
  // secondPass makes the next flatten add its links to what the previous flatten sealed, instead
  // of starting over.
  layers.secondPass();
  layers.flattened(true);
  EXPECT_EQ(layers.ui().sealed, (Offsets{0x100010, 0x100200}));
  EXPECT_FALSE(layers.uiPacket(0x80100100, 0)) << "the whole frame stays as the first flatten said";
  EXPECT_TRUE(layers.uiPacket(0x80100200, 0));

  layers.flattened(false);
  EXPECT_TRUE(layers.ui().sealed.empty()) << "the second pass lasted one flatten";
}

TEST(PacketLayers, AGlyphAnswersTheFirstFontHoldingIt) {
  Machine m;
  zolte::PacketLayers layers;
  const psx::present::EmitMemory emit{m.core};
  chain(m.core, {0x80100000, 0x80100020});
  // linkedGlyphs tags every node of the chain with font 0.
  layers.linkedGlyphs(emit, 0x80100000, 0x80100020);
  layers.linkedGlyph(0x80100100, 2);
  // The same address, linked for font 2 and then font 1, answers 1: the lowest font holding it
  // wins, not the last one linked.
  layers.linkedGlyph(0x80100100, 1);
  layers.linkedGlyph(0x80100200, 3);
  layers.flattened(false);
  EXPECT_EQ(layers.glyphFont(0x00100020), std::optional<std::uint8_t>(0));
  EXPECT_EQ(layers.glyphFont(0x80100100), std::optional<std::uint8_t>(1));
  EXPECT_EQ(layers.glyphFont(0x80100200), std::optional<std::uint8_t>(3));
  EXPECT_EQ(layers.glyphFont(0x80100300), std::nullopt);
  EXPECT_FALSE(layers.uiPacket(0x80100000, 0)) << "glyphs alone are not UI";
}

// Chains come from guest RAM: one that never reaches its last primitive is
// left out whole, reported once, and the walk ends.
TEST(PacketLayers, AChainThatMissesItsLastIsLeftOutWithOneLine) {
  struct Case {
    std::string name;
    std::uint32_t end;  // the link of the chain's last node
    std::uint32_t last;
  };
  // Each case names a last node that the walk from 0x80100000 never meets: a loop back to the
  // start, a loop on the final node, a terminator, a zero link, or the final node given as
  // 0x00100080 instead of its 0x80 address.
  const Case cases[] = {
      {"loops back to its start", 0x100000, 0x80100F00},
      {"loops on its last node", 0x100080, 0x80100F00},
      {"ends at a terminator", 0xFFFFFF, 0x80100F00},
      {"ends at a zero link", 0, 0x80100F00},
      {"names its last in another segment", 0xFFFFFF, 0x00100080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    crop(m, true);
    zolte::PacketLayers layers;
    const psx::present::EmitMemory emit{m.core};
    chain(m.core, {0x80100000, 0x80100040, 0x80100080}, c.end);
    chain(m.core, {0x80100100, 0x80100140});
    // Where a walk past a terminator or a zero link would land: linking on
    // to the last primitive, which must not count as reaching it.
    poke32(m.core, 0x801FFFFC, 0x04000000 | (c.last & 0xFFFFFF));
    poke32(m.core, 0x80000000, 0x04000000 | (c.last & 0xFFFFFF));
    test_support::LogCapture log;
    layers.linked(m.core, 0x80100300);
    // The UI walk and the glyph walk both hit the same bad chain, yet only one warning line
    // appears.
    layers.linkedChain(m.core, emit, 0x80100000, c.last);
    layers.linkedGlyphs(emit, 0x80100000, c.last);
    // The good chain after it and the single link are still collected, so a bad chain drops only
    // itself.
    layers.linkedChain(m.core, emit, 0x80100100, 0x80100140);
    layers.flattened(false);
    EXPECT_EQ(layers.ui().sealed, (Offsets{0x100100, 0x100140, 0x100300}));
    EXPECT_TRUE(layers.glyphs(0).sealed.empty());
    ASSERT_EQ(log.bodies().size(), 1u);
    EXPECT_EQ(log.bodies()[0], fmt::format("[render:warn] packet layers: the chain 0x80100000 .. 0x{:08X} ends or loops "
                                           "before its last primitive; it is left out of this frame's layers "
                                           "(reported once)",
                                           c.last));
  }
}

TEST(PacketLayersDeathTest, AFontPastTheLastStopsTheProgram) {
  zolte::PacketLayers layers;
  // Fonts 0 to 3 are accepted elsewhere in these tests; font 4 ends the program.
  EXPECT_DEATH(layers.linkedGlyph(0x80100000, 4), "FATAL: glyph font 4");
}

TEST(WholeFrameUi, CoversOnlyTheListedStates) {
  Machine m;
  constexpr std::uint32_t kState = 0x800681C8;
  constexpr std::uint32_t kStates[] = {4, 9};
  // Covers the frame only while the word at kState holds a listed state. A default WholeFrameUi
  // covers none.
  const zolte::WholeFrameUi listed{kState, kStates};
  const zolte::WholeFrameUi none{};
  for (const std::uint32_t state : {0u, 4u, 5u, 9u}) {
    SCOPED_TRACE(state);
    poke32(m.core, kState, state);
    EXPECT_EQ(listed.covers(m.core), state == 4 || state == 9);
    EXPECT_FALSE(none.covers(m.core));
  }
}

}  // namespace
