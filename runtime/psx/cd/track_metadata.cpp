/*
 * Turns one track's CHD metadata text into a DiscTrackInfo and moves a shared TrackLayout past it,
 * both on the disc and in the image. The text is split at blanks, and each token must begin with
 * its fixed key in order. The pregap is then split into the part the image holds and the part it
 * does not, and the track's positions are derived from the layout. Callers pass the tracks in
 * order with one layout, starting from its default of disc frame -150 and image frame 0.
 */
#include "runtime/psx/cd/track_metadata.h"

#include <algorithm>
#include <array>
#include <limits>

#include "runtime/psx/config/number_text.h"

namespace psx::cd {
namespace {

// The order the tokens must follow; the plain form uses only the first four.
constexpr std::array<std::string_view, 8> kKeys = {"TRACK:",  "TYPE:",   "SUBTYPE:", "FRAMES:",
                                                   "PREGAP:", "PGTYPE:", "PGSUB:",   "POSTGAP:"};
// Track 1's index 1 is absolute time 00:02:00 whatever the image holds of
// the two seconds before it.
constexpr std::int64_t kFirstTrackPregap = 150;

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::optional<DiscTrackInfo> parseTrackMetadata(std::string_view text, bool cht2Form, TrackLayout& layout) {
  const std::size_t keyCount = cht2Form ? 8 : 4;
  // Text after the first NUL is dropped; with no NUL, find gives npos and substr keeps the whole
  // text.
  const auto tokens = psx::config::splitList(text.substr(0, text.find('\0')), " \t\r\n");
  if (tokens.size() != keyCount) return std::nullopt;
  std::array<std::string_view, 8> values{};
  for (std::size_t k = 0; k < keyCount; ++k) {
    // A key with nothing after it, such as a bare "FRAMES:", rejects the track.
    if (!tokens[k].starts_with(kKeys[k]) || tokens[k].size() == kKeys[k].size()) return std::nullopt;
    values[k] = tokens[k].substr(kKeys[k].size());
  }
  const auto number = psx::config::parseInt(values[0]);
  const auto frames = psx::config::parseInt(values[3]);
  // The plain form has no gaps, so both count as 0.
  const auto pregap = cht2Form ? psx::config::parseInt(values[4]) : std::optional<std::int32_t>(0);
  const auto postgap = cht2Form ? psx::config::parseInt(values[7]) : std::optional<std::int32_t>(0);
  if (!number || !frames || !pregap || !postgap) return std::nullopt;
  if (*number < 1 || *number > 99 || *frames <= 0 || *pregap < 0 || *postgap < 0) return std::nullopt;
  if (values[1] != "AUDIO" && values[1] != "MODE2_RAW") return std::nullopt;
  if (values[2] != "NONE") return std::nullopt;

  // A PGTYPE value starting with 'V' counts the pregap inside FRAMES, so FRAMES must be at least
  // that large.
  const bool pregapHeld = cht2Form && values[5].starts_with('V');
  if (pregapHeld && *frames < *pregap) return std::nullopt;
  const std::int64_t inFile = pregapHeld ? *pregap : 0;
  std::int64_t notInFile = pregapHeld ? 0 : *pregap;
  // Track 1 always begins at LBA 0: the gap not in the file is whatever the held pregap leaves of
  // 150, never negative. A held pregap of 150 gives 0; no held pregap gives 150.
  if (*number == 1) notInFile = std::max<std::int64_t>(kFirstTrackPregap - inFile, 0);

  // Example: a fresh layout (-150), track 1 with FRAMES 1000 and no held pregap: start = -150 +
  // 150 + 0 = 0, data 1000, nextDisc 1000.
  const std::int64_t start = layout.discFrame + notInFile + inFile;
  const std::int64_t dataFrames = *frames - inFile;
  const std::int64_t nextDisc = start + dataFrames + *postgap;
  // The image frames round up to a multiple of 4, so FRAMES 1001 takes (1001 + 3) / 4 * 4 = 1004
  // image frames.
  const std::int64_t padded = (*frames + kImageTrackPadding - 1) / kImageTrackPadding * kImageTrackPadding;
  const std::int64_t nextImage = layout.imageFrame + padded;
  // Checked before the narrowing casts below.
  if (!fitsInt32(start) || !fitsInt32(nextDisc) || nextImage > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  DiscTrackInfo track{.number = static_cast<std::uint8_t>(*number),
                      .start = static_cast<std::int32_t>(start),
                      .frames = static_cast<std::int32_t>(dataFrames),
                      .pregap = static_cast<std::int32_t>(notInFile),
                      .pregapInFile = static_cast<std::uint32_t>(inFile),
                      .postgap = *postgap,
                      .imageFrame = static_cast<std::uint32_t>(layout.imageFrame),
                      .audio = values[1] == "AUDIO"};
  // The layout moves only once the track is accepted; a rejected track leaves it as it was.
  layout.discFrame = nextDisc;
  layout.imageFrame = nextImage;
  return track;
}

}  // namespace psx::cd
