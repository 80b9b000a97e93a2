#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/cpu/gte_place.h"
#include "runtime/psx/present/packet_view.h"

class Core;

namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::gpu {

class GpuDevice;

// The display field the machine is in, as the list walk and the host packets
// name it in their reports.
std::uint64_t fieldNow(Core& core);

// Host-made changes to what the GPU receives from a guest draw list, without
// touching guest RAM: packets inserted before or after a node, a node's
// words replaced, a node's X coordinates shifted. The list walk asks at every
// node and sends the result. A table is named by the guest address its walk
// starts at; tables and nodes are kept as RAM offsets, so every segment and
// mirror of a word names the same node. Pools have fixed capacities,
// allocated once. Guest data can ask for more than they hold: what does not
// fit is dropped, reported once, and the frame draws without it. A change
// asked for inside a walk is a broken contract and fatal.
class HostPackets {
 public:
  static constexpr std::size_t kPacketCapacity = 32768;  // packets, and separately replacements
  static constexpr std::size_t kWordCapacity = 294912;   // shared by packets and replacements
  static constexpr std::size_t kMoveCapacity = 8192;

  struct Packet {
    std::uint32_t table = 0;
    std::uint32_t node = 0;
    std::uint32_t firstWord = 0;
    std::uint32_t wordCount = 0;
    std::uint32_t site = 0;  // the producer of the packet's vertices; 0 for replacements
    bool after = false;
    bool consumed = false;
  };
  struct Move {
    std::uint32_t table = 0;
    std::uint32_t node = 0;
    std::int32_t shift = 0;
    bool applied = false;
  };
  // The counts at opening and the outer scope's marks.
  struct Scope {
    std::size_t packets = 0;
    std::size_t replacements = 0;
    std::size_t moves = 0;
    std::size_t words = 0;
    std::size_t packetMark = 0;
    std::size_t replacementMark = 0;
    std::size_t moveMark = 0;
  };
  // How a walk ended: at the list's end, or cut short by a refused cycle.
  enum class WalkEnd : std::uint8_t { kListEnd, kCycleRefused };

  HostPackets();

  static constexpr std::uint32_t ramOffset(std::uint32_t address) { return address & 0x1FFFFC; }

  void insertBefore(Core& core, std::uint32_t table, std::uint32_t node, std::span<const std::uint32_t> words);
  void insertAfter(Core& core, std::uint32_t table, std::uint32_t node, PacketView packet, std::uint32_t site);
  // A view with places holds one per word.
  void insert(Core& core, std::uint32_t table, std::uint32_t node, PacketView packet, std::uint32_t site,
              bool after);
  void replace(Core& core, std::uint32_t table, std::uint32_t node, std::span<const std::uint32_t> words);
  // Shifts at one node add up.
  void moveX(Core& core, std::uint32_t table, std::uint32_t node, std::int32_t dx);
  // Forgets the table's packets, replacements and moves of the current scope.
  void discard(std::uint32_t table);
  // Forgets only the table's packets of the current scope placed by `site`:
  // one producer re-placing its own leaves the others' alone.
  void discardPlaced(std::uint32_t table, std::uint32_t site);
  // Whether that many more packets and words fit; a producer that can do
  // without its packets asks first instead of exhausting the pools.
  bool roomFor(std::size_t packets, std::size_t words) const { return hasRoom(packets, 0, words, 0); }

  // Nested scopes, closed innermost first: a walk inside a scope sees only
  // what was added inside it, and closing drops all of it.
  Scope open();
  void close(const Scope& scope);

  // The walk: beginWalk, then per node draw(before), the node's own words
  // through replaced() and movedX(), draw(after); then endWalk.
  void beginWalk(std::uint32_t table);
  // Sends the packets at the node (as the walk names it) on one side; a
  // node visited twice draws them once.
  void draw(GpuDevice& device, std::uint32_t node, bool after) {
    // Most lists carry none, and the walk asks twice at every node.
    if (!selectedPackets_.empty()) drawSelected(device, node, after);
  }
  void endWalk(Core& core, WalkEnd end);

  void select(std::uint32_t table);
  // The position in the selection of the first packet at or beyond
  // (node, after); the node is a RAM offset.
  std::size_t first(std::uint32_t node, bool after) const;
  // How many selected packets are drawn just before the node (a RAM offset).
  std::size_t packetsBefore(std::uint32_t node) const { return first(node, true) - first(node, false); }
  std::size_t selectedCount() const { return selectedPackets_.size(); }
  const Packet& selectedPacket(std::size_t position) const { return packets_[selectedPackets_[position]]; }
  std::span<const std::uint32_t> words(const Packet& packet) const;
  // One per word of the packet, empty where the word has no place.
  std::span<const std::optional<psx::cpu::GtePlace>> places(const Packet& packet) const;
  // The words of the latest replacement of the node, empty when none. Most
  // lists carry no replacements and no moves, and the walk asks at every node.
  std::span<const std::uint32_t> replaced(std::uint32_t node) const {
    return selectedReplacements_.empty() ? std::span<const std::uint32_t>{} : replacedSelected(node);
  }
  std::int32_t movedX(std::uint32_t node) const { return selectedMoves_.empty() ? 0 : movedXSelected(node); }

  // Packets left at nodes that a walk cut short by a cycle never reached.
  std::uint64_t droppedPackets() const { return dropped_; }

  void save(psx::platform::BlobWriter& writer) const;
  // Refused streams change nothing.
  bool load(psx::platform::BlobReader& reader, std::string& error);

 private:
  void drawSelected(GpuDevice& device, std::uint32_t node, bool after);
  std::span<const std::uint32_t> replacedSelected(std::uint32_t node) const;
  std::int32_t movedXSelected(std::uint32_t node) const;
  bool hasRoom(std::size_t packets, std::size_t replacements, std::size_t words, std::size_t moves) const;
  // Reports the item that does not fit; it is dropped.
  void refuse(Core& core, std::uint32_t table, std::uint32_t node, const std::string& what);
  void appendWords(std::span<const std::uint32_t> words, std::span<const std::optional<psx::cpu::GtePlace>> places);
  void compact();
  void invalidate() { selectionValid_ = false; }

  std::vector<Packet> packets_;
  std::vector<Packet> replacements_;
  std::vector<std::uint32_t> words_;
  std::vector<std::optional<psx::cpu::GtePlace>> places_;
  std::vector<Move> moves_;
  std::size_t packetMark_ = 0;
  std::size_t replacementMark_ = 0;
  std::size_t moveMark_ = 0;

  bool selectionValid_ = false;
  std::uint32_t selectedTable_ = 0;
  std::vector<std::uint32_t> selectedPackets_;
  std::vector<std::uint32_t> selectedReplacements_;
  std::vector<std::uint32_t> selectedMoves_;
  // Compaction's order of packets and replacements by first word.
  std::vector<Packet*> byFirstWord_;

  bool inWalk_ = false;
  std::size_t pending_ = 0;
  std::uint64_t dropped_ = 0;
  bool fullReported_ = false;
};

}  // namespace psx::gpu
