/*
 * Tests HostPackets, the core's store of host-made GP0 packets placed before or after nodes of a
 * guest ordering table, plus replacement words and x moves for nodes, each filed under a table.
 * The fixture inserts dot packets, and walk() runs one beginWalk/draw/endWalk cycle and returns
 * the ids the GPU recorded, so most checks compare what a walk draws. Further cases cover address
 * forms, nested scopes, discarding by placing site, pool capacities and drops, save/load round
 * trips, rejected loads and a fatal change inside a walk.
 */
#include "runtime/psx/gpu/host_packets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/psx/platform/blob.h"
#include "tests/runtime/psx/gpu/gpu_machine.h"
#include "tests/support/log_capture.h"

namespace {

using psx::gpu::HostPackets;
using Words = std::vector<std::uint32_t>;

// Table and node used by most tests, both in the cached segment.
constexpr std::uint32_t kTable = 0x80010000;
constexpr std::uint32_t kNode = 0x80020000;

class HostPacketsTest : public testing::Test {
 protected:
  HostPackets& packets() { return machine.core.hostPackets(); }
  void insert(std::uint32_t node, Words words, bool after = false) {
    // The packet has no GTE places and placing site 0, and goes before the node unless `after` is
    // set.
    packets().insert(machine.core, kTable, node, {words, {}}, 0, after);
  }
  // A packet of one dot per id, which the recorder names.
  void insertDots(std::uint32_t node, std::initializer_list<std::uint32_t> ids, bool after = false) {
    insert(node, gpu_test::dots(ids), after);
  }
  // One walk over the given nodes, answering the dots the device drew.
  Words walk(std::initializer_list<std::uint32_t> nodes) {
    packets().beginWalk(kTable);
    for (const std::uint32_t node : nodes) {
      // For each node the walk asks for the packets placed before it (false), then those placed
      // after it (true).
      packets().draw(machine.gpu, node, false);
      packets().draw(machine.gpu, node, true);
    }
    packets().endWalk(machine.core, HostPackets::WalkEnd::kListEnd);
    // Sealing returns only the dots sent during this walk.
    return machine.drawnIds();
  }

  gpu_test::Machine machine;
};

TEST_F(HostPacketsTest, EveryFormOfAnAddressNamesOneNodeAndTable) {
  // Table and node are given in uncached, physical and cached forms, and all of them must name the
  // same table and node.
  packets().insertBefore(machine.core, 0xA0010000, 0x00020000, gpu_test::dot(1));
  packets().insertAfter(machine.core, 0x00010000, 0x80020000, {gpu_test::dot(2), {}}, 0);
  packets().select(0x80010000);
  EXPECT_EQ(packets().selectedCount(), 2u);
  EXPECT_EQ(packets().first(HostPackets::ramOffset(0xA0020000), true), 1u);
  EXPECT_EQ(packets().first(0x20004, false), 2u);
  // The packet inserted before is drawn first, then the packet inserted after.
  EXPECT_EQ(walk({0xA0020000}), (Words{1, 2}));
}

TEST_F(HostPacketsTest, ANodeDrawsItsPacketsOnlyOnce) {
  insertDots(kNode, {1, 2});
  insert(kNode, {});
  insertDots(kNode, {3}, true);
  // The node is walked twice but its dots come out once, and the empty packet adds nothing.
  EXPECT_EQ(walk({kNode, kNode}), (Words{1, 2, 3}));
}

TEST_F(HostPacketsTest, TheLatestReplacementWinsAndMovesAddUp) {
  // A second replace of the same node supersedes the first, so only {3, 4} is kept.
  packets().replace(machine.core, kTable, kNode, Words{1, 2});
  packets().replace(machine.core, kTable, kNode, Words{3, 4});
  // Moves add up across address forms of one node: 5 plus -7 gives -2.
  packets().moveX(machine.core, kTable, kNode, 5);
  packets().moveX(machine.core, kTable, 0x00020000, -7);
  packets().moveX(machine.core, kTable, 0x80030000, 100);
  packets().select(kTable);
  EXPECT_EQ(Words(packets().replaced(kNode).begin(), packets().replaced(kNode).end()), (Words{3, 4}));
  EXPECT_TRUE(packets().replaced(0x80030000).empty());
  EXPECT_EQ(packets().movedX(kNode), -2);
  // A node never moved reads 0.
  EXPECT_EQ(packets().movedX(0x80040000), 0);
  // Another table's changes are not selected.
  packets().select(0x80050000);
  EXPECT_TRUE(packets().replaced(kNode).empty());
  EXPECT_EQ(packets().movedX(kNode), 0);
}

TEST_F(HostPacketsTest, ScopesHideOuterPacketsAndDropInnerOnes) {
  insertDots(kNode, {1});
  // Packets inserted before a scope opens stay hidden until that scope closes.
  const HostPackets::Scope outer = packets().open();
  insertDots(kNode, {2});
  const HostPackets::Scope inner = packets().open();
  insertDots(kNode, {3});
  EXPECT_EQ(walk({kNode}), Words{3});
  // Closing drops what the scope added (dot 3) and shows the enclosing scope's dot 2 again.
  packets().close(inner);
  EXPECT_EQ(walk({kNode}), Words{2});
  insertDots(kNode, {4});
  // The table is named by its uncached address. This clears dot 2 and dot 4, yet dot 1 draws again
  // once `outer` closes.
  packets().discard(0xA0010000);
  EXPECT_EQ(walk({kNode}), Words{});
  packets().close(outer);
  EXPECT_EQ(walk({kNode}), Words{1});
}

TEST_F(HostPacketsTest, DiscardingBySiteLeavesOtherProducersAndTables) {
  packets().insertAfter(machine.core, kTable, kNode, {gpu_test::dot(1), {}}, 0x80001000);
  packets().insertAfter(machine.core, kTable, kNode, {gpu_test::dot(2), {}}, 0x80002000);
  packets().replace(machine.core, kTable, 0x80030000, gpu_test::dot(9));
  packets().insertAfter(machine.core, 0x80050000, kNode, {gpu_test::dot(3), {}}, 0x80001000);
  packets().insertAfter(machine.core, kTable, kNode, {gpu_test::dot(4), {}}, 0x80001000);
  // Dots 1, 3 and 4 share one site, but dot 3 is under another table. Discarding the site on
  // kTable leaves dot 2, the replacement and the other table's dot.
  packets().discardPlaced(0xA0010000, 0x80001000);
  packets().select(kTable);
  EXPECT_EQ(Words(packets().replaced(0x80030000).begin(), packets().replaced(0x80030000).end()), gpu_test::dot(9));
  EXPECT_EQ(walk({kNode}), Words{2});
  packets().select(0x80050000);
  EXPECT_EQ(packets().selectedCount(), 1u) << "another table keeps the site's packets";
}

TEST_F(HostPacketsTest, RoomForAnswersWithinBothPools) {
  // With nothing held, exactly the full capacities fit and one packet more does not.
  EXPECT_TRUE(packets().roomFor(HostPackets::kPacketCapacity, HostPackets::kWordCapacity));
  EXPECT_FALSE(packets().roomFor(HostPackets::kPacketCapacity + 1, 0));
  // A packet 8 words short of the pool leaves room for 8 more words but not 9.
  insert(kNode, Words(HostPackets::kWordCapacity - 8, 0));
  EXPECT_TRUE(packets().roomFor(1, 8));
  EXPECT_FALSE(packets().roomFor(1, 9));
}

TEST_F(HostPacketsTest, DrawnPacketsFreeTheirWordsAtTheNextWalk) {
  // Twice the word capacity, a walk at a time: what a walk drew is let go
  // when the next walk begins.
  const Words big(HostPackets::kWordCapacity / 3, 0);
  // Each round takes a third of the word pool, so six rounds need twice the pool. That fits only
  // if each beginWalk frees what the previous walk drew.
  for (int round = 0; round < 6; ++round) {
    insert(kNode, big);
    packets().replace(machine.core, kTable, 0x80030000, Words(4, 0));
    packets().beginWalk(kTable);
    packets().draw(machine.gpu, kNode, false);
    packets().endWalk(machine.core, HostPackets::WalkEnd::kListEnd);
  }
  insertDots(kNode, {7});
  // After the rounds a new dot still fits and is the only thing drawn.
  EXPECT_EQ(walk({kNode}), Words{7});
}

TEST_F(HostPacketsTest, SavedPacketsLoadBackWithTheirPlaces) {
  // The position word 0xFFFE0001 has x = 1 and 0xFFFE in the y half.
  const Words words = gpu_test::dot(10, 0xFFFE0001);
  // One optional place per word: none for the command, and one for the position word whose 0.5, 3
  // and 9 return below as sub-pixel x, depth and tag.
  const std::optional<psx::cpu::GtePlace> places[] = {std::nullopt, psx::cpu::GtePlace{1.5f, -2.f, 3.f, 0.5f, 9}};
  packets().insertAfter(machine.core, kTable, kNode, {words, places}, 0x80001230);
  packets().replace(machine.core, kTable, 0x80030000, Words{20});
  packets().moveX(machine.core, kTable, kNode, -4);
  psx::platform::BlobWriter writer;
  packets().save(writer);
  const std::vector<std::uint8_t> saved = writer.take();

  gpu_test::Machine other;
  psx::platform::BlobReader reader(saved);
  std::string error;
  ASSERT_TRUE(other.core.hostPackets().load(reader, error)) << error;
  psx::platform::BlobWriter again;
  other.core.hostPackets().save(again);
  // Saving what was loaded must reproduce the original bytes exactly.
  EXPECT_EQ(again.take(), saved);
  other.core.hostPackets().select(kTable);
  EXPECT_EQ(other.core.hostPackets().movedX(kNode), -4);
  other.core.hostPackets().beginWalk(kTable);
  other.core.hostPackets().draw(other.gpu, kNode, true);
  other.core.hostPackets().endWalk(other.core, HostPackets::WalkEnd::kListEnd);
  const psx::present::FrameRecord record = other.seal();
  // The loaded dot keeps id 10, kNode as its packet and site 0x80001230, with word address and
  // writer 0.
  EXPECT_EQ(gpu_test::drawn(record), (std::vector<gpu_test::Drawn>{{10, 0, kNode, 0, 0x80001230}}));
  const psx::present::RecordVertex& vertex = std::get<psx::present::DrawPrimitive>(record.entries()[0]).vertices[0];
  EXPECT_EQ(vertex.subPixelX, 0.5f);
  EXPECT_EQ(vertex.depth, 3.f);
  EXPECT_EQ(vertex.tag, 9u);
}

TEST_F(HostPacketsTest, ALoadThatDoesNotDecodeChangesNothing) {
  const auto u32 = [](psx::platform::BlobWriter& w, std::initializer_list<std::uint32_t> values) {
    for (const std::uint32_t value : values) w.u32(value);
  };
  // One packet record: table, node, first word, word count and a zero, then two false flags.
  const auto packet = [&](psx::platform::BlobWriter& w, std::uint32_t node, std::uint32_t first, std::uint32_t count) {
    u32(w, {kTable, node, first, count, 0});
    w.boolean(false);
    w.boolean(false);
  };
  // The word pool: its count, then each word followed by a false flag.
  const auto words = [&](psx::platform::BlobWriter& w, std::uint32_t count) {
    w.u32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      w.u32(i);
      w.boolean(false);
    }
  };
  struct Case {
    std::function<void(psx::platform::BlobWriter&)> write;
    std::string error;
  };
  // The streams imply this order: packet count and packets, replacement count and replacements,
  // the word pool, then the move count. Each case breaks one limit or cross-check.
  const Case cases[] = {
      {[&](auto& w) { w.u32(32769); }, "host packets: more than the 32768 packets or replacements held"},
      {[&](auto& w) { u32(w, {0, 32769}); }, "host packets: more than the 32768 packets or replacements held"},
      {[&](auto& w) { u32(w, {0, 0, 294913}); }, "host packets: more than the 294912 words held"},
      {[&](auto& w) { u32(w, {0, 0, 0, 8193}); }, "host packets: more than the 8192 moves held"},
      {[&](auto& w) { u32(w, {1, 0}); }, "host packets: the stream ends early"},
      {[&](auto& w) { u32(w, {0, 0, 0}); }, "host packets: the stream ends early"},
      {[&](auto& w) {
         w.u32(1);
         // Words 2..4 of a 4-word pool: first 2 plus count 3 reaches past the end.
         packet(w, 0x20000, 2, 3);
         w.u32(0);
         words(w, 4);
         w.u32(0);
       },
       "host packets: a packet at node 0x80020000 reaches past the 4 words"},
      {[&](auto& w) {
         w.u32(1);
         packet(w, 0x20000, 0, 3);
         w.u32(1);
         // The one replacement takes word 2, which the packet's words 0..2 already use.
         packet(w, 0x30000, 2, 1);
         words(w, 4);
         w.u32(0);
       },
       "host packets: a packet at node 0x80030000 shares its words with another"},
  };
  // This dot must survive every failed load.
  insertDots(kNode, {1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    psx::platform::BlobWriter writer;
    c.write(writer);
    const std::vector<std::uint8_t> bytes = writer.take();
    psx::platform::BlobReader reader(bytes);
    std::string error;
    EXPECT_FALSE(packets().load(reader, error));
    EXPECT_EQ(error, c.error);
  }
  // No failed load changed the held state, so the dot still draws alone.
  EXPECT_EQ(walk({kNode}), Words{1});
}

// Fills one pool to its capacity; the next item of that kind is dropped,
// reported once, and what the pools held still draws.
TEST_F(HostPacketsTest, EachPoolTakesItsCapacityAndDropsOneMore) {
  struct Case {
    const char* name;
    std::function<void(HostPackets&)> fill;
    std::function<void(HostPackets&)> more;
    const char* report;
    // How many packets are selected and how far the node is moved once the extra item is dropped.
    std::size_t packets, moves;
  };
  Core& core = machine.core;
  const Case cases[] = {
      {"packets",
       [&](HostPackets& p) {
         for (std::size_t i = 0; i < HostPackets::kPacketCapacity; ++i) {
           // Empty packets use no words, so only the packet pool fills.
           p.insert(core, kTable, kNode, {Words{}, {}}, 0, false);
         }
       },
       [&](HostPackets& p) { p.insert(core, kTable, 0x00020004, {Words{}, {}}, 0, false); },
       "insert of 0 word(s) before node 0x00020004 of table 0x80010000 refused at field 0: 32768 of 32768 packets, 0 "
       "of 32768 replacements, 0 of 294912 words and 0 of 8192 moves held",
       HostPackets::kPacketCapacity, 0},
      {"replacements",
       [&](HostPackets& p) {
         // Every accepted replacement is empty, so the node reads empty afterwards only if the
         // one-word replacement was dropped.
         for (std::size_t i = 0; i < HostPackets::kPacketCapacity; ++i) p.replace(core, kTable, kNode, {});
       },
       [&](HostPackets& p) { p.replace(core, kTable, kNode, Words{1}); },
       "replacement by 1 word(s) of node 0x80020000 of table 0x80010000 refused at field 0: 0 of 32768 packets, "
       "32768 of 32768 replacements, 0 of 294912 words and 0 of 8192 moves held",
       0, 0},
      {"words",
       [&](HostPackets& p) {
         // The two packets bring the word pool exactly to capacity, so the next one-word insert is
         // refused.
         p.insert(core, kTable, kNode, {Words(HostPackets::kWordCapacity - 1, 0), {}}, 0, false);
         p.insert(core, kTable, kNode, {Words{1}, {}}, 0, true);
       },
       [&](HostPackets& p) { p.insert(core, kTable, kNode, {Words{2}, {}}, 0, true); },
       "insert of 1 word(s) after node 0x80020000 of table 0x80010000 refused at field 0: 2 of 32768 packets, 0 of "
       "32768 replacements, 294912 of 294912 words and 0 of 8192 moves held",
       2, 0},
      {"moves",
       [&](HostPackets& p) {
         // Each move takes its own slot even on the same node, so 8192 moves of 1 sum to 8192.
         for (std::size_t i = 0; i < HostPackets::kMoveCapacity; ++i) p.moveX(core, kTable, kNode, 1);
       },
       [&](HostPackets& p) { p.moveX(core, kTable, kNode, -3); },
       "move by -3 of node 0x80020000 of table 0x80010000 refused at field 0: 0 of 32768 packets, 0 of 32768 "
       "replacements, 0 of 294912 words and 8192 of 8192 moves held",
       0, HostPackets::kMoveCapacity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A standalone pool rather than the machine's, so each case starts empty.
    HostPackets pool;
    c.fill(pool);
    const test_support::LogCapture log;
    c.more(pool);
    // The extra item is tried twice, and the log must hold a single line: the first refusal
    // followed by "; it is dropped".
    c.more(pool);
    std::size_t reports = 0;
    for (const std::string& line : log.lines) {
      reports += line.find(std::string(c.report) + "; it is dropped") != std::string::npos;
    }
    EXPECT_EQ(reports, 1u) << "reported once";
    EXPECT_EQ(log.lines.size(), 1u);
    pool.select(kTable);
    EXPECT_EQ(pool.selectedCount(), c.packets);
    // The moves accepted before the drop still add up at the node; the refused -3 is not counted.
    EXPECT_EQ(pool.movedX(HostPackets::ramOffset(kNode)), static_cast<std::int32_t>(c.moves));
    EXPECT_TRUE(pool.replaced(HostPackets::ramOffset(kNode)).empty()) << "a dropped replacement is not drawn";
  }
}

// The DeathTest suffix makes gtest run these tests before the others.
class HostPacketsDeathTest : public HostPacketsTest {};

TEST_F(HostPacketsDeathTest, ChangesInsideAWalkAreRefused) {
  packets().beginWalk(kTable);
  // A change between beginWalk and endWalk is fatal, and the message ends with ", inside a walk".
  EXPECT_DEATH(insert(kNode, {1}), "FATAL: insert of 1 word\\(s\\) before .* moves held, inside a walk");
}

}  // namespace
