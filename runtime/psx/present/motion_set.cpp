/*
 * Samples every track's records from guest memory once per logic frame into flat Sample buffers,
 * then pairs the previous and current samples' records for each in-between frame and writes their
 * blended fields through GuestRedraw. sample swaps the two buffers. Track pairing in write and
 * pairedRecord therefore acts only after two sample calls since construction or the last forget. A
 * record pairs when its address appears in both samples with equal identity words. write adds to
 * per-track and per-source pending counts; settle then folds these into totals_ or drops them, and
 * report logs the totals.
 */
#include "runtime/psx/present/motion_set.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/guest_redraw.h"

namespace psx::present {

namespace {
const quorin::Channel kMotion{"motion"};
constexpr std::string_view kMotionName = "motion";

// Both bounds are inclusive: a window with low 2 and high 5 takes 2, 3, 4 and 5.
bool within(std::uint8_t value, const ByteWindow& window) { return value >= window.low && value <= window.high; }

// These are the words that say which object a record holds: one per key, plus one when the track
// has an incarnation. They lead each record's words and must match for two samples to pair.
std::size_t identityWords(const MotionTrack& track) {
  return track.keys.size() + (track.incarnation != nullptr ? 1 : 0);
}

// The bytes from a record's start that sampling reads, so that a record is
// taken only when all of them are guest storage.
std::uint32_t footprintOf(const MotionTrack& track) {
  // The footprint covers at least one word, or the whole stride when that is longer. Each word
  // read reaches offset + 4 and each byte read reaches offset + 1, so stride 16 with a field at
  // offset 20 gives 24. The sums run in 64 bits so an offset near the top cannot wrap, and the
  // result is clamped back to 32 bits.
  std::uint64_t end = std::max<std::uint64_t>(4, track.stride);
  for (const MotionField& field : track.fields) end = std::max<std::uint64_t>(end, std::uint64_t{field.offset} + 4);
  for (const MotionKey& key : track.keys) end = std::max<std::uint64_t>(end, std::uint64_t{key.offset} + 4);
  if (track.stop) end = std::max<std::uint64_t>(end, std::uint64_t{track.stop->offset} + 1);
  if (track.live) end = std::max<std::uint64_t>(end, std::uint64_t{track.live->offset} + 1);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFF));
}
}  // namespace

void MotionSet::Sample::clear() {
  records.clear();
  starts.clear();
  words.clear();
  trackEnds.clear();
}

// Counts hold one entry per track followed by one per source, so source i sits at tracks.size() +
// i.
MotionSet::MotionSet(std::span<const MotionTrack> tracks, std::span<MotionSource* const> sources)
    : tracks_(tracks),
      sources_(sources),
      totals_(tracks.size() + sources.size()),
      pending_(tracks.size() + sources.size()) {
  for (const MotionTrack& track : tracks) footprints_.push_back(footprintOf(track));
}

void MotionSet::sample(Core& core) {
  // Swapping keeps both buffers' storage: the last sample becomes previous, and the one before it
  // is cleared for reuse.
  std::swap(previous_, current_);
  current_.clear();
  for (std::size_t i = 0; i < tracks_.size(); ++i) sampleTrack(core, tracks_[i], footprints_[i]);
  for (MotionSource* source : sources_) source->sample(core);
  // held_ saturates at 2, and paired() needs both samples taken since the last forget.
  held_ = std::min<std::uint32_t>(held_ + 1, 2);
}

void MotionSet::sampleTrack(Core& core, const MotionTrack& track, std::uint32_t footprint) {
  std::uint32_t table = track.base;
  // An indirect base is a pointer word; when that word is not guest storage the table is 0 and no
  // record is taken.
  if (track.indirect) table = core.host_ptr({track.base, 4}) != nullptr ? core.mem_r32(track.base) : 0;
  // Liveness is sampled once per frame, before live() is asked of any record.
  if (track.liveness != nullptr) track.liveness->sample(core);
  for (std::uint32_t r = 0; r < track.count && table != 0; ++r) {
    const std::uint32_t record = table + r * track.stride;
    // Sampling ends at the first record whose footprint is not wholly guest storage, so every read
    // below lands in guest storage.
    if (core.host_ptr({record, footprint}) == nullptr) break;
    // stop ends the table, while live and liveness skip one record and go on.
    if (track.stop && within(core.mem_r8(record + track.stop->offset), *track.stop)) break;
    if (track.live && !within(core.mem_r8(record + track.live->offset), *track.live)) continue;
    if (track.liveness != nullptr && !track.liveness->live(record)) continue;
    // Records go in table order. The merge in writeTrack and the binary search in pairedRecord
    // take each track's addresses as ascending.
    current_.records.push_back(record);
    current_.starts.push_back(current_.words.size());
    for (const MotionKey& key : track.keys) current_.words.push_back(core.mem_r32(record + key.offset) & key.mask);
    if (track.incarnation != nullptr) current_.words.push_back(track.incarnation->of(core, record));
    for (const MotionField& field : track.fields) current_.words.push_back(core.mem_r32(record + field.offset));
  }
  // This is pushed even when no record was taken, so trackEnds keeps one entry per track and
  // trackRange stays aligned with track indices.
  current_.trackEnds.push_back(current_.records.size());
}

void MotionSet::write(GuestRedraw& redraw, float t) const {
  // Without two samples there is nothing to pair, and after forget the
  // samples held are stale.
  for (std::size_t i = 0; i < tracks_.size() && paired(); ++i) {
    const std::uint64_t paired = writeTrack(redraw, i, t);
    const auto [begin, end] = trackRange(current_, i);
    const std::uint64_t count = end - begin;
    quorin::debug(kMotion, "{}: {} of {} records paired at t={:.2f}", tracks_[i].name, paired, count, t);
    pending_[i].total += count;
    // A current record counts as unpaired when no previous record paired with it.
    pending_[i].unpaired += count - paired;
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const MotionCount count = sources_[i]->write(redraw, t);
    pending_[tracks_.size() + i].total += count.total;
    pending_[tracks_.size() + i].unpaired += count.unpaired;
  }
}

// trackEnds is cumulative: with trackEnds {3, 5}, track 1 is records [3, 5).
std::pair<std::uint64_t, std::uint64_t> MotionSet::trackRange(const Sample& sample, std::size_t index) {
  return {index == 0 ? 0 : sample.trackEnds[index - 1], sample.trackEnds[index]};
}

std::span<const std::uint32_t> MotionSet::recordWords(const Sample& sample, std::size_t track,
                                                      std::uint64_t i) const {
  const MotionTrack& of = tracks_[track];
  // i indexes the whole sample, not the track; the span holds the identity words and then the
  // field words.
  return std::span(sample.words).subspan(sample.starts[i], identityWords(of) + of.fields.size());
}

std::optional<MotionRule::Samples> MotionSet::pairedRecord(std::size_t track, std::uint32_t address) const {
  if (!paired() || track >= tracks_.size()) return std::nullopt;
  const auto find = [&](const Sample& sample) -> std::optional<std::uint64_t> {
    const auto [begin, end] = trackRange(sample, track);
    const auto first = sample.records.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = sample.records.begin() + static_cast<std::ptrdiff_t>(end);
    const auto found = std::lower_bound(first, last, address);
    if (found == last || *found != address) return std::nullopt;
    return static_cast<std::uint64_t>(found - sample.records.begin());
  };
  const std::optional<std::uint64_t> p = find(previous_);
  const std::optional<std::uint64_t> c = find(current_);
  if (!p || !c) return std::nullopt;
  const std::size_t identity = identityWords(tracks_[track]);
  const auto a = recordWords(previous_, track, *p);
  const auto b = recordWords(current_, track, *c);
  // The same address with different identity words means the slot changed occupant, so the record
  // is not paired.
  if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(identity), b.begin())) return std::nullopt;
  return MotionRule::Samples{address, a.subspan(identity), b.subspan(identity)};
}

std::uint64_t MotionSet::writeTrack(GuestRedraw& redraw, std::size_t index, float t) const {
  const MotionTrack& track = tracks_[index];
  const std::size_t identity = identityWords(track);
  const std::size_t fields = track.fields.size();
  auto [p, pEnd] = trackRange(previous_, index);
  auto [c, cEnd] = trackRange(current_, index);
  std::uint64_t paired = 0;
  // This merges two ascending address lists. The smaller address has no partner and is skipped.
  // Equal addresses are compared by identity, and both sides advance whether or not they pair.
  while (p < pEnd && c < cEnd) {
    const std::uint32_t older = previous_.records[p];
    const std::uint32_t newer = current_.records[c];
    if (older < newer) {
      ++p;
      continue;
    }
    if (newer < older) {
      ++c;
      continue;
    }
    const auto a = recordWords(previous_, index, p);
    const auto b = recordWords(current_, index, c);
    if (std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(identity), b.begin())) {
      const auto from = a.subspan(identity);
      const auto to = b.subspan(identity);
      if (track.rule != nullptr) {
        // Zeroed first, so any word the rule leaves alone is written as 0.
        scratch_.assign(fields, 0);
        track.rule->blend({newer, from, to}, t, scratch_);
        // The addresses are equal here, so newer is the record's address in both samples.
        for (std::size_t f = 0; f < fields; ++f) redraw.writeWord(newer + track.fields[f].offset, scratch_[f]);
      } else {
        for (std::size_t f = 0; f < fields; ++f) {
          redraw.writeWord(newer + track.fields[f].offset, blendedWord(track.fields[f].kind, from[f], to[f], t));
        }
      }
      ++paired;
    }
    ++p;
    ++c;
  }
  return paired;
}

// pending is always cleared; with keep, its counts are first added to totals_.
void MotionSet::settle(bool keep) {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (keep) {
      totals_[i].total += pending_[i].total;
      totals_[i].unpaired += pending_[i].unpaired;
    }
    pending_[i] = {};
  }
}

void MotionSet::report() const {
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    quorin::info(kMotionName, "run-end: {}: {} of {} record draw(s) unpaired", tracks_[i].name, totals_[i].unpaired,
                 totals_[i].total);
  }
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const MotionCount& count = totals_[tracks_.size() + i];
    quorin::info(kMotionName, "run-end: {}: {} of {} item draw(s) unpaired", sources_[i]->name(), count.unpaired,
                 count.total);
  }
}

}  // namespace psx::present
