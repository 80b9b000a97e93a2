/*
 * Answers the drive's table-of-contents queries from the open Disc's tracks, refusing any track
 * table that is not numbered from 1 in ascending, non-overlapping order.
 */
#include "runtime/psx/cd/disc_toc.h"

#include <limits>
#include <span>

#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/disc.h"

namespace psx::disc_toc {
namespace {

// 449,849 + 150 = 449,999, the absolute time 99:59:74, so every reported start stays
// representable.
constexpr std::int64_t kLastStartLba = 449'849;

// Tracks must be numbered 1, 2, … in order, start at or after the previous track's end, and end
// within int32, which keeps later casts in range.
bool validTable(std::span<const psx::cd::DiscTrackInfo> tracks) {
  if (tracks.empty() || tracks.size() > psx::cd::kMaxTracks) return false;
  std::int64_t previousEnd = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const psx::cd::DiscTrackInfo& track = tracks[i];
    if (track.number != i + 1 || track.start < 0 || track.frames <= 0 || track.postgap < 0) return false;
    if (track.start < previousEnd || track.end() > std::numeric_limits<std::int32_t>::max()) return false;
    previousEnd = track.end();
  }
  return true;
}

}  // namespace

bool track_range(psx::cd::Disc& disc, BcdPair& pair) {
  if (!disc.open() || !validTable(disc.tracks())) return false;
  pair = {psx::cd::toBcd(disc.tracks().front().number), psx::cd::toBcd(disc.tracks().back().number)};
  return true;
}

bool track_start(psx::cd::Disc& disc, std::uint8_t bcdTrack, BcdPair& pair) {
  if (!psx::cd::isBcd(bcdTrack) || !disc.open() || !validTable(disc.tracks())) return false;
  const auto tracks = disc.tracks();
  const std::uint32_t number = psx::cd::fromBcd(bcdTrack);
  std::int64_t lba = 0;
  if (number == 0) {
    // Track 0 asks for the lead-out, which begins where the last track ends.
    lba = tracks.back().end();
  } else if (number <= tracks.size()) {
    lba = tracks[number - 1].start;
  } else {
    return false;
  }
  if (lba > kLastStartLba) return false;
  // Only the minute and second are reported; the frame is dropped.
  const psx::cd::Msf msf = psx::cd::msfOf(static_cast<std::uint32_t>(lba + 150));
  pair = {msf.minute, msf.second};
  return true;
}

}  // namespace psx::disc_toc
