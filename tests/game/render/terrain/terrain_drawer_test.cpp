/*
 * Tests terrain::draw called natively at the drawer's site. NotingImage records the frame the
 * passes receive and then sets a cursor and two results. This shows that draw spills the guest's
 * saved registers, starts the passes with a zero cursor and margin-widened bounds, and hands the
 * results back in v0/v1 and the primitive cursor. Further tests check EngineTerrainImage's scratch
 * address and run the real guest preamble program first.
 */
#include "game/render/terrain/terrain_drawer.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "game/render/terrain/terrain_image.h"
#include "tests/game/render/render_machine.h"
#include "tests/game/render/terrain/guest/terrain_guest.h"
#include "tests/game/render/terrain/terrain_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using terrain_test::kGlobals;
using terrain_test::kScratch;
using terrain_test::Machine;
using test_support::peek32;
using test_support::poke32;
using Words = std::vector<std::uint32_t>;

// Register 31 is the MIPS return address.
constexpr unsigned kRa = 31;

// Passes that leave a cursor and results, and note the frame they saw.
class NotingImage final : public terrain::TerrainImage {
 public:
  // Holds only a reference, so the facts must outlive the image.
  explicit NotingImage(const terrain::Facts& facts) : facts_(facts) {}
  const terrain::Facts& facts() const override { return facts_; }
  const zolte::guest_render_globals::Globals& globals() const override { return kGlobals; }
  std::uint32_t scratch(Core&) const override { return 0x80150000; }
  // Records the incoming frame before overwriting its cursor and results, so the test sees both
  // what the passes got and what draw does with their output.
  bool drawPasses(terrain::TerrainFrame& frame) const override {
    seen = Seen{frame.argument, frame.scratch, frame.bounds, frame.cursor, frame.result0, frame.result1};
    frame.cursor = 0x80100040;
    frame.result0 = 7;
    frame.result1 = 9;
    return true;
  }

  struct Seen {
    std::uint32_t argument, scratch;
    terrain::ScreenBounds bounds;
    std::uint32_t cursor, result0, result1;
  };
  // It is mutable because drawPasses is const.
  mutable std::optional<Seen> seen;

 private:
  const terrain::Facts& facts_;
};

// drawTerrain takes only the core, so the image reaches it through this pointer; each test must
// set it before callNative.
const terrain::TerrainImage* drawnImage = nullptr;
void drawTerrain(Core& core) { terrain::draw(core, *drawnImage); }

TEST(TerrainDrawer, SpillsRunsThePassesAndLeavesTheFramesResults) {
  Machine m;
  // A margin of 53 gives bounds from -53 to 320 + 53 = 373.
  m.widen(53);
  const NotingImage image(m.facts);
  drawnImage = &image;
  poke32(m.core, kGlobals.primitiveCursor, 0xDEADBEEF);
  // Registers 16–23, 28 and 30 get distinct values so the save area shows each one in its place,
  // with 29 and 31 between them.
  for (unsigned r = 16; r < 24; ++r) m.core.gpr[r] = 0x51000000 + r;
  m.core.gpr[28] = 0x6C6C6C6C;
  m.core.gpr[30] = 0x5E5E5E5E;
  const auto call = test_support::callNative(m.core, m.facts.drawerSite, &drawTerrain, Words{0x4242});
  ASSERT_TRUE(call.result.returned());

  ASSERT_TRUE(image.seen.has_value());
  EXPECT_EQ(image.seen->argument, 0x4242u);
  EXPECT_EQ(image.seen->scratch, 0x80150000u);
  EXPECT_EQ(image.seen->bounds, (terrain::ScreenBounds{-53, 320 + 53, 0x00100000, 0x00E00000}));
  // The passes start with a zero cursor, not the 0xDEADBEEF left in the global.
  EXPECT_EQ(image.seen->cursor, 0u);
  EXPECT_EQ(image.seen->result0, 0u);
  EXPECT_EQ(call.v0, 7u);
  EXPECT_EQ(call.v1, 9u);
  EXPECT_EQ(peek32(m.core, kGlobals.primitiveCursor), 0x80100040u);
  EXPECT_EQ(test_support::peekWords(m.core, kGlobals.saveArea, 12),
            (Words{0x51000010, 0x51000011, 0x51000012, 0x51000013, 0x51000014, 0x51000015, 0x51000016, 0x51000017,
                   0x6C6C6C6C, test_support::kCallStack, 0x5E5E5E5E, test_support::kCallReturn}));
}

TEST(TerrainDrawer, TheWorkAreaLiesBelowItsTopWrapping) {
  struct Case {
    std::uint32_t top;
    std::uint32_t scratch;
  };
  // Scratch is top - 0x3000 in unsigned arithmetic. So top 0x1000 wraps to 0xFFFFE000, and top 0
  // wraps to 0xFFFFD000.
  const Case cases[] = {{terrain_test::kWorkAreaTop, kScratch}, {0x1000, 0xFFFFE000}, {0, 0xFFFFD000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("top 0x{:08X}", c.top));
    Machine m;
    poke32(m.core, kGlobals.workAreaTop, c.top);
    const terrain::EngineTerrainImage image(&m.facts, &kGlobals);
    EXPECT_EQ(image.scratch(m.core), c.scratch);
  }
}

TEST(TerrainDrawer, CallsTheGuestPreambleFromItsSiteAndKeepsItsResult) {
  Machine m;
  const std::uint32_t table = render_test::placeProgram(m.core, "game_render_terrain_guest.exe");
  ASSERT_NE(table, 0u);
  m.facts.preambleEntry = render_test::routine(m.core, table, ROUTINE_TERRAIN_PREAMBLE);
  // A level of one sector the preamble left no candidate.
  const Words level{0x80123000, 1};
  m.write(m.facts.sectorTable, level);
  poke32(m.core, 0x1F800000, 0);
  const terrain::EngineTerrainImage image(&m.facts, &kGlobals);
  drawnImage = &image;
  poke32(m.core, kGlobals.primitiveCursor, 0xDEADBEEF);
  // The games run with the GTE usable; the preamble reads it.
  m.core.cop0[12] |= 0x40000000;

  const auto call = test_support::callNative(m.core, m.facts.drawerSite, &drawTerrain, Words{0x4242});
  ASSERT_TRUE(call.result.returned());
  // The preamble saw a return address 8 bytes past its call site, which is the jump and its delay
  // slot, and received the scratch address.
  EXPECT_EQ(test_support::peekWords(m.core, PREAMBLE_LOG, 3), (Words{0, m.facts.preambleSite + 8, kScratch}));
  EXPECT_EQ(peek32(m.core, m.facts.preambleResult), 0x5EEDu);
  // The return address is restored after the guest call.
  EXPECT_EQ(m.core.gpr[kRa], test_support::kCallReturn);
  // The results are the passes', not the preamble's; no pass emitted, so
  // the cursor goes back as the detail pass loaded it.
  EXPECT_EQ(call.v0, 0u);
  EXPECT_EQ(call.v1, 0u);
  EXPECT_EQ(peek32(m.core, kGlobals.primitiveCursor), 0xDEADBEEFu);
  // Nothing was written at scratch + 0x2000.
  EXPECT_EQ(peek32(m.core, kScratch + 0x2000), 0u);
}

}  // namespace
