#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace psx::cd {

// One track of the disc. Positions are LBAs: LBA 0 is absolute time 00:02:00.
struct DiscTrackInfo {
  std::uint8_t number = 0;
  std::int32_t start = 0;          // index 1, the track's first data sector
  std::int32_t frames = 0;         // data sectors, without a pregap held in the image
  std::int32_t pregap = 0;         // pregap sectors the image does not hold
  std::uint32_t pregapInFile = 0;  // pregap sectors the image holds, just before `start`
  std::int32_t postgap = 0;        // sectors after the data, never held in the image
  std::uint32_t imageFrame = 0;    // the image frame of the track's first held sector
  bool audio = false;
  bool operator==(const DiscTrackInfo&) const = default;
  // The first sector past the track and its postgap: the next track's
  // pregap, or after the last track the lead-out.
  std::int64_t end() const { return std::int64_t{start} + frames + postgap; }
};

// Where the next track goes: on the disc (the end of the previous track's
// postgap) and in the image, whose tracks each fill a multiple of four frames.
struct TrackLayout {
  std::int64_t discFrame = -150;
  std::int64_t imageFrame = 0;
};

inline constexpr std::uint32_t kImageTrackPadding = 4;

// One track's CHD metadata text ("TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE
// FRAMES:n", plus "PREGAP: PGTYPE: PGSUB: POSTGAP:" in the CHT2 form),
// placed at `layout`, which moves past it. Nothing when the text is
// malformed or describes a track this drive cannot hold.
std::optional<DiscTrackInfo> parseTrackMetadata(std::string_view text, bool cht2Form, TrackLayout& layout);

}  // namespace psx::cd
