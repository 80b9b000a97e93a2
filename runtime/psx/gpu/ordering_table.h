#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class Core;

namespace psx::gpu {

class GpuDevice;
class HostPackets;

// One draw-list node as read from guest RAM: its RAM offset and its header
// (bits 0-23 the link to the next node, 24-31 the GP0 words that follow).
struct OtNode {
  std::uint32_t address = 0;
  std::uint32_t header = 0;

  std::uint32_t link() const { return header & 0xFFFFFF; }
  std::uint32_t wordCount() const { return header >> 24; }
};

// Follows a guest draw list node by node. A list that links back on itself
// is measured before the first step (Brent's cycle detection over the
// headers, no allocation), so the cursor visits every node of a cyclic list
// exactly once and refuses the step that would repeat one: the refusal
// latches the renderer fault, and nothing is drawn twice. Links follow the
// RAM mask, so a list that leaves RAM wraps within its 2 MiB.
class OrderingTableCursor {
 public:
  OrderingTableCursor(Core& core, std::uint32_t head);

  // False at the end of the list and when the next step would repeat a node.
  bool advance();
  const OtNode& node() const { return node_; }
  // Nodes visited so far, the current one included.
  std::uint32_t steps() const { return steps_; }
  bool cycleRefused() const { return cycleRefused_; }

 private:
  Core& core_;
  OtNode node_;
  std::uint32_t steps_ = 1;
  // The number of distinct nodes of a cyclic list; 0 for a list that ends.
  std::uint32_t distinct_ = 0;
  bool cycleRefused_ = false;
};

// A walk of a guest draw list with the machine's host replacements and X
// moves applied to each node's words; host packets are not inserted.
class OrderingTableWalk {
 public:
  static constexpr std::uint32_t kMaxNodeWords = 255;

  // Selects the machine's host packets of the list and reads its first node.
  OrderingTableWalk(Core& core, std::uint32_t head);

  bool advance();
  std::uint32_t node() const { return cursor_.node().address; }
  std::uint32_t header() const { return cursor_.node().header; }
  std::span<const std::uint32_t> words() const { return std::span(words_).first(wordCount_); }
  // The X displacement the host moves applied, 0 when none.
  std::int32_t movedX() const { return movedX_; }
  // 1-based.
  std::uint32_t index() const { return cursor_.steps(); }
  bool cycleRefused() const { return cursor_.cycleRefused(); }
  HostPackets& hostPackets() const { return packets_; }

 private:
  void readNode();

  Core& core_;
  OrderingTableCursor cursor_;
  HostPackets& packets_;
  std::array<std::uint32_t, kMaxNodeWords> words_{};
  std::uint32_t wordCount_ = 0;
  std::int32_t movedX_ = 0;
};

// DMA channel 2's list walk: every node's words, the host packets around it
// and the ordering-table slots it belongs to, into the device.
void submitOrderingTable(Core& core, GpuDevice& device, std::uint32_t head);

// Latches the renderer fault of a draw-list cycle on the machine's render
// device; the caller carries on without the rest of the list.
void refuseDrawListCycle(Core& core, std::uint32_t node, std::string_view site, std::string_view detail);

// Who last wrote a guest word, as the ownership ledger knows it.
std::string guestWriterOf(Core& core, std::uint32_t address);

}  // namespace psx::gpu
