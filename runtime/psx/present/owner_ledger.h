#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/cpu/image_catalog.h"

class Core;

namespace psx::present {

enum class WriterKind : std::uint8_t { kGuest = 0, kBlockDma = 1, kMmioGp0 = 2, kLoadImage = 3 };

// "?" for a value outside the enumeration.
const char* writerKindName(WriterKind kind);

// Where the CPU was when it wrote: the guest block and its function (0 when
// the function was not on the shadow call stack), the guest routine native
// code had dispatched (0 when none), and the code image holding the block.
struct GuestWriter {
  WriterKind kind = WriterKind::kGuest;
  std::uint32_t blockPc = 0;
  std::uint32_t function = 0;
  std::uint32_t dispatched = 0;
  psx::cpu::ImageIdentity image;
  // The image catalog's revision when the image was last confirmed.
  std::uint64_t revision = 0;
};

// The writer of every word of main RAM, as a small id of an interned
// writer; 0 names no writer, id n names writers()[n - 1]. A member of the
// Core, main thread only. Memory is taken once: a table of ids for the 2 MiB,
// the hash index and room for every writer it will ever intern.
class OwnerLedger {
 public:
  static constexpr std::uint32_t kMaxWriters = 65536;
  static constexpr std::uint32_t kRamWords = 524288;
  static constexpr std::uint32_t kIndexSlots = 131072;

  explicit OwnerLedger(Core& core);
  OwnerLedger(const OwnerLedger&) = delete;
  OwnerLedger& operator=(const OwnerLedger&) = delete;

  // Stamps the current guest writer on every RAM word of a booked store.
  // A span that leaves RAM or wraps past its end stamps nothing.
  void noteStore(GuestSpan span) {
    if (noting_) stamp(span);
  }
  // While it is false a CPU store into RAM needs no note, so compiled code
  // may make it itself; while true every guest store must reach noteStore.
  bool notesStores() const { return noting_; }
  // On from construction. Off, stores keep their last recorded owners and
  // the store path pays nothing for the ledger.
  void setNoting(bool on) { noting_ = on; }

  // The id of the current writer under the given kind, interned when new.
  std::uint32_t port(WriterKind kind);
  // The id port(kind) would give now when it gave one for the same place
  // at the same catalog revision since the last clear, else 0; interns
  // nothing. `blockPc` is the block the writer latch is in: a block no
  // store was booked in costs a table look only, so every entry can ask.
  std::uint32_t knownPort(WriterKind kind, std::uint32_t blockPc) const {
    const Port& known = ports_[portSlot(blockPc)];
    return known.id != 0 && known.blockPc == blockPc ? confirmedPort(known, kind) : 0;
  }
  // 0 outside RAM and for a word no writer stamped.
  std::uint32_t ownerOf(std::uint32_t address) const {
    return (address & 0x1F800000u) == 0 ? owners_[(address >> 2) & (kRamWords - 1)] : 0;
  }
  // Null for 0 and for an id past the list.
  const GuestWriter* writer(std::uint32_t id) const {
    return id != 0 && id <= writers_.size() ? &writers_[id - 1] : nullptr;
  }
  std::size_t writerCount() const { return writers_.size(); }
  // The id of every RAM word, one entry a word: compiled code stamps its
  // plain RAM stores straight into it while the ledger notes stores.
  std::uint32_t* ownerTable() { return owners_.data(); }
  // Forgets every word's owner, the port cache and the Core's writer latch;
  // interned writers keep their ids.
  void clear();

 private:
  // An id port gave for a place at a revision. Interning answers the same
  // place at the same revision with the same id for good, so a remembered
  // one stands until clear.
  struct Port {
    std::uint64_t revision = 0;
    std::uint32_t blockPc = 0;
    std::uint32_t function = 0;
    std::uint32_t dispatched = 0;
    std::uint32_t id = 0;  // 0: empty
    WriterKind kind = WriterKind::kGuest;
  };
  // A few places by block, so that blocks taking turns each keep theirs.
  static constexpr std::uint32_t kPorts = 16;

  void stamp(GuestSpan span);
  std::uint32_t intern(const GuestWriter& writer, std::uint64_t revision);
  // port past its last place: a remembered id, or one interned now.
  [[gnu::noinline]] std::uint32_t learnPort(const GuestWriter& writer, std::uint64_t revision);
  static std::uint32_t portSlot(std::uint32_t blockPc) { return (blockPc >> 2) & (kPorts - 1); }
  // The remembered id when the current writer is its place, else 0.
  std::uint32_t confirmedPort(const Port& known, WriterKind kind) const;

  Core& core_;
  std::vector<std::uint32_t> owners_;
  std::vector<GuestWriter> writers_;
  std::vector<std::uint32_t> index_;
  // The last place port gave an id for, asked again most often.
  GuestWriter cached_;
  std::uint64_t cachedRevision_ = 0;
  std::uint32_t cachedId_ = 0;
  std::array<Port, kPorts> ports_{};
  bool warned_ = false;
  bool noting_ = true;
};

}  // namespace psx::present
