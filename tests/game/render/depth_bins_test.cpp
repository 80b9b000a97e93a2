/*
 * Checks how guest depth bins become ordering-table slots. publishedBins and overlayBins read a
 * run of bin pairs from the guest words named by the globals. assignBins walks each pair's
 * primitive chain and gives every node the slot of its bin, and assignOverlay places an empty
 * overlay after the first used bin. linkIntoBin is compared word for word with the game's own
 * routine. The helpers poke primitives, whose header holds the word count in its top byte and a
 * 24-bit link, and eight-byte pairs of a last and a first primitive; loops, runs outside RAM and
 * wrapping counts are covered too.
 */
#include "game/render/depth_bins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "game/render/guest_render_globals.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/render/render_device.h"
#include "tests/game/render/guest/render_guest.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace bins = zolte::depth_bins;
using psx::present::OtSlot;
using render_test::Machine;
using test_support::peek32;
using test_support::poke32;
using Slots = std::vector<std::optional<OtSlot>>;

// Guest words holding the addresses of the first bin, the last bin and the overlay pair; kGlobals
// points the code under test at them, and each test pokes them as it needs.
constexpr std::uint32_t kFirstBinWord = 0x80090000;
constexpr std::uint32_t kLastBinWord = 0x80090004;
constexpr std::uint32_t kOverlayWord = 0x80090008;
constexpr zolte::guest_render_globals::Globals kGlobals{
    .firstBin = kFirstBinWord, .lastBin = kLastBinWord, .overlayBin = kOverlayWord};
constexpr std::uint32_t kBins = 0x800A0000;
constexpr std::uint32_t kOverlayPair = 0x800A8000;

// A primitive of `words` words linking to `next` (its 24-bit link).
void primitive(Core& core, std::uint32_t address, std::uint32_t next, std::uint32_t words = 3) {
  // A link of 0xFFFFFF serves in these tests as the chain's end; only the low 24 bits of `next`
  // are kept, so a link never carries a segment.
  poke32(core, address, words << 24 | (next & 0xFFFFFF));
}

// The last primitive's address sits in the pair's first word and the first primitive's in the
// next, which makes a pair eight bytes long, the stride the table area is registered with.
void pair(Core& core, std::uint32_t address, std::uint32_t last, std::uint32_t first) {
  poke32(core, address, last);
  poke32(core, address + 4, first);
}

Slots slotsOf(Core& core, std::initializer_list<std::uint32_t> nodes) {
  // Answers, for each node in order, the slot it was assigned, or nullopt when it has none.
  return test_support::assignedSlots(core, std::vector<std::uint32_t>(nodes));
}

TEST(DepthBins, RunsComeFromTheGlobalsAndAreCappedAtTheCapacity) {
  Machine m;
  struct Case {
    std::uint32_t lastBin;
    std::uint32_t count;
  };
  // The count is (last - first) / 8 + 1, capped at the capacity 1408: a last pair at kBins gives
  // 1, at kBins + 8 * 99 gives 100, and 8 * 5000 past it or 16 bytes below it both give 1408.
  const Case cases[] = {
      {kBins, 1},
      {kBins + 8 * 99, 100},
      {kBins + 8 * 1407, 1408},
      {kBins + 8 * 5000, 1408},
      {kBins - 16, 1408},  // below the first: the unsigned count runs over
  };
  poke32(m.core, kFirstBinWord, kBins);
  poke32(m.core, kOverlayWord, kOverlayPair);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("last bin 0x{:08X}", c.lastBin));
    poke32(m.core, kLastBinWord, c.lastBin);
    // The leading 0 is the table index that reappears as the first member of each OtSlot assigned
    // from this run.
    EXPECT_EQ(bins::publishedBins(m.core, kGlobals), (bins::Bins{0, kBins, 1408, c.count}));
  }
  // The overlay is a single pair in table 1, whatever the published count.
  EXPECT_EQ(bins::overlayBins(m.core, kGlobals), (bins::Bins{1, kOverlayPair, 1, 1}));
}

TEST(DepthBins, AssignsEveryPrimitiveOfEachChainToItsBucket) {
  Machine m;
  Core& core = m.core;
  // Bin 0: no first primitive, though its last word is set: skipped.
  pair(core, kBins, 0x80100000, 0);
  // A valid primitive behind bin 0's last word, left unassigned because the bin has no first.
  primitive(core, 0x80100000, 0xFFFFFF);
  // Bin 1: three primitives, the first stored in its kuseg form, ending at
  // the pair's last although the chain goes on.
  pair(core, kBins + 8, 0x80100300, 0x00100100);
  primitive(core, 0x80100100, 0x100200);
  primitive(core, 0x80100200, 0x100300);
  primitive(core, 0x80100300, 0x100400);
  primitive(core, 0x80100400, 0xFFFFFF);
  // Bin 2: one primitive.
  pair(core, kBins + 16, 0x80100500, 0x80100500);
  primitive(core, 0x80100500, 0x100600);
  // Bin 3: its last word is no node of the chain; it ends at a zero link.
  pair(core, kBins + 24, 0x80100900, 0x80100700);
  primitive(core, 0x80100700, 0x100800);
  primitive(core, 0x80100800, 0);
  // Bin 4 lies past the count.
  pair(core, kBins + 32, 0x80100A00, 0x80100A00);

  bins::assignBins(core, {0, kBins, 1408, 4});
  // 0x80000000 is what a zero link would name; it stays unassigned, so a zero link ends bin 3's
  // chain rather than being followed.
  EXPECT_EQ(slotsOf(core, {0x80000000, 0x80100000, 0x80100100, 0x80100200, 0x80100300, 0x80100400, 0x80100500, 0x80100600,
                           0x80100700, 0x80100800, 0x80100A00}),
            (Slots{std::nullopt, std::nullopt, OtSlot{0, 1}, OtSlot{0, 1}, OtSlot{0, 1}, std::nullopt, OtSlot{0, 2}, std::nullopt,
                   OtSlot{0, 3}, OtSlot{0, 3}, std::nullopt}));
  // One area covers the whole table: its base is kBins in physical, word-aligned form, its count
  // is the capacity 1408 rather than the 4 bins used, and its stride is the pair size.
  ASSERT_EQ(core.otTables().areas().size(), 1u);
  const psx::gpu::OtTables::Area& area = core.otTables().areas()[0];
  EXPECT_EQ(area.base, kBins & 0x1FFFFC);
  EXPECT_EQ(area.count, 1408u);
  EXPECT_EQ(area.stride, 8u);
  EXPECT_FALSE(m.game.renderDevice.faultLatched());
}

// Whatever the tail before a loop and the loop's length, the walk ends, and
// the fault names the bin pair of the first looping chain.
TEST(DepthBins, ALoopingChainLatchesTheFaultAndTheOtherBinsAreStillAssigned) {
  struct Case {
    std::uint32_t tail;
    std::uint32_t loop;
  };
  const Case cases[] = {{0, 1}, {0, 2}, {1, 2}, {3, 5}, {6, 1}, {17, 33}, {100, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("tail {} loop {}", c.tail, c.loop));
    Machine m;
    Core& core = m.core;
    const std::uint32_t nodes = c.tail + c.loop;
    for (std::uint32_t i = 0; i < nodes; ++i) {
      // Each node links to the next and the last links back to node `tail`; with tail 3 and loop
      // 5, nodes 0 to 7 lie 16 bytes apart and node 7 links to node 3.
      const std::uint32_t next = i + 1 < nodes ? i + 1 : c.tail;
      primitive(core, 0x80100000 + 16 * i, 0x100000 + 16 * next);
    }
    // The pair's last, 0x801E0000, is no node of the chain, so only loop detection can end the
    // walk.
    pair(core, kBins, 0x801E0000, 0x80100000);
    // A second loop, then a good bin.
    primitive(core, 0x80180000, 0x180000);
    pair(core, kBins + 8, 0x801E0000, 0x80180000);
    primitive(core, 0x80180100, 0xFFFFFF);
    pair(core, kBins + 16, 0x80180100, 0x80180100);

    bins::assignBins(core, {0, kBins, 1408, 3});
    const psx::render::RenderDevice& device = m.game.renderDevice;
    ASSERT_TRUE(device.faultLatched());
    EXPECT_EQ(device.faultCause(), psx::render::FaultCause::kDrawListCycle);
    EXPECT_THAT(device.faultDetail(),
                testing::AllOf(testing::StartsWith("draw-list cycle at 0x801"),
                               testing::EndsWith(", refused by render/terrain/guest_depth_bins:assignPair: the chain "
                                                 "of bin pair 0x800A0000 (slot 0:0) returns to it")));
    // The first chain's last node, reached before the chain wraps, keeps slot 0:0, the
    // self-looping node gets 0:1 and the terminated bin gets 0:2, so the fault stops no bin from
    // being assigned.
    EXPECT_EQ(slotsOf(core, {0x80100000 + 16 * (nodes - 1), 0x80180000, 0x80180100}),
              (Slots{OtSlot{0, 0}, OtSlot{0, 1}, OtSlot{0, 2}}));
  }
}

TEST(DepthBins, AnEmptyOverlayIsPlacedAfterTheFirstUsedBin) {
  struct Case {
    std::string name;
    std::uint32_t overlayFirst;
    std::vector<std::uint32_t> lasts;  // of the published bins
    std::optional<std::uint32_t> placedAfter;
  };
  const Case cases[] = {
      {"empty overlay", 0, {0, 0, 0x80100500, 0x80100600}, 0x80100500},
      {"used overlay", 0x80100700, {0, 0x80100500}, std::nullopt},
      {"all bins empty", 0, {0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    for (std::size_t i = 0; i < c.lasts.size(); ++i) {
      // Only the last words are set and every first is 0, so in these cases a bin counts as used
      // by its last word alone.
      pair(m.core, kBins + 8 * static_cast<std::uint32_t>(i), c.lasts[i], 0);
    }
    pair(m.core, kOverlayPair, c.overlayFirst, c.overlayFirst);
    if (c.overlayFirst != 0) primitive(m.core, c.overlayFirst, 0xFFFFFF);
    const bins::Bins published{0, kBins, 1408, static_cast<std::uint32_t>(c.lasts.size())};
    // In the first case bins 2 and 3 are used, and the empty overlay is expected only after
    // 0x80100500, the first of them; a used overlay gets no empty slot anywhere, and its own
    // primitive takes slot 1:0 instead.
    bins::assignOverlay(m.core, published, {1, kOverlayPair, 1, 1});
    for (const std::uint32_t last : c.lasts) {
      if (last == 0) continue;
      const std::optional<OtSlot> placed = test_support::emptySlotAfter(m.core, last);
      EXPECT_EQ(placed, c.placedAfter == last ? std::optional<OtSlot>(OtSlot{1, 0}) : std::nullopt)
          << fmt::format("after 0x{:08X}", last);
    }
    if (c.overlayFirst != 0) {
      EXPECT_EQ(slotsOf(m.core, {c.overlayFirst}), (Slots{OtSlot{1, 0}}));
    }
  }
}

TEST(DepthBins, RunsOutsideGuestRamAreSkipped) {
  Machine m;
  // A run based at 0x1F000000, outside guest RAM, assigns nothing and must not fault.
  bins::assignBins(m.core, {0, 0x1F000000, 1408, 4});
  // A count whose byte size wraps to a few bytes is no run in RAM either.
  pair(m.core, kBins, 0x80100000, 0x80100000);
  primitive(m.core, 0x80100000, 0xFFFFFF);
  // 0x20000001 pairs of eight bytes make 0x100000008 bytes, which wraps to 8 in 32 bits; the run
  // is refused and the primitive stays unassigned.
  bins::assignBins(m.core, {0, kBins, 1408, 0x20000001});
  EXPECT_EQ(slotsOf(m.core, {0x80100000}), (Slots{std::nullopt}));
  // A chain whose first lies outside RAM is skipped without latching a fault.
  pair(m.core, kBins, 0x80100000, 0x1F000000);
  bins::assignBins(m.core, {0, kBins, 1408, 1});
  EXPECT_FALSE(m.game.renderDevice.faultLatched());
  EXPECT_EQ(slotsOf(m.core, {0x1F000000}), (Slots{std::nullopt}));
}

TEST(DepthBins, LinkingMatchesTheGameRoutine) {
  struct Case {
    std::string name;
    std::uint32_t oldLast;
    std::uint32_t first;
    std::uint32_t last;
  };
  const Case cases[] = {
      {"into an empty bin", 0, 0x80100200, 0x80100240},
      {"after a used bin's last", 0x80100100, 0x80123456 & ~3u, 0x80100300},
      {"one primitive", 0x80100100, 0x80100400, 0x80100400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    const std::uint32_t routine =
        render_test::routine(m.core, render_test::placeProgram(m.core, "game_render_guest.exe"), ROUTINE_LINK_INTO_BIN);
    // A used bin gets its last at oldLast and a first at 0x80100000; an empty bin has both words
    // 0.
    pair(m.core, kBins, c.oldLast, c.oldLast == 0 ? 0 : 0x80100000);
    // The old last primitive carries nine words, so relinking it must keep that count in the top
    // byte, as the final check expects.
    primitive(m.core, 0x80100100, 0xFFFFFF, 9);
    const std::uint32_t arguments[] = {kBins, c.first, c.last};
    // Runs the guest routine and the native linkIntoBin on the same arguments in a0 to a2 and
    // answers their differences; the native side takes gpr[4] to gpr[6] and leaves its result in
    // gpr[2], as the guest does in v0.
    const auto compared = test_support::compareWithGuest(m.core, routine, [](Core& core) {
      core.gpr[2] = bins::linkIntoBin({core}, core.gpr[4], core.gpr[5], core.gpr[6]);
    }, arguments);
    EXPECT_EQ(compared.differences, "");
    // The routine answers the bin's previous last, 0 for an empty bin, and makes c.last the pair's
    // new last.
    EXPECT_EQ(compared.native.v0, c.oldLast);
    EXPECT_EQ(peek32(m.core, kBins), c.last);
    if (c.oldLast != 0) {
      EXPECT_EQ(peek32(m.core, c.oldLast), 9u << 24 | (c.first & 0xFFFFFF));
    }
  }
}

}  // namespace
