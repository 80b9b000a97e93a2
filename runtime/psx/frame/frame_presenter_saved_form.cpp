/*
 * Saves the presenter's state to a blob and loads it back in the same fixed order. Load decodes
 * everything into locals and refuses before changing anything. Only then does it swap the decoded
 * records into the first slots and rebuild the held list and the current pointer from them.
 * heldRecords lists the live records by sequence.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/platform/blob.h"

namespace psx::frame {
namespace {

using psx::present::FrameRecord;

// Only the two newest sealed records are saved: enough to blend into the
// next presentation after a load.
constexpr std::size_t kSavedHeld = 2;
// Four i32 fields and one u64 make 24 bytes per undrawn write; load uses this to bound the stored
// count.
constexpr std::uint64_t kUndrawnWriteBytes = 4 * 4 + 8;

// The value is written even when absent, as 0, so an optional always takes the same bytes and
// readOptional can read both fields unconditionally.
void writeOptional(psx::platform::BlobWriter& writer, std::optional<std::uint64_t> value) {
  writer.boolean(value.has_value());
  writer.u64(value.value_or(0));
}

std::optional<std::uint64_t> readOptional(psx::platform::BlobReader& reader) {
  const bool present = reader.boolean();
  const std::uint64_t value = reader.u64();
  return present ? std::optional(value) : std::nullopt;
}

}  // namespace

std::vector<const FrameRecord*> FramePresenter::heldRecords() const {
  std::vector<const FrameRecord*> held;
  for (const SealedRecord& sealed : sealed_) {
    if (sealed.record) held.push_back(sealed.record);
  }
  // The current record is usually the newest sealed one, so it is added only when it is not
  // already listed; no record appears twice.
  if (current_ && std::find(held.begin(), held.end(), current_) == held.end()) held.push_back(current_);
  std::sort(held.begin(), held.end(),
            [](const FrameRecord* a, const FrameRecord* b) { return a->sequence() < b->sequence(); });
  return held;
}

void FramePresenter::save(psx::platform::BlobWriter& writer) const {
  const auto firstHeld =
      std::find_if(sealed_.begin(), sealed_.end(), [](const SealedRecord& sealed) { return sealed.record; });
  // Empty places sit at the front, so the held records run from the first one found to the end;
  // one held record gives count 1, three give 2.
  const auto count = std::min<std::size_t>(static_cast<std::size_t>(sealed_.end() - firstHeld), kSavedHeld);
  writer.u8(static_cast<std::uint8_t>(count));
  for (auto it = sealed_.end() - static_cast<std::ptrdiff_t>(count); it != sealed_.end(); ++it) {
    writer.boolean(it->cut);
    writer.boolean(it->continues);
    writer.u64(it->screenKey);
    it->record->save(writer);
  }
  // When the newest sealed record is the current one, a flag stands in for a second copy and load
  // points current back at it.
  const bool currentHeld = count > 0 && sealed_.back().record == current_;
  writer.boolean(currentHeld);
  if (!currentHeld) {
    // Nothing sealed yet: an empty record stands in its place, and the
    // absent last sealed number says so on load.
    static const FrameRecord kNone;
    (current_ ? *current_ : kNone).save(writer);
  }
  writeOptional(writer, lastSealed_);
  writeOptional(writer, lastShown_);
  writer.boolean(presented_);
  // A display field at full width: the clock it is compared with after a
  // load runs far past 32 bits.
  writer.u64(presented_ ? static_cast<std::uint64_t>(lastBase_) : 0);
  writer.i32(latency_);
  writer.boolean(cutPending_);
  writer.boolean(discontinuity_);
  writer.u32(static_cast<std::uint32_t>(undrawn_.size()));
  for (const UndrawnWrite& write : undrawn_) {
    writer.i32(write.x);
    writer.i32(write.y);
    writer.i32(write.width);
    writer.i32(write.height);
    writer.u64(write.sequence);
  }
}

bool FramePresenter::load(psx::platform::BlobReader& reader, std::string& error) {
  const auto refuse = [&error](const char* message) {
    error = message;
    return false;
  };
  struct Staged {
    bool cut = false;
    bool continues = false;
    std::uint64_t screenKey = 0;
    FrameRecord record;
  };

  const std::uint8_t count = reader.u8();
  if (!reader.ok() || count > kSavedHeld) return refuse("presenter: its drawing record count does not decode");
  std::array<Staged, kSavedHeld> staged;
  for (std::size_t i = 0; i < count; ++i) {
    staged[i].cut = reader.boolean();
    staged[i].continues = reader.boolean();
    staged[i].screenKey = reader.u64();
    if (!reader.ok()) return refuse("presenter: its state is truncated");
    if (!staged[i].record.load(reader, error)) return false;
  }
  const bool currentHeld = reader.boolean();
  if (!reader.ok()) return refuse("presenter: its state is truncated");
  // A held current record means the newest saved sealed record, so the flag with no saved record
  // cannot be restored.
  if (currentHeld && count == 0) return refuse("presenter: the current record is held with no drawing record");
  FrameRecord current;
  if (!currentHeld && !current.load(reader, error)) return false;
  const std::optional<std::uint64_t> lastSealed = readOptional(reader);
  const std::optional<std::uint64_t> lastShown = readOptional(reader);
  const bool presented = reader.boolean();
  const std::uint64_t lastBase = reader.u64();
  const std::int32_t latency = reader.i32();
  const bool cutPending = reader.boolean();
  const bool discontinuity = reader.boolean();
  const std::uint32_t writes = reader.u32();
  if (!reader.ok()) return refuse("presenter: its state is truncated");
  // Bounding the count by the bytes left keeps a corrupt count from allocating a huge vector; 240
  // bytes left allow at most 10 writes.
  if (writes > reader.remaining() / kUndrawnWriteBytes) return refuse("presenter: its undrawn writes do not decode");
  std::vector<UndrawnWrite> undrawn(writes);
  for (UndrawnWrite& write : undrawn) {
    write.x = reader.i32();
    write.y = reader.i32();
    write.width = reader.i32();
    write.height = reader.i32();
    write.sequence = reader.u64();
  }

  // Everything decoded: only now is the presenter replaced.
  sealed_ = {};
  for (std::size_t i = 0; i < count; ++i) {
    std::swap(slots_[i], staged[i].record);
    // Restored records fill the back of sealed_, newest last: with count 1, slot 0 goes to
    // sealed_[2] and the first two places stay empty.
    sealed_[kHeld - count + i] = {&slots_[i], staged[i].cut, staged[i].continues, staged[i].screenKey};
  }
  if (currentHeld) {
    current_ = sealed_.back().record;
  } else if (lastSealed) {
    std::swap(slots_[count], current);
    current_ = &slots_[count];
  } else {
    current_ = nullptr;
  }
  // No in-between picture is in progress after a load.
  composed_ = nullptr;
  undrawn_ = std::move(undrawn);
  lastSealed_ = lastSealed;
  lastShown_ = lastShown;
  presented_ = presented;
  lastBase_ = static_cast<std::int64_t>(lastBase);
  latency_ = latency;
  cutPending_ = cutPending;
  discontinuity_ = discontinuity;
  return true;
}

}  // namespace psx::frame
