#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/present/record_entry.h"

namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::present {

// Everything the console GPU was told during one display field, in
// host-renderable form. A complete record describes every GP0 word of its
// field; an incomplete one lost something and holds no entries, pools or
// marks at all.
class FrameRecord {
 public:
  // Fixed capacities: a runaway guest list marks the record incomplete
  // instead of growing every field.
  static constexpr std::size_t kMaxEntries = 262144;
  static constexpr std::size_t kMaxPoolHalfwords = 8388608;

  // Recording. While the record is incomplete the appends and marks do
  // nothing; `reset`, `last` and `dropLast` work in either state.
  void reset(std::uint64_t sequence, bool complete);  // keeps the storage
  template <typename Entry>
  void append(Entry&& entry) {
    if (admitEntry()) entries_.emplace_back(std::forward<Entry>(entry));
  }
  // Appends a default entry of one kind to be filled in place, sparing the
  // recorder a copy of every primitive; null when the entry is refused.
  template <typename Entry>
  Entry* emplace() {
    if (!admitEntry()) return nullptr;
    return &std::get<Entry>(entries_.emplace_back(std::in_place_type<Entry>));
  }
  // The pool offset of the CLUT's first halfword, or kNoClut.
  std::uint32_t appendClut(std::span<const std::uint16_t> halfwords);
  void appendUpload(VramUpload upload, std::span<const std::uint16_t> halfwords);
  void markIncomplete();
  RecordEntry* last();
  void dropLast();  // the entry's pool halfwords stay
  void beginSlot(OtSlot slot, bool descending, const RecordDrawState& state);
  void exitTable(std::uint16_t table, const RecordDrawState& state);
  void beginChain(std::uint32_t head, const RecordDrawState& state);
  void endChain();
  // Only the first call of a record counts.
  void noteDrawEntryField(std::int32_t field);
  void setWindows(const RecordWindows& windows) { windows_ = windows; }

  std::uint64_t sequence() const { return sequence_; }
  bool complete() const { return complete_; }
  std::span<const RecordEntry> entries() const { return entries_; }
  // Presentation marks entries in place once the record is sealed; the
  // marks never change where an entry draws.
  std::span<RecordEntry> entries() { return entries_; }
  std::span<const std::uint16_t> clutPool() const { return clutPool_; }
  std::span<const std::uint16_t> uploadPool() const { return uploadPool_; }
  std::span<const SlotStart> slotStarts() const { return slotStarts_; }
  std::span<const TableExit> tableExits() const { return tableExits_; }
  std::span<const ChainRun> chainRuns() const { return chainRuns_; }
  std::optional<std::int32_t> drawEntryField() const { return drawEntryField_; }
  const RecordWindows& windows() const { return windows_; }

  // Where the entries can have written, gathered as they are appended so
  // that presentation never searches a busy record: the distinct draw areas
  // of the primitives, in order of first use, and the indices of the other
  // entries. Each is absent once it outgrew its bound; then only a search
  // of the entries answers.
  static constexpr std::size_t kMaxDrawAreas = 8;
  static constexpr std::size_t kMaxTransferEntries = 1024;
  std::optional<std::span<const DrawArea>> drawAreas();
  std::optional<std::span<const std::uint32_t>> transferEntries();

  // Empty when the primitive has no CLUT or its CLUT lies past the pool.
  std::span<const std::uint16_t> clut(const DrawPrimitive& primitive) const;
  // Empty when the pixels lie past the pool.
  std::span<const std::uint16_t> pixels(const VramUpload& upload) const;
  // Which interlace rows the last drawing entry left undrawn, if any.
  std::optional<std::int32_t> undrawnRowParity() const;

  // Rebuilds this record from `source` with the entries of each splice's run
  // replaced; the splices come in ascending, non-overlapping run order. The
  // result carries no marks.
  void splice(const FrameRecord& source, std::span<ChainSplice> splices);
  // Takes sequence, completeness, windows and pools; drops entries and marks.
  void assignPools(const FrameRecord& source);
  void replaceEntries(std::span<const RecordEntry> entries);

  // The saved form; `load` replaces the whole record and, on failure, leaves
  // it empty, complete and numbered 0 with a reason beginning "frame record: ".
  void save(psx::platform::BlobWriter& writer) const;
  bool load(psx::platform::BlobReader& reader, std::string& error);
  bool validate(std::string& error);

  bool operator==(const FrameRecord&) const = default;

 private:
  // Derived from the entries as they become final: never part of the
  // record's identity.
  struct Footprint {
    std::array<DrawArea, kMaxDrawAreas> areas{};
    std::size_t areaCount = 0;
    std::size_t lastArea = 0;
    bool areasLost = false;
    std::vector<std::uint32_t> transfers;
    bool transfersLost = false;
    std::size_t folded = 0;

    void clear();
    void fold(const RecordEntry& entry, std::size_t index);
    // Folding changes nothing for a primitive in the area last found, nor
    // for any primitive once the areas are lost: most entries.
    bool foldsToNothing(const RecordEntry& entry) const {
      const auto* primitive = std::get_if<DrawPrimitive>(&entry);
      return primitive != nullptr &&
             (areasLost || (areaCount > 0 && areas[lastArea] == primitive->state.area()));
    }
    bool operator==(const Footprint&) const { return true; }
  };

  // Almost every entry comes with room left below the cap and only the
  // entry before it still to fold: that is answered here.
  bool admitEntry() {
    const std::size_t size = entries_.size();
    const std::size_t folded = footprint_.folded;
    if (!complete_ || size >= entries_.capacity() || size >= kMaxEntries || (folded != size && folded + 1 != size)) {
      return admitEntryOtherwise();
    }
    if (folded != size && !footprint_.foldsToNothing(entries_.back())) footprint_.fold(entries_.back(), folded);
    footprint_.folded = size;
    return true;
  }
  bool admitEntryOtherwise();
  bool admitMark(std::size_t count);
  void clearMarks();
  void foldEntries();

  std::uint64_t sequence_ = 0;
  bool complete_ = true;
  std::vector<RecordEntry> entries_;
  std::vector<std::uint16_t> clutPool_;
  std::vector<std::uint16_t> uploadPool_;
  std::vector<SlotStart> slotStarts_;
  std::vector<TableExit> tableExits_;
  std::vector<ChainRun> chainRuns_;
  std::optional<std::int32_t> drawEntryField_;
  RecordWindows windows_;
  Footprint footprint_;
};

}  // namespace psx::present
