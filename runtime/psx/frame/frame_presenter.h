#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/frame/field_cadence.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/ownership_verdict.h"

class Core;

namespace psx::gpu {
struct RecordRect;
}
namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::frame {

// Seals each presented field's frame record and decides what the display
// shows: the record that the displayed part of VRAM really holds (a record
// may be drawn off screen and shown later, and uploads can overwrite it),
// either as drawn or, with in-between frames on, blended from the record
// shown before through synthesized in-between pictures. Each commit is one
// advance of the presentation fence the frame loop checks. Main thread only.
class FramePresenter {
 public:
  // The current record and three held ones need four; sealing takes a fifth.
  static constexpr std::size_t kSlots = 5;
  static constexpr std::size_t kHeld = 3;
  static constexpr std::int32_t kDumpCap = 600;

  struct SealedRecord {
    psx::present::FrameRecord* record = nullptr;
    // The title declared a cut at or before this record.
    bool cut = false;
    // This record follows the previous drawing record without a gap.
    bool continues = false;
    // The title's screen when the record was sealed.
    std::uint64_t screenKey = 0;
  };

  // A VRAM rectangle written by a held record that drew nothing.
  struct UndrawnWrite {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t sequence = 0;

    bool operator==(const UndrawnWrite&) const = default;
  };

  struct Stability {
    std::uint64_t presents = 0;
    std::uint64_t inBetweens = 0;
    std::uint64_t withoutInBetween = 0;
    std::uint64_t repeats = 0;
    std::uint64_t backwards = 0;
    std::uint64_t stalled = 0;

    bool operator==(const Stability&) const = default;
  };

  FramePresenter() = default;
  // The held records point into the presenter's own slots.
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;

  // Seals the GPU's record in progress, files it and shows what the display
  // holds for a presentation of `fields` display fields.
  void commit(Core& core, std::uint32_t fields);
  // Advances the fence alone.
  void commitUnpresented() { ++commits_; }

  // The held sealed records and the current one, by sequence number.
  std::vector<const psx::present::FrameRecord*> heldRecords() const;
  void save(psx::platform::BlobWriter& writer) const;
  // Replaces the whole state; a refusal changes nothing and says why.
  bool load(psx::platform::BlobReader& reader, std::string& error);
  void reportStability() const;

  // The presentation fence.
  std::uint64_t commits() const { return commits_; }
  // The record the latest commit sealed, none before the first.
  const psx::present::FrameRecord* currentRecord() const { return current_; }
  // The in-between record a picture is being built from, if any.
  const psx::present::FrameRecord* composedRecord() const { return composed_; }
  // Whether the current record is advanced over once the composed one is
  // drawn: so for the field's own picture, not for the pictures between.
  bool composedAdvances() const { return composedAdvances_; }
  std::span<const SealedRecord, kHeld> sealedRecords() const { return sealed_; }
  std::span<const UndrawnWrite> undrawnWrites() const { return undrawn_; }
  const Stability& stability() const { return stability_; }
  std::int32_t latency() const { return latency_; }
  std::int64_t lastBase() const { return lastBase_; }
  bool presented() const { return presented_; }
  std::optional<std::uint64_t> lastShown() const { return lastShown_; }
  std::int32_t dumpCount() const { return dumpCount_; }

  // The newest held record that drew into the rectangle's buffer.
  const SealedRecord* latestDrawing(const psx::gpu::RecordRect& rect) const;
  // That record, unless something newer has written over the rectangle.
  const SealedRecord* shownRecord(const psx::gpu::RecordRect& rect) const;
  const SealedRecord* sealed(std::uint64_t sequence) const;
  // Whether every held record after `from` up to `to` continues its
  // predecessor; whether any of them carries a cut.
  bool continuesTo(std::uint64_t from, std::uint64_t to) const;
  bool cutBetween(std::uint64_t from, std::uint64_t to) const;

 private:
  psx::present::FrameRecord& freeSlot();
  void commitSealed(Core& core, psx::present::FrameRecord& record, bool inBetweens);
  void holdUndrawnWrites(const psx::present::FrameRecord& record, bool drawsSomething);
  void presentRecords(Core& core, std::uint32_t fields);
  void presentCurrent(Core& core, FieldCadence cadence, const SealedRecord* shown,
                      const psx::present::FrameRecord* inBetween, const SealedRecord* from, double fraction,
                      std::int64_t interval, bool cut);
  void dumpPresent(Core& core, bool inBetween);
  const SealedRecord* newestHeld() const;

  std::uint64_t commits_ = 0;
  std::int32_t dumpCount_ = 0;
  std::int32_t latency_ = 0;
  std::int64_t lastBase_ = 0;
  bool presented_ = false;
  std::array<psx::present::FrameRecord, kSlots> slots_;
  psx::present::FrameRecord* current_ = nullptr;
  // Oldest first; an empty place has no record.
  std::array<SealedRecord, kHeld> sealed_{};
  std::vector<UndrawnWrite> undrawn_;
  std::optional<std::uint64_t> lastSealed_;
  bool cutPending_ = false;
  bool discontinuity_ = false;
  std::optional<std::uint64_t> lastShown_;
  psx::present::OwnershipVerdict verdict_;
  const psx::present::FrameRecord* composed_ = nullptr;
  bool composedAdvances_ = false;
  Stability stability_;
};

}  // namespace psx::frame
