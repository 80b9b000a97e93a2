/*
 * Checks the first title's HUD, pause backdrop, inventory band and ordering-table fix-ups on a
 * blank code image activated as ZOLTE1. Most tests swap a game routine for a recorder, then
 * register the matching override over it. They write the guest state the fix-up reads and run the
 * routine through guest code, sometimes via a small caller whose return address is the call site
 * being matched. The checks cover that the game's routine still ran once and that memory or the
 * sealed frame record shows the fix-up. The inventory band's linked hook is called directly with
 * the return address placed in $ra.
 */
#include "titles/zolte1/render/hud_fixups.h"

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/record_entry.h"
#include "tests/support/guest_recorders.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/runtime.h"
#include "titles/zolte1/render/ordering_table.h"

namespace {

using test_support::peek16;
using test_support::peek32;
using test_support::poke16;
using test_support::poke32;

constexpr std::uint32_t kHudQuad = 0x8001919C;
constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
constexpr std::uint32_t kGreyBackdrop = 0x80017E98;
constexpr std::uint32_t kDisplayBufferWord = 0x80075888;
constexpr std::uint32_t kFlatten = 0x80016784;
constexpr std::uint32_t kFirstBinWord = 0x80075820;
constexpr std::uint32_t kOverlayBinWord = 0x8007581C;
constexpr std::uint32_t kQuad = 0x80120000;
constexpr std::uint32_t kBins = 0x80130000;
constexpr std::uint32_t kOverlayPair = 0x80138000;
constexpr std::uint32_t kTable = 0x80140000;

// The first title's machine over a code image spanning the game's code, so
// the game's routines can be stood in for by recorders and reached from
// small callers at the call sites the fix-ups look for.
struct Machine {
  Machine() {
    const std::vector<std::uint8_t> code(0x60000, 0);
    // The 0x60000 zero bytes exactly span 0x00010000 to 0x00070000, so the digest is that of a
    // blank image over the game's code range.
    psx::code_module::activate(core, "ZOLTE1", {0x00010000, 0x00070000}, psx::code_module::digest(code));
  }

  // Widens the presented picture by `margin` columns a side; 0 keeps it native.
  void widen(std::int32_t margin) {
    // For example, margin 53 gives a 426-wide picture over the native 320.
    psx::present::GuestProjectionPlan& plan = game.guestPresentation().plan;
    plan.native = {320, 240};
    plan.picture = {320 + 2 * margin, 240};
    plan.pictureMargin = margin;
  }

  // A routine whose call of `callee` returns to `ra`, as the game's callers
  // do; answers where it starts.
  std::uint32_t caller(std::uint32_t ra, std::uint32_t callee) {
    // The jal sits at start + 8 and its delay slot at start + 12, so the return address it sets is
    // start + 16, which is ra. A jal keeps the top four bits of the PC, so the callee must lie in
    // the same 256 MB segment.
    const std::uint32_t start = ra - 16;
    const std::uint32_t code[] = {
        0x27BDFFF8,                              // addiu sp, sp, -8
        0xAFBF0000,                              // sw ra, 0(sp)
        0x0C000000 | ((callee >> 2) & 0x3FFFFFF),  // jal callee
        0x00000000,
        0x8FBF0000,  // lw ra, 0(sp)
        0x27BD0008,  // addiu sp, sp, 8
        0x03E00008,  // jr ra
        0x00000000,
    };
    test_support::pokeWords(core, start, code);
    return start;
  }

  // Members are built in declaration order: game needs runtime, and core binds to game.core, so
  // this order must stay.
  zolte1::Runtime runtime;
  Game game{runtime};
  Core& core = *game.core;
  test_support::GuestRecorders recorders;
};

TEST(Zolte1HudQuad, MovesOnlyTheEdgeQuadsOfAWidenedPicture) {
  struct Case {
    const char* what;
    std::uint32_t ra;
    std::int32_t margin;
    std::int32_t shift;
  };
  // Only the two edge call sites shift, by the margin to the right or to the left. Another caller,
  // or a native-width picture, leaves x alone.
  const Case cases[] = {
      {"right edge", 0x800195CC, 53, 53},
      {"left edge", 0x80019664, 53, -53},
      {"another caller", 0x80019700, 53, 0},
      {"native width", 0x800195CC, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.widen(c.margin);
    // The recorder is placed first and the override registered over it, so the override's call
    // through reaches the recorder.
    m.recorders.place(m.core, kHudQuad);
    zolte1::hud_anchor::registerOverrides(m.core);
    poke32(m.core, kPrimitiveCursor, kQuad);
    const std::array<std::uint16_t, 4> xs = {10, 300, 10, 300};
    // The four vertices sit 8 bytes apart from kQuad + 8, with x in the low halfword and y in the
    // next.
    for (std::uint32_t v = 0; v < 4; ++v) {
      poke16(m.core, kQuad + 8 + 8 * v, xs[v]);
      poke16(m.core, kQuad + 10 + 8 * v, 0x1234);
    }
    ASSERT_TRUE(test_support::callGuest(m.core, m.caller(c.ra, kHudQuad)).result.returned());
    EXPECT_EQ(m.recorders.calls(m.core, kHudQuad).size(), 1u) << "the game's routine draws the quad";
    for (std::uint32_t v = 0; v < 4; ++v) {
      // On the left edge, x 10 - 53 = -43 reads back as 0xFFD5.
      EXPECT_EQ(peek16(m.core, kQuad + 8 + 8 * v), static_cast<std::uint16_t>(xs[v] + c.shift)) << "16-bit wrap";
      EXPECT_EQ(peek16(m.core, kQuad + 10 + 8 * v), 0x1234) << "y is kept";
    }
  }
}

// The buffer word picks the read-back's source row: 0x80076EE0 gives y 8 and 0x80076F50 gives y
// 248. All other fields are fixed.
TEST(Zolte1PauseBackdrop, DeclaresTheReadBackOfTheShownBuffer) {
  struct Case {
    std::uint32_t buffer;
    std::int32_t y;
  };
  for (const Case c : {Case{0x80076EE0, 8}, Case{0x80076F50, 248}}) {
    Machine m;
    m.recorders.place(m.core, kGreyBackdrop);
    zolte1::pause_backdrop::registerOverrides(m.core);
    poke32(m.core, kDisplayBufferWord, c.buffer);
    ASSERT_TRUE(test_support::callGuest(m.core, kGreyBackdrop).result.returned());
    EXPECT_EQ(m.recorders.calls(m.core, kGreyBackdrop).size(), 1u);
    psx::present::FrameRecord record;
    // Sealing collects the GPU's recorded entries. Exactly one ReadBackTexture must be among them.
    m.core.gpu().sealRecord(record);
    std::vector<psx::present::ReadBackTexture> readBacks;
    for (const psx::present::RecordEntry& entry : record.entries()) {
      if (const auto* readBack = std::get_if<psx::present::ReadBackTexture>(&entry)) readBacks.push_back(*readBack);
    }
    const psx::present::ReadBackTexture expected{.sourceX = 0,
                                                 .sourceY = c.y,
                                                 .sourceWidth = 512,
                                                 .sourceHeight = 224,
                                                 .targetX = 512,
                                                 .targetY = 0,
                                                 .targetWidth = 256,
                                                 .targetHeight = 224,
                                                 .textureMode = 1,
                                                 .conversion = {4, 3, 1, 3}};
    EXPECT_EQ(readBacks, (std::vector<psx::present::ReadBackTexture>{expected}));
  }
}

TEST(Zolte1InventoryBand, WidensTheBandToTheGuestWidthOnAWidePicture) {
  struct Case {
    const char* what;
    std::uint32_t ra;
    std::int32_t margin;
    std::uint16_t firstX;
    bool widened;
  };
  // Only the call from 0x8001BEC8, on a widened picture and with the primitive's first x at 0,
  // widens. Any one of these missing leaves the band as it is.
  const Case cases[] = {
      {"the band", 0x8001BEC8, 53, 0, true},
      {"another link", 0x8001BEC0, 53, 0, false},
      {"native width", 0x8001BEC8, 0, 0, false},
      {"a primitive not at x 0", 0x8001BEC8, 53, 5, false},
  };
  constexpr std::uint32_t kBand = 0x80150000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.widen(c.margin);
    poke16(m.core, kBand + 8, c.firstX);
    poke32(m.core, kBand + 12, 0x00400140);
    poke32(m.core, kBand + 20, 0x00500140);
    m.core.gpr[31] = c.ra;
    zolte1::inventory_band::linked(m.core, kBand);
    // When widened, the low halfword 0x140 (320) becomes 0x200 (512), and the high halfwords 0x40
    // and 0x50 are kept.
    EXPECT_EQ(peek32(m.core, kBand + 12), c.widened ? 0x00400200u : 0x00400140u);
    EXPECT_EQ(peek32(m.core, kBand + 20), c.widened ? 0x00500200u : 0x00500140u);
  }
}

TEST(Zolte1OrderingTable, AssignsTheBinsAndTheOverlayBeforeTheGameFlattens) {
  Machine m;
  // The recorder stands in for the game's flatten routine with kTable as its value. v0 is checked
  // against kTable after the call.
  m.recorders.place(m.core, kFlatten, kTable);
  zolte1::OrderingTable::registerOverrides(m.core);
  poke32(m.core, kFirstBinWord, kBins);
  poke32(m.core, kOverlayBinWord, kOverlayPair);
  // Bin 2 holds two primitives, bin 5 one; the overlay one.
  poke32(m.core, kBins + 16, 0x80160010);
  poke32(m.core, kBins + 20, 0x80160000);
  poke32(m.core, 0x80160000, 0x03160010);
  poke32(m.core, 0x80160010, 0x03FFFFFF);
  poke32(m.core, kBins + 40, 0x80160020);
  poke32(m.core, kBins + 44, 0x80160020);
  poke32(m.core, 0x80160020, 0x03FFFFFF);
  poke32(m.core, kOverlayPair, 0x80160030);
  poke32(m.core, kOverlayPair + 4, 0x80160030);
  poke32(m.core, 0x80160030, 0x03FFFFFF);

  // The argument 6 is the bin count, which must reach the game's routine unchanged in a0.
  ASSERT_TRUE(test_support::callGuest(m.core, kFlatten, std::array<std::uint32_t, 1>{6}).result.returned());
  ASSERT_EQ(m.recorders.calls(m.core, kFlatten).size(), 1u);
  EXPECT_EQ(m.recorders.calls(m.core, kFlatten)[0].a0, 6u) << "the game's routine gets the bin count";
  EXPECT_EQ(m.core.gpr[2], kTable) << "and its answer is the override's";
  using psx::present::OtSlot;
  // The bin primitives get 0 paired with their bin, 2 or 5. The overlay primitive gets 1 paired
  // with 0.
  EXPECT_EQ(test_support::assignedSlots(m.core, std::vector<std::uint32_t>{0x80160000, 0x80160010, 0x80160020,
                                                                             0x80160030}),
            (std::vector<std::optional<OtSlot>>{OtSlot{0, 2}, OtSlot{0, 2}, OtSlot{0, 5}, OtSlot{1, 0}}));
}

}  // namespace
