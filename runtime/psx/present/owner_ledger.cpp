/*
 * Records, for each word of main RAM, which guest writer last stored to it. stamp turns a store
 * span into word indices and fills them with the id from port. port tries a one-entry cache first,
 * then learnPort's small table of places keyed by block pc, and only then intern. intern finds or
 * adds the writer through an open-addressed hash index over writers_. Ids are positions in
 * writers_ plus one and are never reused. A change of catalog revision makes each writer be
 * checked again against the image now resolving at its block. clear wipes the owners, both caches
 * and the latch, but keeps the interned writers.
 */
#include "runtime/psx/present/owner_ledger.h"

#include <algorithm>
#include <optional>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_writer_latch.h"

namespace psx::present {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

const quorin::Channel ownersLog{"owners"};

// RAM when none of the masked bits are set: 0x80001000 qualifies and 0x1F801810 does not.
bool inRam(std::uint32_t address) { return (address & 0x1F800000u) == 0; }

// The mask folds mirrors onto one word: 0x80200000 and 0x80000000 both map to index 0.
std::uint32_t wordIndex(std::uint32_t address) { return (address >> 2) & (OwnerLedger::kRamWords - 1); }

bool sameSite(const GuestWriter& a, const GuestWriter& b) {
  // Image and revision are left out, so a match still has to be confirmed against those by the
  // caller.
  return a.kind == b.kind && a.blockPc == b.blockPc && a.function == b.function && a.dispatched == b.dispatched;
}

std::uint32_t slotOf(const GuestWriter& writer) {
  std::uint64_t h = std::uint64_t{writer.blockPc} * kGolden;
  h = (writer.function ^ h) * kGolden;
  h = (writer.dispatched ^ h) * kGolden;
  const auto low = static_cast<std::uint32_t>(h);
  const auto shifted = static_cast<std::uint32_t>(h >> 29);
  // Folds all four site fields into one slot. The mask relies on kIndexSlots being a power of two.
  return (low ^ static_cast<std::uint32_t>(writer.kind) ^ shifted) & (OwnerLedger::kIndexSlots - 1);
}

// The guest routine native code dispatched last, 0 when none.
std::uint32_t dispatchedRoutine(const Core& core) {
  const std::int32_t depth = core.writerDepth;
  // A depth past the stack's size is treated like an empty stack and gives 0.
  if (depth > 0 && static_cast<std::size_t>(depth) <= core.writerStack.size()) {
    return core.writerStack[static_cast<std::size_t>(depth) - 1];
  }
  return 0;
}

// Where the machine is now, as a writer of the given kind; its image is left
// for interning to resolve.
GuestWriter currentWriter(Core& core, WriterKind kind) {
  const psx::cpu::GuestWriterLatch& latch = core.guestWriterLatch();
  GuestWriter writer;
  writer.kind = kind;
  writer.blockPc = latch.currentBlock();
  writer.function = latch.function();
  writer.dispatched = dispatchedRoutine(core);
  return writer;
}

}  // namespace

const char* writerKindName(WriterKind kind) {
  switch (kind) {
    case WriterKind::kGuest: return "guest";
    case WriterKind::kBlockDma: return "block-dma";
    case WriterKind::kMmioGp0: return "mmio-gp0";
    case WriterKind::kLoadImage: return "load-image";
  }
  return "?";
}

// The owner table and the index are sized up front, and writers_ only reserves, so its size stays
// equal to the number of ids.
OwnerLedger::OwnerLedger(Core& core) : core_(core), owners_(kRamWords, 0), index_(kIndexSlots, 0) {
  writers_.reserve(kMaxWriters);
}

void OwnerLedger::stamp(GuestSpan span) {
  if (ownersLog.enabled()) quorin::debug(ownersLog, "noteStore {:08X}+{}", span.address, span.size);
  // Checked before end is computed, since address + 0 - 1 would land one below the span.
  if (span.size == 0) return;
  const std::uint32_t end = span.address + span.size - 1;
  if (!inRam(span.address) || !inRam(end)) return;
  const std::uint32_t first = wordIndex(span.address);
  const std::uint32_t last = wordIndex(end);
  // A span whose end folds below its start is dropped. 0x801FFFFC+8 starts at word 0x7FFFF but
  // ends at word 0.
  if (last < first) return;
  const std::uint32_t id = port(WriterKind::kGuest);
  // Every word the span touches gets the id, including partly written words at either end.
  std::fill(owners_.begin() + first, owners_.begin() + last + 1, id);
}

std::uint32_t OwnerLedger::port(WriterKind kind) {
  const GuestWriter writer = currentWriter(core_, kind);
  const std::uint64_t revision = core_.imageCatalog().revision();
  // A cachedId_ of 0 marks the cache empty, as it is after construction or clear.
  if (cachedId_ != 0 && revision == cachedRevision_ && sameSite(writer, cached_)) return cachedId_;
  return learnPort(writer, revision);
}

std::uint32_t OwnerLedger::learnPort(const GuestWriter& writer, std::uint64_t revision) {
  // Blocks 64 bytes apart share a slot, so the full comparison below decides the match.
  Port& known = ports_[portSlot(writer.blockPc)];
  const bool remembered = known.id != 0 && known.revision == revision && known.kind == writer.kind &&
                          known.blockPc == writer.blockPc && known.function == writer.function &&
                          known.dispatched == writer.dispatched;
  if (!remembered) {
    // A mismatch overwrites the slot. Places that take turns in one slot go back to intern each
    // time, though intern still returns their existing id.
    known = {revision, writer.blockPc, writer.function, writer.dispatched, intern(writer, revision), writer.kind};
  }
  cached_ = writer;
  cachedRevision_ = revision;
  cachedId_ = known.id;
  return cachedId_;
}

// Field by field, as currentWriter would fill them, without making one.
std::uint32_t OwnerLedger::confirmedPort(const Port& known, WriterKind kind) const {
  // A revision bump makes every remembered port answer 0 without being touched.
  if (known.kind != kind || known.revision != core_.imageCatalog().revision()) return 0;
  const psx::cpu::GuestWriterLatch& latch = core_.guestWriterLatch();
  const bool same = latch.currentBlock() == known.blockPc && latch.function() == known.function &&
                    dispatchedRoutine(core_) == known.dispatched;
  return same ? known.id : 0;
}

std::uint32_t OwnerLedger::intern(const GuestWriter& writer, std::uint64_t revision) {
  std::optional<psx::cpu::ImageIdentity> image;
  const auto resolveImage = [&] {
    // Resolved at most once per call, and only when a revision mismatch or a new writer needs it.
    // A pc no image holds gets a default identity.
    if (!image) image = core_.imageCatalog().resolve(writer.blockPc).value_or(psx::cpu::ImageIdentity{});
    return *image;
  };
  // The index holds at most kMaxWriters ids in twice as many slots, so an
  // empty slot is always found within one round.
  std::uint32_t slot = slotOf(writer);
  for (std::uint32_t probes = 0; probes < kIndexSlots && index_[slot] != 0; ++probes) {
    GuestWriter& held = writers_[index_[slot] - 1];
    if (sameSite(held, writer)) {
      if (held.revision == revision) return index_[slot];
      // The same addresses may now run another image: then it is another writer.
      if (held.image == resolveImage()) {
        // Same site on the same image keeps its id, and the revision is refreshed so the next call
        // at this revision returns at once.
        held.revision = revision;
        return index_[slot];
      }
    }
    slot = (slot + 1) & (kIndexSlots - 1);
  }
  // Reached when the writer list is full, or when the probe loop used up every slot.
  if (writers_.size() >= kMaxWriters || index_[slot] != 0) {
    if (!warned_) {
      warned_ = true;
      quorin::warn("owners", "{} writers interned; later writers are reported as the first", kMaxWriters);
    }
    // Later writers get id 1, so their stores are attributed to the first writer. The warning is
    // logged once per ledger.
    return 1;
  }
  GuestWriter added = writer;
  added.image = resolveImage();
  added.revision = revision;
  writers_.push_back(added);
  // The id is the new size, so the first writer is 1 and 0 stays free to mean an empty slot.
  index_[slot] = static_cast<std::uint32_t>(writers_.size());
  return index_[slot];
}

void OwnerLedger::clear() {
  std::fill(owners_.begin(), owners_.end(), 0);
  cached_ = {};
  cachedRevision_ = 0;
  cachedId_ = 0;
  // writers_ and index_ stay, so a site gets its old id back on its next store.
  ports_ = {};
  core_.guestWriterLatch().clear();
}

}  // namespace psx::present
