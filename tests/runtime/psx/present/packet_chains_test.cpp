/*
 * Checks the walker that follows a linked chain of GPU packet nodes in RAM and flattens it into
 * captured packets, their words and one place per word. node writes a chain node with mem_w32, and
 * walk runs a fresh walker from a link and reports whether the capture completed. The tests cover
 * host packets inserted around nodes, chains that loop back on themselves, and a packet running
 * off the end of RAM. They also cover a node outside the walker's given window, which aborts the
 * process.
 */
#include "runtime/psx/present/packet_chains.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/present/captured_packets.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::gpu::CapturedPacket;
using psx::present::PacketChainWalker;

constexpr std::uint32_t kHead = 0x80040000;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

struct Capture {
  bool walked = false;
  std::vector<CapturedPacket> packets;
  std::vector<std::uint32_t> words;
  std::vector<std::optional<psx::cpu::GtePlace>> places;
};

// A node at `address` linking to `next` (a RAM address, or 0xFFFFFF for the
// end) with `words` after its header.
void node(Core& core, std::uint32_t address, std::uint32_t next, const std::vector<std::uint32_t>& words) {
  // The header holds the word count in the top byte and the low 24 bits of the next link. For
  // example, 3 words linking to kHead + 0x100 give 0x03040100.
  core.mem_w32(address, static_cast<std::uint32_t>(words.size()) << 24 | (next & 0xFFFFFF), kNative);
  for (std::size_t i = 0; i < words.size(); ++i) {
    core.mem_w32(address + 4 + 4 * static_cast<std::uint32_t>(i), words[i], kNative);
  }
}

Capture walk(Core& core, std::uint32_t link) {
  Capture capture;
  PacketChainWalker walker(core, nullptr);
  // The packet, word and place lists keep what was taken even when capture returns false, so the
  // refusal tests can count them.
  capture.walked = walker.capture(link, capture.packets, capture.words, capture.places);
  return capture;
}

// Each expected packet gives its node, its first word index, its word count, and a last field that
// is 0 except for the words added by insert with 0x80012340. The empty node adds no packet of its
// own. The word inserted before it and the two inserted after it are credited to it, at word
// indices 3 and 4.
TEST(PacketChainWalker, CapturesNodesWithTheHostPacketsAroundThem) {
  core_test::Machine m;
  node(m.core, kHead, kHead + 0x100, {0x60000001, 0x00000000, 0x00010001});
  node(m.core, kHead + 0x100, kHead + 0x200, {});  // an empty node still carries host packets
  node(m.core, kHead + 0x200, 0xFFFFFF, {0x60000002});
  const std::array<std::uint32_t, 1> before = {0xE1000001};
  const std::array<std::uint32_t, 2> after = {0xE2000002, 0xE2000003};
  m.core.hostPackets().insertBefore(m.core, kHead, kHead + 0x100, before);
  m.core.hostPackets().insert(m.core, kHead, kHead + 0x100, {after, {}}, 0x80012340, true);

  const Capture capture = walk(m.core, kHead);
  ASSERT_TRUE(capture.walked);
  const std::vector<CapturedPacket> packets = {
      {kHead, 0, 3, 0},
      {kHead + 0x100, 3, 1, 0},
      {kHead + 0x100, 4, 2, 0x80012340},
      {kHead + 0x200, 6, 1, 0},
  };
  EXPECT_EQ(capture.packets, packets);
  EXPECT_EQ(capture.words,
            (std::vector<std::uint32_t>{0x60000001, 0, 0x00010001, 0xE1000001, 0xE2000002, 0xE2000003, 0x60000002}));
  // There is one place for each captured word.
  EXPECT_EQ(capture.places.size(), capture.words.size());
  EXPECT_FALSE(m.game.renderDevice.faultLatched());
}

TEST(PacketChainWalker, RefusesAChainThatComesBackOnItself) {
  struct Case {
    std::uint32_t tail;  // nodes before the loop
    std::uint32_t loop;  // nodes in the loop; 1 is a node linking to itself
  };
  const Case cases[] = {{0, 1}, {1, 1}, {0, 2}, {3, 5}, {0, 1000}, {17, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("tail {} loop {}", c.tail, c.loop));
    core_test::Machine m;
    const std::uint32_t nodes = c.tail + c.loop;
    for (std::uint32_t i = 0; i < nodes; ++i) {
      // Node i links to i+1, and the last node links back to node tail: with tail 3 and loop 5,
      // node 7 links to node 3.
      const std::uint32_t next = i + 1 < nodes ? i + 1 : c.tail;
      node(m.core, kHead + 0x10 * i, kHead + 0x10 * next, {0x60000000 | i});
    }
    const Capture capture = walk(m.core, kHead);
    EXPECT_FALSE(capture.walked);
    EXPECT_TRUE(m.game.renderDevice.faultLatched());
    // Brent's check meets the loop within twice its length past its entry.
    EXPECT_GE(capture.packets.size(), nodes);
    EXPECT_LE(capture.packets.size(), c.tail + 3 * c.loop);
    if (c.tail == 0 && c.loop == 1) {
      // With a single node linking to itself, the walk stops at the first repeat, and the fault
      // names the link, the slot and the packet count.
      EXPECT_EQ(capture.packets.size(), 1u) << "a self-link is refused after one packet";
      EXPECT_NE(m.game.renderDevice.faultDetail().find(
                    fmt::format("the chain from link 0x{:08X} into slot 0:0 returns to it after 1 packets", kHead)),
                std::string::npos)
          << m.game.renderDevice.faultDetail();
    }
  }
}

TEST(PacketChainWalker, RefusesAPacketRunningPastTheEndOfRam) {
  core_test::Machine m;
  const std::uint32_t last = 0x801FFFF8;
  node(m.core, kHead, last, {0x60000000});
  // This header at 0x801FFFF8 claims 3 words, but only 0x801FFFFC is left in RAM, so only the
  // first node's packet is kept.
  m.core.mem_w32(last, 0x03FFFFFF, kNative);  // three words after a header one word from the end
  const Capture capture = walk(m.core, kHead);
  EXPECT_FALSE(capture.walked);
  EXPECT_EQ(capture.packets.size(), 1u);
}

// The window starts at kHead and spans 0x100 bytes, so the second node at kHead + 0x100 lies just
// past it. EXPECT_DEATH matches the message as a regex, which is why the brackets are escaped.
TEST(PacketChainWalkerDeathTest, AbortsOnANodeOutsideItsWindow) {
  core_test::Machine m;
  node(m.core, kHead, kHead + 0x100, {0x60000000});
  node(m.core, kHead + 0x100, 0xFFFFFF, {0x60000000});
  EXPECT_DEATH(
      {
        PacketChainWalker walker(m.core, nullptr, PacketChainWalker::kNoLimit, kHead, 0x100);
        Capture capture;
        walker.capture(kHead, capture.packets, capture.words, capture.places);
      },
      fmt::format("a 1-word packet at 0x{:08X} past 4294967295 packets or outside \\[0x{:08X},\\+0x100\\)",
                  kHead + 0x100, kHead));
}

}  // namespace
