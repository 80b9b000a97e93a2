#pragma once
#include <cstdint>

namespace psx::cd {
class Disc;
}

// The disc's table of contents as the drive reports it. Both queries open
// the image on demand and fail on a table that is not in order.
namespace psx::disc_toc {

struct BcdPair {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  bool operator==(const BcdPair&) const = default;
};

// The first and last track numbers.
bool track_range(psx::cd::Disc& disc, BcdPair& pair);
// The minute and second where a track starts; track 0 is the lead-out.
bool track_start(psx::cd::Disc& disc, std::uint8_t bcdTrack, BcdPair& pair);

}  // namespace psx::disc_toc
