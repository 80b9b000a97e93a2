/*
 * Walks guest draw lists through submitOrderingTable and OrderingTableWalk, and checks what
 * reaches the frame record: drawn words with their word address, node and writer, vertex places,
 * ordering-table slots, and the refusal of a list that loops. Each ListWalk test builds nodes in a
 * gpu_test::Machine's RAM, walks from a head and reads the result back through seal(), drawnIds()
 * or the render device's fault latch. Host packets (inserts, replacements, x moves) and OtTables
 * assignments and empty placements are queued before a walk and used up by it. The last tests
 * drive OtTables directly: slot lookup, bounded growth, and folding to one assignment per node.
 */
#include "runtime/psx/gpu/ordering_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/gpu/gpu_machine.h"
#include "tests/support/log_capture.h"

namespace {

using gpu_test::dot;
using gpu_test::dots;
using gpu_test::Drawn;
using psx::gpu::HostPackets;
using psx::gpu::OtWalk;
using psx::present::OtSlot;
using Words = std::vector<std::uint32_t>;

// Guest-made nodes hold dots, so each entry of the record names its node.
// Walks that only look at words carry GP0 no-ops with an id.
constexpr std::uint32_t tag(std::uint32_t id) { return 0x00AA0000 | id; }
// Address of the first node in most tests, and walk()'s default head.
constexpr std::uint32_t kHead = 0x80010000;
// The fixture's native writes are booked to the writer of no guest block,
// the first the machine names.
constexpr std::uint32_t kFixtureWriter = 1;

// Each test gets a fresh fixture, so no nodes, packets or table entries carry over between tests.
class ListWalk : public testing::Test {
 protected:
  // Walks through the same entry point for every head; a head given through a mirror is recorded
  // at its KSEG0 address.
  void walk(std::uint32_t head = kHead) { psx::gpu::submitOrderingTable(machine.core, machine.gpu, head); }
  HostPackets& packets() { return machine.core.hostPackets(); }
  psx::gpu::OtTables& tables() { return machine.core.otTables(); }
  const psx::render::RenderDevice& render() { return machine.game.renderDevice; }

  gpu_test::Machine machine;
};

// Both the 0xFFFFFF link and the 0 link end the list. The node at 0x80000000 carries dot 3, so if
// a 0 link were followed, 3 would appear among the drawn ids.
TEST_F(ListWalk, EndsAtEitherTerminator) {
  for (const std::uint32_t end : {0xFFFFFFu, 0u}) {
    SCOPED_TRACE(fmt::format("link {:06X}", end));
    machine.node(kHead, end, dots({1, 2}));
    machine.node(0x80000000, 0xFFFFFF, dot(3));
    walk();
    EXPECT_EQ(machine.drawnIds(), (Words{1, 2}));
  }
  EXPECT_FALSE(render().faultLatched());
}

// The middle node has no words, and the last node is built at an uncached address, yet both dots
// are recorded with KSEG0 word and node addresses (0x80030004, 0x80030000).
TEST_F(ListWalk, SendsEveryWordWithItsAddressNodeAndPlace) {
  machine.node(kHead, 0x20000, dot(1, 0x00300040));
  machine.node(0x80020000, 0x30000, {});
  machine.node(0x00030000, 0xFFFFFF, dot(2, 0x00400080));
  machine.core.vertexPlaces().track(true);
  machine.core.vertexPlaces().note(0x80030008, 0x00400080, {.x = 128.25f, .y = 64.5f, .depth = 7, .site = 0x80012340});
  // Noted for a value the word no longer holds.
  machine.core.vertexPlaces().note(0x80010008, 0x00300041, {.x = 65, .y = 48, .site = 0x80055550});
  // A KSEG1 head of the same node gives the same record as kHead.
  walk(0xA0010000);
  const psx::present::FrameRecord record = machine.seal();
  // Each Drawn is {id, word address, node, writer, placing site}. Dot 1 has site 0 because its
  // noted place no longer matches its word.
  EXPECT_EQ(gpu_test::drawn(record), (std::vector<Drawn>{{1, 0x80010004, 0x80010000, kFixtureWriter, 0},
                                                          {2, 0x80030004, 0x80030000, kFixtureWriter, 0x80012340}}));
  const auto& placed = std::get<psx::present::DrawPrimitive>(record.entries()[1]).vertices[0];
  // A place of x 128.25 and y 64.5 leaves only its fraction as the sub-pixel offset: 0.25 and 0.5.
  EXPECT_EQ(placed.subPixelX, 0.25f);
  EXPECT_EQ(placed.subPixelY, 0.5f);
  EXPECT_EQ(placed.depth, 7.f);
  // A word without a matching place gets depth 0.
  EXPECT_EQ(std::get<psx::present::DrawPrimitive>(record.entries()[0]).vertices[0].depth, 0.f);
  EXPECT_EQ(machine.core.lastDrawListHead, 0u) << "only the DMA port records the head";
}

// The device queues a triangle's first words in a run and runs its last
// one: each keeps its own place. The node lies at the end of RAM, so its
// words wrap to the start, and so do their addresses.
TEST_F(ListWalk, EveryWordOfANodeKeepsItsOriginPastTheEndOfRam) {
  // The last word of the 2 MiB of RAM, seen through KSEG0.
  constexpr std::uint32_t kLast = 0x801FFFFC;
  constexpr std::uint32_t kSite = 0x80012340;
  machine.node(kHead, kLast, dot(1));
  // The header holds a count of 4 words in its top byte and the end link in its low 24 bits, so
  // the triangle's words start at 0x80000000.
  machine.poke(kLast, {4u << 24 | 0xFFFFFF});
  // A flat triangle command followed by three y<<16|x vertex words.
  machine.poke(0x80000000, {0x20000000, 0x00100010, 0x00200040, 0x00400020});
  psx::cpu::VertexPlaces& places = machine.core.vertexPlaces();
  places.track(true);
  // Each vertex place is keyed by the address and value of its vertex word; a mismatch on either
  // means no place.
  places.note(0x80000004, 0x00100010, {.x = 16.25f, .y = 16.5f, .depth = 3, .site = kSite});
  // Noted for a value the word no longer holds.
  places.note(0x80000008, 0x00200041, {.x = 65, .y = 32, .depth = 5, .site = kSite});
  places.note(0x8000000C, 0x00400020, {.x = 32.75f, .y = 64.25f, .depth = 9, .site = kSite});
  walk();
  const psx::present::FrameRecord record = machine.seal();
  // Entry 0 is the head node's dot, entry 1 the triangle.
  ASSERT_EQ(record.entries().size(), 2u);
  const auto& triangle = std::get<psx::present::DrawPrimitive>(record.entries()[1]);
  EXPECT_EQ(triangle.wordAddress, 0x80000000u);
  EXPECT_EQ(triangle.packet, kLast);
  EXPECT_EQ(triangle.writer, kFixtureWriter);
  // The triangle's placing site is nonzero only when every vertex has a place.
  EXPECT_EQ(triangle.placingSite, 0u) << "one vertex has no place";
  const std::pair<float, float> subPixels[] = {{0.25f, 0.5f}, {0, 0}, {0.75f, 0.25f}};
  const float depths[] = {3, 0, 9};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(fmt::format("vertex {}", i));
    EXPECT_EQ(std::pair(triangle.vertices[i].subPixelX, triangle.vertices[i].subPixelY), subPixels[i]);
    EXPECT_EQ(triangle.vertices[i].depth, depths[i]);
  }
}

// A node's words read straight from RAM: split by the end of RAM after
// each of them in turn, they still reach the core in order.
TEST_F(ListWalk, NodeWordsSplitByTheEndOfRamArriveInOrder) {
  // One past the last byte of RAM.
  constexpr std::uint32_t kEnd = 0x80200000;
  const Words triangle = {0x20000000, 0x00100010, 0x00200040, 0x00400020};
  // beforeEnd counts the node's words that still lie below the end of RAM, from 0 (all four wrap)
  // to 4 (none wrap).
  for (std::uint32_t beforeEnd = 0; beforeEnd <= triangle.size(); ++beforeEnd) {
    SCOPED_TRACE(fmt::format("{} word(s) before the end", beforeEnd));
    gpu_test::Machine fresh;
    // For beforeEnd 2, header is 0x801FFFF4: the command and first vertex sit at ...F8 and ...FC,
    // and the last two vertices at 0x80000000 and 0x80000004.
    const std::uint32_t header = kEnd - 4 * (beforeEnd + 1);
    fresh.node(kHead, header, dot(1));
    fresh.poke(header, {4u << 24 | 0xFFFFFF});
    for (std::uint32_t i = 0; i < triangle.size(); ++i) {
      const std::uint32_t address = header + 4 + 4 * i;
      // Words past the end are written at their wrapped address, 0x200000 lower.
      fresh.poke(address >= kEnd ? address - 0x200000 : address, {triangle[i]});
    }
    psx::gpu::submitOrderingTable(fresh.core, fresh.gpu, kHead);
    const psx::present::FrameRecord record = fresh.seal();
    ASSERT_EQ(record.entries().size(), 2u);
    const auto& drawn = std::get<psx::present::DrawPrimitive>(record.entries()[1]);
    // Only with beforeEnd 0 does the command word itself wrap, to 0x80000000.
    EXPECT_EQ(drawn.wordAddress, beforeEnd == 0 ? 0x80000000u : header + 4);
    // Vertex word 0x00200040 reads as x 64, y 32.
    const std::pair<std::int32_t, std::int32_t> corners[] = {{16, 16}, {64, 32}, {32, 64}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::pair(drawn.vertices[i].x, drawn.vertices[i].y), corners[i]);
  }
}

// Without place tables the walk skips asking after places: it records
// exactly what a walk with empty tables records, whole commands and the
// queued words of each alike, in nodes of one or several commands.
TEST(ListWalkPlaces, NoTablesRecordWhatEmptyTablesRecord) {
  // Builds the same three nodes in a fresh machine, with place tables or without, and returns the
  // sealed record.
  const auto recordOf = [](bool tables) {
    gpu_test::Machine machine;
    if (tables) {
      // The tables come with the first place noted, here one no node holds.
      machine.core.vertexPlaces().track(true);
      // Noting this place is what makes the tables exist; no node's word lies at 0x80100000.
      machine.core.vertexPlaces().note(0x80100000, 0x00100010, {.x = 16, .y = 16, .site = 0x80012340});
      EXPECT_TRUE(machine.core.vertexPlaces().tablesExist());
    }
    Words several = dots({1, 2});
    several.insert(several.end(), {0x24808080, 0x00100010, 0x00000000, 0x00100040, 0x00000010, 0x00400020, 0x00001000});
    machine.node(kHead, 0x20000, several);
    machine.node(0x80020000, 0x30000, {0x2C808080, 0x00500050, 0x00000000, 0x00500070, 0x00000010, 0x00700050,
                                       0x00001000, 0x00700070, 0x00001010});
    machine.node(0x80030000, 0xFFFFFF, {0x38112233, 0x00000000, 0x00445566, 0x00300000, 0x00778899, 0x00000030,
                                        0x00AABBCC, 0x00300030, 0x02000000, 0x00200020, 0x00100010});
    psx::gpu::submitOrderingTable(machine.core, machine.gpu, kHead);
    return machine.seal();
  };
  const psx::present::FrameRecord withTables = recordOf(true);
  ASSERT_TRUE(withTables.complete());
  ASSERT_EQ(withTables.entries().size(), 6u) << "two dots, a triangle, two quads and a fill";
  // Place lookups must not change any field of the record when no place matches.
  EXPECT_TRUE(recordOf(false) == withTables);
}

// The node links to itself: it is sent once, then the repeat step is refused and the fault
// latched.
TEST_F(ListWalk, SelfLinkedNodeIsSentOnceAndRefused) {
  machine.node(kHead, kHead, dot(1));
  walk();
  EXPECT_EQ(machine.drawnIds(), Words{1});
  ASSERT_TRUE(render().faultLatched());
  EXPECT_EQ(render().faultCause(), psx::render::FaultCause::kDrawListCycle);
  // The count "2 nodes" includes the refused step back to the head.
  EXPECT_EQ(render().faultDetail(),
            "draw-list cycle at 0x80010000, refused by gpu/ordering_table:OrderingTableCursor::advance: node "
            "0x80010000 links back to it after 2 nodes; guest writer block 0x00000000 (its function is not on the shadow "
            "call stack) wrote 0x80010000");
}

// However long the tail before the loop and the loop itself, every node is
// drawn once and the step that would repeat one is refused.
TEST_F(ListWalk, LoopsAreRefusedBeforeAnyNodeIsDrawnTwice) {
  struct Case {
    std::uint32_t tail;
    std::uint32_t loop;
  };
  // Each case gives the length of the tail before the loop and of the loop itself; {0, 2} has no
  // tail and {6, 1} ends on a self-link.
  const Case cases[] = {{0, 2}, {1, 2}, {3, 5}, {6, 1}, {2, 9}, {17, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("tail {} loop {}", c.tail, c.loop));
    gpu_test::Machine fresh;
    const std::uint32_t nodes = c.tail + c.loop;
    Words expected;
    for (std::uint32_t i = 0; i < nodes; ++i) {
      // The last node links back to the node at index tail, the first node of the loop.
      const std::uint32_t next = i + 1 < nodes ? i + 1 : c.tail;
      fresh.node(kHead + 0x100 * i, kHead + 0x100 * next, dot(i));
      expected.push_back(i);
    }
    psx::gpu::submitOrderingTable(fresh.core, fresh.gpu, kHead);
    EXPECT_EQ(fresh.drawnIds(), expected);
    // The detail names the node the loop returns to, the last node as the one linking back, and
    // nodes + 1 steps. For tail 3 and loop 5, it names 0x80010300, then 0x80010700, and 9 nodes.
    EXPECT_EQ(fresh.game.renderDevice.faultDetail(),
              fmt::format("draw-list cycle at 0x{:08X}, refused by gpu/ordering_table:OrderingTableCursor::advance: "
                          "node 0x{:08X} links back to it after {} nodes; guest writer block 0x00000000 (its function is "
                          "not on the shadow call stack) wrote 0x{:08X}",
                          kHead + 0x100 * c.tail, kHead + 0x100 * (nodes - 1), nodes + 1,
                          kHead + 0x100 * (nodes - 1)));
  }
}

TEST_F(ListWalk, ALoopDrawsIntoVramOnce) {
  // The head uploads a pixel; in the loop, node A copies (1, 0) to (2, 0)
  // and node B copies (0, 0) to (1, 0). Only a second pass through A would
  // carry the pixel on to (2, 0).
  machine.node(kHead, 0x10100, {0xA0000000, 0x00000000, 0x00010001, 0x00001234});
  machine.node(0x80010100, 0x10200, {0x80000000, 0x00000001, 0x00000002, 0x00010001});
  machine.node(0x80010200, 0x10100, {0x80000000, 0x00000000, 0x00000001, 0x00010001});
  // The walk goes head, A, B, then refuses the step back to A.
  walk();
  EXPECT_EQ(machine.pixel(1, 0), 0x1234);
  EXPECT_EQ(machine.pixel(2, 0), 0);
  EXPECT_TRUE(render().faultLatched());
}

TEST_F(ListWalk, NamedTablesAndAssignmentsGiveEveryPacketItsSlot) {
  // A four-bucket table walked from its last bucket down, a packet hanging
  // off bucket 2, and a node outside every table.
  const std::uint32_t base = 0x80040000;
  // Table 3 has four buckets and is walked from its last bucket down.
  tables().name(3, base, 4, 4, OtWalk::kDescending);
  // Table 5 is walked ascending, so its slots record descending as false.
  tables().name(5, 0x80050000, 1, 4, OtWalk::kAscending);
  machine.node(base + 12, base + 8, {});
  machine.node(base + 8, 0x60000, {});
  machine.node(0x80060000, base + 4, dot(1));
  machine.node(base + 4, base + 0, {});
  machine.node(base + 0, 0x70000, {});
  machine.node(0x80070000, 0xFFFFFF, dot(2));
  // Two assignments for the same node, one through a mirror: the later one, {5, 7}, wins.
  tables().assign(0x80060000, {5, 0});
  tables().assign(0x00060000, {5, 7});
  // This node lies inside table 3, and its table slot {3, 1} wins over this assignment.
  tables().assign(base + 4, {5, 9});
  // Table 9 is never named; an unnamed table counts as descending.
  tables().assign(0x80070000, {9, 1});
  // The walk begins at bucket 3, the table's last bucket.
  walk(base + 12);

  const psx::present::FrameRecord record = machine.seal();
  std::vector<std::pair<OtSlot, bool>> starts;
  for (const psx::present::SlotStart& start : record.slotStarts()) starts.push_back({start.slot, start.descending});
  EXPECT_EQ(starts, (std::vector<std::pair<OtSlot, bool>>{
                        {{3, 3}, true}, {{3, 2}, true}, {{5, 7}, false}, {{3, 1}, true}, {{3, 0}, true}, {{9, 1}, true}}));
  ASSERT_EQ(record.chainRuns().size(), 1u);
  EXPECT_EQ(record.chainRuns()[0].head, base + 12);
  // The table is left at the walk's end; the assignments were for this walk only.
  EXPECT_EQ(record.tableExits().size(), 4u);
  // A new walk starts with no assignments left from the last one.
  tables().beginWalk();
  EXPECT_FALSE(tables().assigned(0x80060000));
}

TEST_F(ListWalk, EmptyPlacementsEnterTheirSlotAfterTheirNode) {
  machine.node(kHead, 0x10100, {});
  machine.node(0x80010100, 0xFFFFFF, dot(1));
  // 0x00010000 is kHead through a mirror. kHead's first placement is {4, 10}, so the later {4, 11}
  // for kHead is not the one entered.
  tables().placeEmpty({4, 10}, 0x00010000);
  tables().placeEmpty({4, 11}, kHead);
  // An empty slot enters after its node, so {4, 12} follows the second node.
  tables().placeEmpty({4, 12}, 0x80010100);
  walk();
  const psx::present::FrameRecord record = machine.seal();
  ASSERT_EQ(record.slotStarts().size(), 2u);
  EXPECT_EQ(record.slotStarts()[0].slot, (OtSlot{4, 10}));
  EXPECT_EQ(record.slotStarts()[1].slot, (OtSlot{4, 12}));
}

TEST_F(ListWalk, HostPacketsGoBeforeAndAfterTheirNodesWithTheirPlaces) {
  machine.node(kHead, 0x10100, dot(1));
  machine.node(0x80010100, 0x10200, {});
  machine.node(0x80010200, 0xFFFFFF, dot(2));
  const Words placed = dot(0x21, 3);
  const std::optional<psx::cpu::GtePlace> places[] = {std::nullopt, psx::cpu::GtePlace{.x = 3.5f}};
  // The head and node are both given through mirrors of kHead; they still match the list.
  packets().insertBefore(machine.core, 0x00010000, 0xA0010000, dot(0x10));
  // Packets after a node go in the order they were inserted, with their places and their placing
  // site.
  packets().insertAfter(machine.core, kHead, kHead, {placed, places}, 0x80077770);
  packets().insertAfter(machine.core, kHead, 0x80010100, {dot(0x30), {}}, 0);
  packets().insertBefore(machine.core, kHead, 0x80010100, dot(0x31));
  // Packets before a node keep insertion order, so 0x10 is drawn before 0x11.
  packets().insertBefore(machine.core, kHead, kHead, dot(0x11));
  walk();
  // Host words have word address 0 and writer 0; each is booked to the node it was inserted at.
  EXPECT_EQ(machine.drawn(), (std::vector<Drawn>{{0x10, 0, kHead, 0},
                                                 {0x11, 0, kHead, 0},
                                                 {1, 0x80010004, kHead, kFixtureWriter},
                                                 {0x21, 0, kHead, 0, 0x80077770},
                                                 {0x31, 0, 0x80010100, 0},
                                                 {0x30, 0, 0x80010100, 0},
                                                 {2, 0x80010204, 0x80010200, kFixtureWriter}}));
  // Drawn once: the next walk of the list sends only the guest's words.
  walk();
  EXPECT_EQ(machine.drawnIds(), (Words{1, 2}));
}

// The node's own dot and a triangle, as the recorder saw them: the dot's id
// and each triangle vertex's x and y.
std::pair<Words, std::vector<std::pair<std::int32_t, std::int32_t>>> dotAndTriangle(
    const psx::present::FrameRecord& record) {
  std::pair<Words, std::vector<std::pair<std::int32_t, std::int32_t>>> seen;
  for (const psx::present::RecordEntry& entry : record.entries()) {
    const auto& primitive = std::get<psx::present::DrawPrimitive>(entry);
    if (primitive.kind == psx::present::PrimitiveKind::kSprite) {
      seen.first.push_back(primitive.vertices[0].r);
      continue;
    }
    EXPECT_EQ(primitive.wordAddress, 0x80010104u);
    for (int i = 0; i < primitive.vertexCount; ++i) {
      seen.second.emplace_back(primitive.vertices[i].x, primitive.vertices[i].y);
    }
  }
  return seen;
}

TEST_F(ListWalk, ReplacementsAndMovesChangeOnlyTheWordsSent) {
  const Words triangle = {0x20000000, 0x00100010, 0x00200020, 0x0030FFF0};
  machine.node(kHead, 0x10100, dots({1, 2}));
  machine.node(0x80010100, 0xFFFFFF, triangle);
  // Of two replacements for one node, only the later one is sent.
  packets().replace(machine.core, kHead, kHead, dots({5, 6}));
  packets().replace(machine.core, kHead, kHead, dots({7, 8}));
  // Moves at one node through two mirrors add up to +0x10. The vertex x 0xFFF0 reads as -0x10 and
  // ends at 0.
  packets().moveX(machine.core, kHead, 0x80010100, 0x20);
  packets().moveX(machine.core, kHead, 0x00010100, -0x10);
  walk();
  const psx::present::FrameRecord record = machine.seal();
  EXPECT_EQ(dotAndTriangle(record).first, (Words{7, 8}));
  EXPECT_EQ(dotAndTriangle(record).second, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                               {0x20, 0x10}, {0x30, 0x20}, {0, 0x30}}));
  // Replacement words are recorded at the node's own word addresses, so the second dot is at
  // 0x8001000C.
  EXPECT_EQ(std::get<psx::present::DrawPrimitive>(record.entries()[1]).wordAddress, 0x8001000Cu);
  // The guest's first dot word, 0x68000001, is still in RAM.
  EXPECT_EQ(machine.core.mem_r32(kHead + 4), 0x68000001u) << "guest RAM is never written";
  // Used up by the walk.
  walk();
  const psx::present::FrameRecord again = machine.seal();
  EXPECT_EQ(dotAndTriangle(again).first, (Words{1, 2}));
  EXPECT_EQ(dotAndTriangle(again).second, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                              {0x10, 0x10}, {0x20, 0x20}, {-0x10, 0x30}}));
}

// Node 0x80030000 is never reached, because the walk is cut short by the cycle at the head.
TEST_F(ListWalk, PacketsLeftOffACutShortWalkAreDroppedAndCounted) {
  machine.node(kHead, kHead, dot(1));
  packets().insertBefore(machine.core, kHead, 0x80030000, dot(9));
  packets().insertAfter(machine.core, kHead, 0x80030000, {dot(9), {}}, 0);
  test_support::LogCapture log;
  walk();
  EXPECT_EQ(machine.drawnIds(), Words{1});
  // Both packets queued at the unreached node count as dropped.
  EXPECT_EQ(packets().droppedPackets(), 2u);
  EXPECT_EQ(log.bodies(), (std::vector<std::string>{
                               "[render:error] draw-list cycle at 0x80010000, refused by "
                               "gpu/ordering_table:OrderingTableCursor::advance: node 0x80010000 links back to it "
                               "after 2 nodes; guest writer block 0x00000000 (its function is not on the shadow call "
                               "stack) wrote 0x80010000; the renderer is latched off for the rest of this process and "
                               "no later capture is a picture of the game",
                               "[host-packets:warn] the walk from 0x80010000 at field 0 was cut short by a draw-list "
                               "cycle and never entered node 0x80030000: dropped 2 packet(s)",
                           }));
  // Once the cycle is gone, a second walk draws no dropped packet.
  machine.node(kHead, 0xFFFFFF, dot(1));
  walk();
  EXPECT_EQ(machine.drawnIds(), Words{1});
}

// A node with no words still gets its packets before and after, and its empty placement.
TEST_F(ListWalk, ZeroWordNodeKeepsItsPacketsAndPlacement) {
  machine.node(kHead, 0xFFFFFF, {});
  packets().insertBefore(machine.core, kHead, kHead, dot(1));
  packets().insertAfter(machine.core, kHead, kHead, {dot(2), {}}, 0);
  tables().placeEmpty({2, 2}, kHead);
  walk();
  const psx::present::FrameRecord record = machine.seal();
  EXPECT_EQ(gpu_test::drawnIds(record), (Words{1, 2}));
  EXPECT_EQ(record.slotStarts().size(), 1u);
}

TEST_F(ListWalk, DiagnosticWalkAppliesChangesButInsertsNothing) {
  machine.node(kHead, 0x10100, {tag(1)});
  machine.node(0x80010100, 0xFFFFFF, {0x68000000, 0x00050005});
  packets().insertAfter(machine.core, kHead, kHead, {Words{tag(9)}, {}}, 0);
  packets().replace(machine.core, kHead, kHead, Words{tag(2)});
  packets().moveX(machine.core, kHead, 0x80010100, 3);
  // Constructing the walk already stands on the first node, with queued changes applied.
  psx::gpu::OrderingTableWalk walk(machine.core, kHead);
  // The node is reported by its 24-bit link form, not by the KSEG0 head.
  EXPECT_EQ(walk.node(), 0x10000u);
  EXPECT_EQ(walk.index(), 1u);
  // The words show the replacement tag(2), and the inserted tag(9) is absent.
  EXPECT_EQ(Words(walk.words().begin(), walk.words().end()), Words{tag(2)});
  ASSERT_TRUE(walk.advance());
  EXPECT_EQ(walk.index(), 2u);
  // A header with a word count of 2 and the end link.
  EXPECT_EQ(walk.header(), 0x02FFFFFFu);
  EXPECT_EQ(walk.movedX(), 3);
  // The move of 3 is applied to the dot's vertex x, 5 becoming 8.
  EXPECT_EQ(Words(walk.words().begin(), walk.words().end()), (Words{0x68000000, 0x00050008}));
  // advance returns false when it ends on a terminator, and no cycle is reported.
  EXPECT_FALSE(walk.advance());
  EXPECT_FALSE(walk.cycleRefused());
}

// The guest's list and words are the game's to change after a native drew
// at them: what no longer fits is left out, logged, and the walk goes on.
TEST_F(ListWalk, PacketsOffTheChainOfACompleteWalkAreDropped) {
  machine.node(kHead, 0xFFFFFF, dot(1));
  packets().insertAfter(machine.core, kHead, 0x80030000, {dot(9), {}}, 0);
  walk();
  EXPECT_EQ(machine.drawnIds(), Words{1});
  EXPECT_EQ(packets().droppedPackets(), 1u);
  EXPECT_FALSE(render().faultLatched());
}

TEST_F(ListWalk, AReplacementOfAnotherSizeLeavesTheNodesOwnWords) {
  machine.node(kHead, 0xFFFFFF, {tag(1), tag(2)});
  // A replacement is used only when it has as many words as the node; this one has a single word
  // for a two-word node.
  packets().replace(machine.core, kHead, kHead, Words{tag(3)});
  psx::gpu::OrderingTableWalk walk(machine.core, kHead);
  EXPECT_EQ(Words(walk.words().begin(), walk.words().end()), (Words{tag(1), tag(2)}));
  EXPECT_FALSE(walk.advance());
}

TEST_F(ListWalk, AMoveOfAPolyLineLeavesItUnmoved) {
  // Command 0x48 is a poly-line closed by 0x55555555; a move leaves such a command unchanged and
  // reports movedX 0.
  const Words polyLine = {0x48000000, 0x00010001, 0x00020002, 0x55555555};
  machine.node(kHead, 0xFFFFFF, polyLine);
  packets().moveX(machine.core, kHead, kHead, 1);
  psx::gpu::OrderingTableWalk walk(machine.core, kHead);
  EXPECT_EQ(Words(walk.words().begin(), walk.words().end()), polyLine);
  EXPECT_EQ(walk.movedX(), 0);
  EXPECT_FALSE(walk.advance());
}

TEST(OtTables, SlotOfANodeInsideANamedTable) {
  psx::gpu::OtTables tables;
  tables.name(1, 0x80100000, 8, 8, OtWalk::kDescending);
  // The same base through a mirror replaces table 1 with table 2, which has four 4-byte buckets.
  tables.name(2, 0x00100000, 4, 4, OtWalk::kAscending);
  tables.name(3, 0x80200000, 2, 0, OtWalk::kDescending);
  ASSERT_EQ(tables.areas().size(), 2u) << "a table of the same base is renamed";
  // 0xA0100008 is the third bucket of table 2 through a mirror.
  EXPECT_EQ(tables.slotOf(0xA0100008), (OtSlot{2, 2}));
  EXPECT_EQ(tables.slotOf(0x8010000C), (OtSlot{2, 3}));
  // 0x80100010 is one past table 2's last bucket.
  EXPECT_FALSE(tables.slotOf(0x80100010));
  EXPECT_FALSE(tables.slotOf(0x80200000));
  EXPECT_FALSE(tables.descending(2));
  EXPECT_TRUE(tables.descending(3));
  // A table never named counts as descending.
  EXPECT_TRUE(tables.descending(44));
}

TEST(OtTables, ManyFramesWithoutAWalkHoldBoundedWorkAndTheWalkSeesTheSame) {
  psx::gpu::OtTables tables;
  // Three million assignments and placements over four nodes, as natives
  // drawing frame after frame on a list nobody walks would make.
  constexpr std::uint32_t kNodes[] = {0x80000010, 0x80000020, 0xA0000030, 0x80000040};
  // Each node gets 750,000 assignments and as many empty placements.
  for (std::uint32_t i = 0; i < 3'000'000; ++i) {
    tables.assign(kNodes[i % 4], {1, i});
    tables.placeEmpty({2, i}, kNodes[i % 4]);
  }
  // Held work must stay under 4 MiB despite six million calls.
  EXPECT_LE(tables.held(), 4u * 1024 * 1024) << "held work grows with the guest's calls";
  tables.assign(kNodes[1], {3, 7});
  tables.placeEmpty({4, 9}, kNodes[1]);
  tables.beginWalk();
  // The last i with i % 4 == 0 is 2,999,996.
  EXPECT_EQ(tables.assigned(kNodes[0]), (OtSlot{1, 2'999'996}));
  EXPECT_EQ(tables.assigned(kNodes[1]), (OtSlot{3, 7})) << "an assignment after the folding stays the latest";
  EXPECT_EQ(tables.assigned(kNodes[3]), (OtSlot{1, 2'999'999}));
  // Placements keep the first one per node: {2, 0} for node 0, {2, 1} for node 1, and so on.
  EXPECT_EQ(tables.emptyAfter(kNodes[0]), (OtSlot{2, 0})) << "the first placement stays the one found";
  EXPECT_EQ(tables.emptyAfter(kNodes[1]), (OtSlot{2, 1}));
  EXPECT_EQ(tables.emptyAfter(kNodes[2]), (OtSlot{2, 2}));
  tables.endWalk();
  // After endWalk, nothing from the walk is held.
  EXPECT_EQ(tables.held(), 0u);
}

// How many assignments a table holds before the next one folds them to one
// per node.
std::size_t assignmentsBeforeAFold() {
  psx::gpu::OtTables probe;
  for (std::uint32_t i = 0; i < 16'000'000; ++i) {
    const std::size_t before = probe.held();
    probe.assign(0x80000010, {1, i});
    if (probe.held() <= before) return before;
  }
  ADD_FAILURE() << "the assignments were never folded";
  return 0;
}

// A walk right after the fold, with every node but the last one assigned
// only before it: each node still has its latest bucket.
TEST(OtTables, AWalkRightAfterAFoldSeesEveryNodesLatestBucket) {
  const std::size_t held = assignmentsBeforeAFold();
  ASSERT_GT(held, 4u);
  constexpr std::uint32_t kLate = 0x80000800;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> nodes;
  };
  const Case cases[] = {
      {"one node, RAM's first word", {0x80000000}},
      {"nodes across RAM, a mirror among them", {0x801FFFFC, 0x80000010, 0xA0000030, 0x80000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx::gpu::OtTables tables;
    // Fills the table up to the fold point, round-robin over the case's nodes.
    for (std::uint32_t i = 0; i < held; ++i) tables.assign(c.nodes[i % c.nodes.size()], {1, i});
    // This assignment triggers the fold, and it must survive as the newest one.
    tables.assign(kLate, {3, 7});
    EXPECT_EQ(tables.held(), c.nodes.size() + 1) << "folded to one assignment per node";
    tables.beginWalk();
    for (std::size_t k = 0; k < c.nodes.size(); ++k) {
      SCOPED_TRACE(fmt::format("node {:08x}", c.nodes[k]));
      // The largest i below held with i % n == k. For held 10, n 4 and k 1, (10 - 1 - 1) / 4 * 4 +
      // 1 = 9.
      const std::size_t latest = (held - 1 - k) / c.nodes.size() * c.nodes.size() + k;
      EXPECT_EQ(tables.assigned(c.nodes[k]), (OtSlot{1, static_cast<std::uint32_t>(latest)}));
    }
    EXPECT_EQ(tables.assigned(kLate), (OtSlot{3, 7}));
    tables.endWalk();
  }
}

TEST(OtTablesDeathTest, AnAssignmentAskedForOutsideAWalkIsFatal) {
  psx::gpu::OtTables tables;
  // With nothing assigned, the lookup outside a walk just finds nothing.
  EXPECT_FALSE(tables.assigned(0x80000010));
  tables.assign(0x80000010, {1, 1});
  // Once an assignment is pending, asking for it before beginWalk aborts with this message.
  EXPECT_DEATH(tables.assigned(0x80000010), "FATAL: an assigned bucket was asked for outside a walk");
}

}  // namespace
