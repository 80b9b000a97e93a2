/*
 * Records one display field's GPU work as a bounded list of entries, two halfword pools (CLUT and
 * upload pixels) and three lists of marks that hold entry indices. Each append first passes an
 * admit check. An incomplete record accepts nothing, and crossing any cap logs a warning and calls
 * markIncomplete, which frees the storage until the next reset. A footprint (the distinct draw
 * areas, plus the indices of the other entries) is folded from entries as they become final, so
 * that drawAreas and transferEntries only fold the tail. splice, assignPools and replaceEntries
 * rebuild a record and always drop its marks.
 */
#include "runtime/psx/present/frame_record.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "quorin/log.h"

namespace psx::present {

namespace {

constexpr std::string_view kChannel = "record";

// Grows like a vector would, but never past the record's capacity, so a
// record at its cap holds no more storage than the cap allows.
template <typename T>
void reserveBounded(std::vector<T>& items, std::size_t extra, std::size_t cap) {
  // Doubling keeps appends amortised, and the clamp stops it at cap. For example, capacity 200000
  // with one more entry needed asks for 400000, which is clamped to 262144. Callers check the cap
  // first, so needed never exceeds it.
  const std::size_t needed = items.size() + extra;
  if (needed <= items.capacity()) return;
  items.reserve(std::min(std::max(needed, items.capacity() * 2), cap));
}

template <typename T>
void release(std::vector<T>& items) {
  // clear() would keep the capacity; swapping with an empty vector gives it back.
  std::vector<T>().swap(items);
}

// The CLUT length in halfwords depends only on textureMode: 16 for mode 0 and 256 for any other
// mode.
std::int32_t clutHalfwords(const DrawPrimitive& primitive) { return primitive.state.textureMode != 0 ? 256 : 16; }

}  // namespace

// The vectors are cleared but keep their capacity. drawEntryField_ is emptied so that the next
// noteDrawEntryField counts again. The footprint restarts at folded 0.
void FrameRecord::reset(std::uint64_t sequence, bool complete) {
  sequence_ = sequence;
  complete_ = complete;
  entries_.clear();
  clutPool_.clear();
  uploadPool_.clear();
  clearMarks();
  drawEntryField_.reset();
  windows_ = {};
  footprint_.clear();
}

// This slow path of admitEntry is taken when the record is incomplete, the capacity is full, the
// cap is reached, or more than one entry waits to be folded.
bool FrameRecord::admitEntryOtherwise() {
  if (!complete_) return false;
  if (entries_.size() >= kMaxEntries) {
    quorin::warn(kChannel, "record {} reached {} entries; it is marked incomplete", sequence_, kMaxEntries);
    markIncomplete();
    return false;
  }
  // Every entry already there is final: only the last one is ever changed,
  // and only until the next one comes.
  foldEntries();
  reserveBounded(entries_, 1, kMaxEntries);
  return true;
}

// Folds each entry from `folded` to the end exactly once. Later calls start where this one
// stopped, until a clear resets `folded` to 0.
void FrameRecord::foldEntries() {
  for (; footprint_.folded < entries_.size(); ++footprint_.folded) {
    footprint_.fold(entries_[footprint_.folded], footprint_.folded);
  }
}

void FrameRecord::Footprint::clear() {
  areaCount = 0;
  lastArea = 0;
  areasLost = false;
  transfers.clear();
  transfersLost = false;
  folded = 0;
}

// A primitive adds its draw area. Any other entry adds its own index, since it may write anywhere.
void FrameRecord::Footprint::fold(const RecordEntry& entry, std::size_t index) {
  if (const auto* primitive = std::get_if<DrawPrimitive>(&entry)) {
    const DrawArea area = primitive->state.area();
    // Runs of primitives share their area: the last one found answers most.
    if (areasLost || (areaCount > 0 && areas[lastArea] == area)) return;
    // This is a linear search over at most kMaxDrawAreas (8) areas. With A and B known and
    // lastArea at A, a primitive in B moves lastArea to 1 and adds nothing.
    const auto known = std::find(areas.begin(), areas.begin() + static_cast<std::ptrdiff_t>(areaCount), area);
    if (known != areas.begin() + static_cast<std::ptrdiff_t>(areaCount)) {
      lastArea = static_cast<std::size_t>(known - areas.begin());
    } else if (areaCount == kMaxDrawAreas) {
      areasLost = true;
    } else {
      lastArea = areaCount;
      areas[areaCount++] = area;
    }
    return;
  }
  if (transfersLost) return;
  // The 1025th non-primitive entry makes transferEntries answer nullopt.
  if (transfers.size() == kMaxTransferEntries) {
    transfersLost = true;
    return;
  }
  // Allocated once: reset keeps it.
  if (transfers.capacity() == 0) transfers.reserve(kMaxTransferEntries);
  transfers.push_back(static_cast<std::uint32_t>(index));
}

// The record's own entries are folded first, so the answer includes the last entry. That is why
// this accessor is not const.
std::optional<std::span<const DrawArea>> FrameRecord::drawAreas() {
  foldEntries();
  if (footprint_.areasLost) return std::nullopt;
  return std::span<const DrawArea>(footprint_.areas.data(), footprint_.areaCount);
}

std::optional<std::span<const std::uint32_t>> FrameRecord::transferEntries() {
  foldEntries();
  if (footprint_.transfersLost) return std::nullopt;
  return std::span<const std::uint32_t>(footprint_.transfers);
}

std::uint32_t FrameRecord::appendClut(std::span<const std::uint16_t> halfwords) {
  if (!complete_) return kNoClut;
  // The cap is checked before any growth. For example, a pool of 8388600 halfwords plus a
  // 16-halfword CLUT would reach 8388616, so the record is given up.
  if (clutPool_.size() + halfwords.size() > kMaxPoolHalfwords) {
    quorin::warn(kChannel, "record {} CLUT pool reached {} halfwords; it is marked incomplete", sequence_,
                 kMaxPoolHalfwords);
    markIncomplete();
    return kNoClut;
  }
  // The offset is taken before the insert, so it indexes the CLUT's first halfword.
  const auto offset = static_cast<std::uint32_t>(clutPool_.size());
  reserveBounded(clutPool_, halfwords.size(), kMaxPoolHalfwords);
  clutPool_.insert(clutPool_.end(), halfwords.begin(), halfwords.end());
  return offset;
}

void FrameRecord::appendUpload(VramUpload upload, std::span<const std::uint16_t> halfwords) {
  if (!complete_) return;
  if (uploadPool_.size() + halfwords.size() > kMaxPoolHalfwords) {
    quorin::warn(kChannel, "record {} upload pool reached {} halfwords; it is marked incomplete", sequence_,
                 kMaxPoolHalfwords);
    markIncomplete();
    return;
  }
  // Any poolOffset the caller gave is replaced. append can still refuse at the entry cap, and then
  // markIncomplete frees this pool as well.
  upload.poolOffset = static_cast<std::uint32_t>(uploadPool_.size());
  reserveBounded(uploadPool_, halfwords.size(), kMaxPoolHalfwords);
  uploadPool_.insert(uploadPool_.end(), halfwords.begin(), halfwords.end());
  append(upload);
}

void FrameRecord::markIncomplete() {
  // A second call does nothing and logs nothing.
  if (!complete_) return;
  complete_ = false;
  // Nothing is recorded until the next reset, so the storage goes now.
  release(entries_);
  release(clutPool_);
  release(uploadPool_);
  release(slotStarts_);
  release(tableExits_);
  release(chainRuns_);
  footprint_.clear();
}

// The pointer lasts only until the next append, which can reallocate entries_.
RecordEntry* FrameRecord::last() { return entries_.empty() ? nullptr : &entries_.back(); }

void FrameRecord::dropLast() {
  if (entries_.empty()) return;
  entries_.pop_back();
  // Asked about already: gather again from the start when next asked.
  if (footprint_.folded > entries_.size()) footprint_.clear();
}

// The loader refuses more marks of one kind than entries, so recording
// refuses them too rather than save a record that cannot be read back.
bool FrameRecord::admitMark(std::size_t count) {
  if (!complete_) return false;
  // The count is the list's size before the push, so a list holds at most kMaxEntries marks. That
  // is exactly what countFits lets load accept.
  if (count < kMaxEntries) return true;
  quorin::warn(kChannel, "record {} reached {} marks of one kind; it is marked incomplete", sequence_, kMaxEntries);
  markIncomplete();
  return false;
}

void FrameRecord::beginSlot(OtSlot slot, bool descending, const RecordDrawState& state) {
  if (!admitMark(slotStarts_.size())) return;
  reserveBounded(slotStarts_, 1, kMaxEntries);
  // Marks record entries_.size(), the index of the entry still to come.
  slotStarts_.push_back({slot, entries_.size(), descending, state});
}

void FrameRecord::exitTable(std::uint16_t table, const RecordDrawState& state) {
  if (!admitMark(tableExits_.size())) return;
  reserveBounded(tableExits_, 1, kMaxEntries);
  tableExits_.push_back({table, entries_.size(), state});
}

void FrameRecord::beginChain(std::uint32_t head, const RecordDrawState& state) {
  if (!admitMark(chainRuns_.size())) return;
  reserveBounded(chainRuns_, 1, kMaxEntries);
  // A run starts empty, with begin equal to end, until endChain sets its end.
  chainRuns_.push_back({head, entries_.size(), entries_.size(), state});
}

void FrameRecord::endChain() {
  if (!complete_ || chainRuns_.empty()) return;
  // Only the newest run is closed. Without a beginChain it does nothing.
  chainRuns_.back().end = entries_.size();
}

void FrameRecord::noteDrawEntryField(std::int32_t field) {
  if (!drawEntryField_) drawEntryField_ = field;
}

std::span<const std::uint16_t> FrameRecord::clut(const DrawPrimitive& primitive) const {
  if (primitive.clutOffset == kNoClut) return {};
  const std::uint64_t count = static_cast<std::uint64_t>(clutHalfwords(primitive));
  // The sum is done in 64 bits. For example, a 300-halfword pool with offset 290 and textureMode 0
  // needs 306, so the result is empty.
  if (clutPool_.size() < primitive.clutOffset + count) return {};
  return std::span<const std::uint16_t>(clutPool_).subspan(primitive.clutOffset, count);
}

std::span<const std::uint16_t> FrameRecord::pixels(const VramUpload& upload) const {
  if (upload.width < 0 || upload.height < 0) return {};
  // A 64-bit product cannot overflow for any two non-negative int32 sizes.
  const std::uint64_t count = static_cast<std::uint64_t>(upload.width) * static_cast<std::uint64_t>(upload.height);
  if (uploadPool_.size() < upload.poolOffset + count) return {};
  return std::span<const std::uint16_t>(uploadPool_).subspan(upload.poolOffset, count);
}

std::optional<std::int32_t> FrameRecord::undrawnRowParity() const {
  // Walks back from the end and skips copies, uploads and read-backs. The last primitive or fill
  // decides, a negative parity means none, and no drawing entry at all means none.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    std::int32_t parity = 0;
    if (const auto* primitive = std::get_if<DrawPrimitive>(&*entry)) {
      parity = primitive->state.skipParity;
    } else if (const auto* fill = std::get_if<VramFill>(&*entry)) {
      parity = fill->skipParity;
    } else {
      continue;
    }
    if (parity < 0) return std::nullopt;
    return parity;
  }
  return std::nullopt;
}

void FrameRecord::splice(const FrameRecord& source, std::span<ChainSplice> splices) {
  // assignPools empties entries_ first, so the result holds only what follows.
  assignPools(source);
  drawEntryField_ = source.drawEntryField_;
  const auto& from = source.entries_;
  std::uint64_t cursor = 0;
  for (ChainSplice& splice : splices) {
    // Runs must be ascending, non-overlapping and within the source. Any other run aborts the
    // process.
    if (splice.run.begin < cursor || splice.run.end < splice.run.begin || splice.run.end > from.size()) {
      quorin::error(kChannel,
                    "FATAL: splice of run [{}, {}) after entry {} does not fit a record of {} entries",
                    splice.run.begin, splice.run.end, cursor, from.size());
      std::abort();
    }
    entries_.insert(entries_.end(), from.begin() + static_cast<std::ptrdiff_t>(cursor),
                    from.begin() + static_cast<std::ptrdiff_t>(splice.run.begin));
    // Tells the caller where its replacement now starts. For example, with 10 entries, runs
    // [2,4)→1 entry and [6,7)→3 entries give at 2 and 5 and end with 11 entries.
    splice.at = entries_.size();
    entries_.insert(entries_.end(), splice.replacement.begin(), splice.replacement.end());
    cursor = splice.run.end;
  }
  entries_.insert(entries_.end(), from.begin() + static_cast<std::ptrdiff_t>(cursor), from.end());
}

// drawEntryField_ is not taken here; splice copies it itself.
void FrameRecord::assignPools(const FrameRecord& source) {
  sequence_ = source.sequence_;
  complete_ = source.complete_;
  windows_ = source.windows_;
  clutPool_ = source.clutPool_;
  uploadPool_ = source.uploadPool_;
  entries_.clear();
  clearMarks();
  footprint_.clear();
}

void FrameRecord::replaceEntries(std::span<const RecordEntry> entries) {
  // Ignored when incomplete, so the record keeps no entries. Marks are dropped because their
  // indices referred to the old entries.
  if (!complete_) return;
  entries_.assign(entries.begin(), entries.end());
  clearMarks();
  footprint_.clear();
}

void FrameRecord::clearMarks() {
  slotStarts_.clear();
  tableExits_.clear();
  chainRuns_.clear();
}

}  // namespace psx::present
