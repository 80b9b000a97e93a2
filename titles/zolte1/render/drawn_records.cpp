/*
 * Gives every record filled during a draw a name that the frame draw and its replay redraws agree
 * on, so a redraw can blend a rebuilt record with the frame draw's copy. beginDraw clears the
 * per-draw builder counts and fills, and clears the saved copies only on a frame draw.
 * enterBuilder and leaveBuilder bracket each builder call so that filled can tag fills with the
 * active site, its occurrence and a running sequence. queued finds the latest name of a queued
 * record and then either saves the record or blends it with the saved copy.
 */
#include "titles/zolte1/render/drawn_records.h"

#include <algorithm>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/replay_frame.h"

namespace zolte1::actors {

namespace {

// Byte offsets of the words written back after blending; the rest of the record keeps its rebuilt
// values.
constexpr std::size_t kBlendedWords[] = {12, 16, 20, 68};  // position and angle word

}  // namespace

void DrawnRecords::beginDraw(Draw draw) {
  builders_.clear();
  fills_.clear();
  active_ = {};
  if (draw == Draw::Frame) saved_.clear();
}

// The returned state goes back into leaveBuilder. Occurrence counts earlier entries of the same
// site in this draw: the first entry gets 0 and the second gets 1. Once kCapacity sites are known,
// a new site always gets 0.
DrawnRecords::Builder DrawnRecords::enterBuilder(std::uint32_t site) {
  const Builder before = active_;
  // A builder called from another builder's call fills for the outer call.
  if (active_.site != 0) return before;
  const auto known = std::find_if(builders_.begin(), builders_.end(),
                                  [site](const auto& entry) { return entry.first == site; });
  std::uint32_t occurrence = 0;
  if (known != builders_.end()) {
    occurrence = known->second++;
  } else if (builders_.size() < kCapacity) {
    builders_.emplace_back(site, 1);
  }
  active_ = {site, occurrence, 0};
  return before;
}

void DrawnRecords::leaveBuilder(const Builder& state) {
  // Leaving a builder nested in the same call keeps that call's count:
  // rewinding it would give two of its fills one name.
  if (state.site == active_.site && state.occurrence == active_.occurrence) return;
  active_ = state;
}

void DrawnRecords::filled(Core& core, const Fill& fill) {
  // Only fills of exactly one record's size into the address held in the queue-slot word are
  // named; every other fill is ignored.
  if (fill.bytes != zolte::mobile_record::kRecordBytes || fill.destination != core.mem_r32(kQueueSlot)) return;
  if (fills_.size() >= kCapacity) {
    if (!overflowLogged_) {
      overflowLogged_ = true;
      quorin::warn("zolte1", "more than {} records filled in one draw; the rest are drawn without blending",
                   kCapacity);
    }
    return;
  }
  if (active_.site != 0) {
    // Inside a builder each named fill takes the next sequence number, so the third fill of one
    // call gets 2.
    fills_.emplace_back(fill.destination, Name{fill.caller, active_.site, active_.occurrence, active_.sequence++});
    return;
  }
  // Outside builders, occurrence instead counts this caller's earlier unbuilt fills in the draw.
  const auto earlier = std::count_if(fills_.begin(), fills_.end(), [&](const auto& entry) {
    return entry.second.site == 0 && entry.second.caller == fill.caller;
  });
  fills_.emplace_back(fill.destination, Name{fill.caller, 0, static_cast<std::uint32_t>(earlier), 0});
}

std::optional<DrawnRecords::Name> DrawnRecords::nameOf(std::uint32_t address) const {
  // Searching from the back makes a refilled address answer with its latest name.
  const auto latest = std::find_if(fills_.rbegin(), fills_.rend(),
                                   [address](const auto& entry) { return entry.first == address; });
  if (latest == fills_.rend()) return std::nullopt;
  return latest->second;
}

std::optional<std::uint32_t> DrawnRecords::queued(Core& core, std::uint32_t record) {
  const std::optional<Name> name = nameOf(record);
  if (!name) return std::nullopt;
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  // A time exists only while a replay frame is being drawn; without one the draw is taken as a
  // frame draw.
  const std::optional<float> t = replay != nullptr ? replay->replayTime() : std::nullopt;
  zolte::mobile_record::Record current;
  core.readBytes(record, current);
  if (!t) {
    if (saved_.size() < kCapacity) saved_.emplace_back(*name, current);
    return std::nullopt;
  }
  const auto copy =
      std::find_if(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == *name; });
  // With no saved copy, or a copy that sameObject rejects, the record is drawn as rebuilt and no
  // fraction word is returned.
  if (copy == saved_.end() || !zolte::mobile_record::sameObject(copy->second, current)) return std::nullopt;
  const zolte::mobile_record::Between blended = zolte::mobile_record::between(copy->second, current, *t);
  // The blended words are stored as mapped stores straight into the queued record.
  for (const std::size_t offset : kBlendedWords) {
    core.mem_w32(record + static_cast<std::uint32_t>(offset), zolte::mobile_record::wordAt(blended.record, offset),
                 psx::cpu::ExecutableWriteSource::kMappedStore);
  }
  return blended.fractions;
}

}  // namespace zolte1::actors
