/*
 * Follows a guest GP0 packet chain node by node, reading each header for its word count and its
 * next link. Each node's packet is appended to caller-owned vectors of packets, words and GTE
 * places. Around each node it splices in the host packets filed for it, those filed before the
 * node ahead of its body and those filed after behind it. A loop check and an end-of-RAM check
 * refuse bad chains. checkWindow aborts when the walk passes the packet limit or leaves the
 * window. buffer_ and placeBuffer_ are scratch space for one node's body.
 */
#include "runtime/psx/present/packet_chains.h"

#include <cstdlib>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ordering_table.h"
#include "runtime/psx/present/captured_packets.h"

namespace psx::present {

namespace {
constexpr std::string_view kChannel = "packet-chain";
constexpr std::string_view kSite = "present/packet_chains.cpp:PacketChainWalker::follow";
// One past the last cached RAM byte; a packet must end at or before it.
constexpr std::uint32_t kRamEnd = Core::kKseg0 + Core::kRamBytes;

bool endsChain(std::uint32_t link) {
  // Only the low 24 bits carry the link, and both 0 and all ones end the chain.
  const std::uint32_t low = link & 0xFFFFFF;
  return low == 0 || low == 0xFFFFFF;
}

// The mask keeps the link inside RAM and word-aligned: link 0x00123457 gives node kKseg0 +
// 0x123454.
std::uint32_t nodeOf(std::uint32_t link) { return (link & 0x1FFFFC) + Core::kKseg0; }

// RAM in any segment is named by its cached address; anything else keeps its
// low 29 bits.
std::uint32_t kseg0(std::uint32_t address) {
  const std::uint32_t physical = address & 0x1FFFFFFF;
  // Physical addresses below 0x800000 are RAM, and their mirrors fold back by kRamBytes.
  return physical < 0x800000 ? (physical & (Core::kRamBytes - 1)) + Core::kKseg0 : physical;
}
}  // namespace

PacketChainWalker::PacketChainWalker(Core& core, HostMemory* host, std::uint32_t limit, std::uint32_t windowBase,
                                     std::uint32_t windowSize)
    : memory_{core, host}, limit_(limit), windowBase_(windowBase), windowSize_(windowSize) {}

bool PacketChainWalker::capture(std::uint32_t link, std::vector<psx::gpu::CapturedPacket>& packets,
                                std::vector<std::uint32_t>& words,
                                std::vector<std::optional<psx::cpu::GtePlace>>& places) {
  Core& core = memory_.core;
  // Selects the host packets filed for this link, which captureHostPackets then reads.
  core.hostPackets().select(link);
  // Brent's cycle check: the saved node moves on whenever the steps since it
  // was saved reach a power of two, so a loop of any length meets it again
  // within twice its length plus the steps into it.
  std::uint32_t walked = 0;
  std::optional<std::uint32_t> saved;
  std::uint32_t power = 1;
  std::uint32_t sinceSave = 0;
  for (std::uint32_t at = link; !endsChain(at);) {
    const std::uint32_t node = nodeOf(at);
    // The check comes before the saved node moves on, so a node that links to itself is caught on
    // its second visit.
    if (saved == node) {
      psx::gpu::refuseDrawListCycle(
          core, node, kSite,
          fmt::format("the chain from link 0x{:08X} into slot {}:{} returns to it after {} packets", link, 0, 0,
                      walked));
      return false;
    }
    if (!saved || sinceSave == power) {
      // Nodes are saved at steps 0, 1, 3, 7, 15 and so on, with power doubling at each save after
      // the first.
      if (saved) power *= 2;
      saved = node;
      sinceSave = 0;
    }

    const std::uint32_t header = memory_.mem_r32(node);
    const std::uint32_t count = header >> 24;
    // Checked before the body is read. Count 3 at kRamEnd - 12 needs 16 bytes and is refused, and
    // since count is at most 255 the 256-entry buffers always fit.
    if (node + 4 + 4 * count > kRamEnd) {
      quorin::warn(kChannel,
                   "the chain from link 0x{:08X} refused: a {}-word packet at 0x{:08X} runs past the end of RAM", link,
                   count, node);
      return false;
    }
    // Host packets filed before this node are appended first, then the guest body, then those
    // filed after.
    captureHostPackets(node, false, packets, words, places);
    checkWindow(node, count);
    // A zero-count node only links on. It adds no guest packet but still counts toward the walk
    // and the window.
    if (count > 0) {
      const std::span<std::uint32_t> body(buffer_.data(), count);
      const std::span<std::optional<psx::cpu::GtePlace>> bodyPlaces(placeBuffer_.data(), count);
      memory_.readWords(node + 4, body);
      memory_.readPlaces(node + 4, bodyPlaces);
      // The packet records where its words start, which is why words.size() is read before the
      // insert.
      packets.push_back({node, static_cast<std::uint32_t>(words.size()), count, memory_.placingSite(node + 4, count)});
      words.insert(words.end(), body.begin(), body.end());
      places.insert(places.end(), bodyPlaces.begin(), bodyPlaces.end());
    }
    captureHostPackets(node, true, packets, words, places);
    ++walked;
    ++sinceSave;
    // Next link from the low 24 bits of the header.
    at = header & 0xFFFFFF;
  }
  return true;
}

void PacketChainWalker::captureHostPackets(std::uint32_t node, bool after,
                                           std::vector<psx::gpu::CapturedPacket>& packets,
                                           std::vector<std::uint32_t>& words,
                                           std::vector<std::optional<psx::cpu::GtePlace>>& places) {
  const psx::gpu::HostPackets& host = memory_.core.hostPackets();
  const std::uint32_t offset = psx::gpu::HostPackets::ramOffset(node);
  // first gives the index of the first selected packet for this node and side. The loop stops at
  // the first packet that belongs to another node or side.
  for (std::size_t i = host.first(offset, after); i < host.selectedCount(); ++i) {
    const psx::gpu::HostPackets::Packet& packet = host.selectedPacket(i);
    if (packet.node != offset || packet.after != after) break;
    const std::span<const std::uint32_t> packetWords = host.words(packet);
    const std::span<const std::optional<psx::cpu::GtePlace>> packetPlaces = host.places(packet);
    packets.push_back({node, static_cast<std::uint32_t>(words.size()), packet.wordCount, packet.site});
    words.insert(words.end(), packetWords.begin(), packetWords.end());
    places.insert(places.end(), packetPlaces.begin(), packetPlaces.end());
  }
}

void PacketChainWalker::checkWindow(std::uint32_t node, std::uint32_t count) {
  ++count_;
  // count_ is never reset, so the limit applies across every capture call on this walker.
  bool inside = count_ <= limit_;
  if (windowSize_ != 0) {
    // In 64 bits a node below the base wraps to a huge offset, and offset plus the packet size
    // cannot overflow.
    const std::uint64_t offset = std::uint64_t{node} - kseg0(windowBase_);
    const std::uint64_t end = offset + 4 + 4 * std::uint64_t{count};
    inside = inside && node >= kseg0(windowBase_) && offset < windowSize_ && end <= windowSize_;
  }
  if (inside) return;
  quorin::error(kChannel, "a {}-word packet at 0x{:08X} past {} packets or outside [0x{:08X},+0x{:X})", count, node,
                limit_, windowBase_, windowSize_);
  // Unlike the refusals in capture, a broken contract ends the process instead of returning false.
  std::abort();
}

}  // namespace psx::present
