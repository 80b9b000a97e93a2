/*
 * Walks a guest draw list from its head and feeds it to the GPU device. OrderingTableCursor
 * follows header links and stops at an end link. Once its steps equal Brent's count of the list's
 * distinct nodes, it refuses the cycle instead through the render device's fault latch.
 * OrderingTableWalk wraps the cursor and gives each node's words, taken from RAM or from a host
 * replacement, with any X move applied. submitOrderingTable runs the walk between
 * HostPackets::beginWalk and endWalk, placing inserted packets and ordering-table slot changes
 * around each node's words.
 */
#include "runtime/psx/gpu/ordering_table.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gp0_origin.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/gp0_primitive.h"
#include "runtime/psx/present/owner_ledger.h"
#include "runtime/psx/render/render_device.h"

namespace psx::gpu {
namespace {

constexpr std::string_view kCursorSite = "gpu/ordering_table:OrderingTableCursor::advance";

// The node a header links to, none at the end of the list.
std::optional<std::uint32_t> linked(Core& core, std::uint32_t node) {
  // The link is the header's low 24 bits; all-zero and all-ones both end a list.
  const std::uint32_t link = core.mem_r32(node) & 0xFFFFFF;
  if (link == 0 || link == 0xFFFFFF) return std::nullopt;
  return link & Core::kRamWordMask;
}

// Brent's algorithm: the length of the loop a list ends in, then the steps to
// its entry; their sum is the number of distinct nodes. 0 for a list that
// ends. Every list ends or loops within the 512 Ki words of RAM.
std::uint32_t distinctNodesOfCycle(Core& core, std::uint32_t head) {
  // The tortoise jumps to the hare whenever the step count reaches the current power of two, so
  // when they meet, loop holds the cycle length. Example: A→B→C→B gives loop 2.
  std::uint32_t power = 1;
  std::uint32_t loop = 1;
  std::uint32_t tortoise = head;
  std::optional<std::uint32_t> hare = linked(core, head);
  while (hare && *hare != tortoise) {
    if (power == loop) {
      tortoise = *hare;
      power *= 2;
      loop = 0;
    }
    hare = linked(core, *hare);
    ++loop;
  }
  if (!hare) return 0;
  // A lead started loop steps ahead meets a follower from the head at the cycle's entry, and the
  // follower's steps count the nodes before it. For A→B→C→B they meet at B after 1 step: 1 + 2 =
  // 3. Dereferencing is sound because the list was shown to loop.
  std::uint32_t lead = head;
  for (std::uint32_t i = 0; i < loop; ++i) lead = *linked(core, lead);
  std::uint32_t follow = head;
  std::uint32_t entry = 0;
  while (follow != lead) {
    follow = *linked(core, follow);
    lead = *linked(core, lead);
    ++entry;
  }
  return entry + loop;
}

}  // namespace

// The head is masked to a RAM word, and the cycle count is taken once, before any step.
OrderingTableCursor::OrderingTableCursor(Core& core, std::uint32_t head)
    : core_(core), node_{head & Core::kRamWordMask, core.mem_r32(head & Core::kRamWordMask)} {
  distinct_ = distinctNodesOfCycle(core, node_.address);
}

bool OrderingTableCursor::advance() {
  const std::uint32_t link = node_.link();
  if (link == 0 || link == 0xFFFFFF || cycleRefused_) return false;
  const std::uint32_t next = link & Core::kRamWordMask;
  // At this point the cycle is latched as a fault naming the node's recorded writer. cycleRefused_
  // then makes every later advance return false.
  if (steps_ == distinct_) {
    const std::uint32_t node = node_.address | Core::kKseg0;
    const std::string detail = fmt::format("node 0x{:08X} links back to it after {} nodes; {}", node, steps_ + 1,
                                           guestWriterOf(core_, node));
    refuseDrawListCycle(core_, next | Core::kKseg0, kCursorSite, detail);
    cycleRefused_ = true;
    return false;
  }
  node_ = {next, core_.mem_r32(next)};
  ++steps_;
  return true;
}

OrderingTableWalk::OrderingTableWalk(Core& core, std::uint32_t head)
    : core_(core), cursor_(core, head), packets_(core.hostPackets()) {
  // beginWalk already selected this table, so this call returns at once when called from
  // submitOrderingTable.
  packets_.select(head);
  readNode();
}

bool OrderingTableWalk::advance() {
  if (!cursor_.advance()) return false;
  readNode();
  return true;
}

void OrderingTableWalk::readNode() {
  const OtNode& node = cursor_.node();
  wordCount_ = node.wordCount();
  movedX_ = 0;
  // A header with no words has nothing to read, replace or move.
  if (wordCount_ == 0) return;
  std::span<const std::uint32_t> replacement = packets_.replaced(node.address);
  if (!replacement.empty() && replacement.size() != wordCount_) {
    // The guest rewrote the node's header after a native replaced its words:
    // the node's own words go, as the console's DMA would send them.
    static bool reported = false;
    if (!std::exchange(reported, true)) {
      quorin::error("host-packets",
                    "node 0x{:08X} at field {} holds {} word(s) and was replaced by {}; its own words are sent "
                    "(reported once)",
                    node.address | Core::kKseg0, fieldNow(core_), wordCount_, replacement.size());
    }
    replacement = {};
  }
  if (replacement.empty()) {
    // Straight from RAM: the words run on from the header and wrap at the
    // end of RAM as links do.
    const std::uint32_t first = (node.address + 4) & Core::kRamWordMask;
    // Example: a header in RAM's second-to-last word puts the first word in the last word, so
    // beforeEnd is 1 and the remaining words come from offset 0.
    const std::uint32_t beforeEnd = std::min(wordCount_, (Core::kRamBytes - first) / 4);
    std::memcpy(words_.data(), core_.ram.data() + first, std::size_t{beforeEnd} * 4);
    std::memcpy(words_.data() + beforeEnd, core_.ram.data(), std::size_t{wordCount_ - beforeEnd} * 4);
  } else {
    std::copy(replacement.begin(), replacement.end(), words_.begin());
  }
  // The sum is narrowed to 16 bits for moveVerticesX; a move that fails is treated as none.
  movedX_ = packets_.movedX(node.address);
  if (movedX_ != 0 && !moveVerticesX(std::span(words_).first(wordCount_), static_cast<std::int16_t>(movedX_))) {
    // The words are the guest's, and a poly-line has no fixed places to
    // move: the node goes as it stands.
    static bool reported = false;
    if (!std::exchange(reported, true)) {
      quorin::error("host-packets",
                    "node 0x{:08X} at field {} was given a move, but its {} word(s) hold a poly-line or a cut "
                    "command; it is sent unmoved (reported once)",
                    node.address | Core::kKseg0, fieldNow(core_), wordCount_);
    }
    movedX_ = 0;
  }
}

void submitOrderingTable(Core& core, GpuDevice& device, std::uint32_t head) {
  Game& game = core.requireGame();
  HostPackets& packets = core.hostPackets();
  OtTables& tables = core.otTables();
  // beginWalk must precede the walk: it prunes the last walk's records, builds the selection the
  // walk's constructor reuses, and sets the flag that makes any change during the walk fatal.
  packets.beginWalk(head);
  OrderingTableWalk walk(core, head);
  device.noteDrawEntry(game.timing().displayField().field);
  tables.beginWalk();
  device.enterSlot(std::nullopt, true);
  device.beginChain(head);
  do {
    game.displayPresenter().showIfDue();
    const std::uint32_t node = walk.node() | Core::kKseg0;
    // Per node: before-packets, the node's slot change, its own words, after-packets, then the
    // slot of any empty entry after it. Nodes go in KSEG0 form, and the packets reduce them to RAM
    // offsets.
    packets.draw(device, node, false);
    const std::span<const std::uint32_t> words = walk.words();
    std::optional<psx::present::OtSlot> slot = tables.slotOf(node);
    // A node with words but no slot of its own takes an assigned one.
    if (!slot && !words.empty()) slot = tables.assigned(node);
    if (slot) device.enterSlot(slot, tables.descending(slot->table));
    if (!words.empty()) {
      // The owner is looked up at the first word after the header.
      device.gp0Node(words, {node, core.ownerLedger().ownerOf(node + 4), &core.vertexPlaces()});
    }
    packets.draw(device, node, true);
    if (const auto empty = tables.emptyAfter(node)) device.enterSlot(empty, tables.descending(empty->table));
  } while (walk.advance());
  device.endChain();
  device.enterSlot(std::nullopt, true);
  tables.endWalk();
  // Undrawn packets are reported as lost to a cycle or to a list that no longer reaches their
  // node.
  packets.endWalk(core, walk.cycleRefused() ? HostPackets::WalkEnd::kCycleRefused : HostPackets::WalkEnd::kListEnd);
}

void refuseDrawListCycle(Core& core, std::uint32_t node, std::string_view site, std::string_view detail) {
  core.requireGame().renderDevice.latchFault(psx::render::FaultCause::kDrawListCycle,
                                             fmt::format("0x{:08X}, refused by {}", node, site), detail);
}

std::string guestWriterOf(Core& core, std::uint32_t address) {
  // Builds report text naming the address's recorded writer, including its function when one was
  // recorded.
  const psx::present::GuestWriter* writer = core.ownerLedger().writer(core.ownerLedger().ownerOf(address));
  if (writer == nullptr) return fmt::format("no recorded writer of 0x{:08X}", address);
  const char* kind = psx::present::writerKindName(writer->kind);
  if (writer->function != 0) {
    return fmt::format("{} writer fn 0x{:08X} block 0x{:08X} wrote 0x{:08X}", kind, writer->function,
                       writer->blockPc, address);
  }
  return fmt::format("{} writer block 0x{:08X} (its function is not on the shadow call stack) wrote 0x{:08X}", kind,
                     writer->blockPc, address);
}

}  // namespace psx::gpu
