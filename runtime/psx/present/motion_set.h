#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "runtime/psx/present/motion_track.h"

class Core;

namespace psx::present {

class GuestRedraw;

// The guest values that move between two logic frames: every track and
// hand-written source is sampled once per logic frame, and for each
// in-between the records of the previous and the current sample that pair
// are written blended into guest memory through the redraw sandbox, which
// rolls them back afterwards. Counts, per track and per source, the drawn
// records that found no pair.
class MotionSet {
 public:
  // One logic frame's records, flat and reused from frame to frame.
  struct Sample {
    std::vector<std::uint32_t> records;  // guest addresses, in table order
    std::vector<std::uint64_t> starts;   // each record's first word
    // Per record: the masked key words, the incarnation word when the track
    // has one, then the field words.
    std::vector<std::uint32_t> words;
    std::vector<std::uint64_t> trackEnds;  // records sampled up to and including each track

    void clear();
  };

  MotionSet(std::span<const MotionTrack> tracks, std::span<MotionSource* const> sources);

  void sample(Core& core);
  void forget() { held_ = 0; }
  bool paired() const { return held_ == 2; }
  void write(GuestRedraw& redraw, float t) const;
  // Ends an interval's counting; its counts are kept only when `keep`.
  void settle(bool keep);
  // The run-end lines of the unpaired counts.
  void report() const;
  // The previous and current field words of the record at `address` of
  // track `track`, when both samples hold it and it pairs.
  std::optional<MotionRule::Samples> pairedRecord(std::size_t track, std::uint32_t address) const;

  std::span<const MotionCount> totals() const { return totals_; }

 private:
  void sampleTrack(Core& core, const MotionTrack& track, std::uint32_t footprint);
  std::uint64_t writeTrack(GuestRedraw& redraw, std::size_t index, float t) const;
  // The track's records in a sample: the first index and one past the last.
  static std::pair<std::uint64_t, std::uint64_t> trackRange(const Sample& sample, std::size_t index);
  // The identity and field words of record i of a sample.
  std::span<const std::uint32_t> recordWords(const Sample& sample, std::size_t track, std::uint64_t i) const;

  std::span<const MotionTrack> tracks_;
  std::span<MotionSource* const> sources_;
  // Per track, the bytes from a record's start that sampling reads.
  std::vector<std::uint32_t> footprints_;
  Sample previous_;
  Sample current_;
  mutable std::vector<std::uint32_t> scratch_;
  std::vector<MotionCount> totals_;
  mutable std::vector<MotionCount> pending_;
  std::uint32_t held_ = 0;
};

}  // namespace psx::present
