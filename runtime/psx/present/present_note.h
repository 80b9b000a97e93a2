#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/frame/field_cadence.h"

namespace psx::present {

// The facts of one paced picture, filed by the frame presenter with the
// picture it hands over for showing.
struct PresentNote {
  // The frame presenter's commit count when the picture was made.
  std::uint64_t fence = 0;
  // Sequence numbers of the record shown and of the one blended from.
  std::optional<std::uint64_t> shown;
  std::optional<std::uint64_t> from;
  // How far from `from` towards `shown` the picture lies, 0 to 1.
  float fraction = 1;
  // Display fields between the two records; 0 when nothing is blended.
  std::uint32_t interval = 0;
  psx::frame::FieldCadence cadence;
  // The picture was built from an in-between record.
  bool inBetween = false;
  bool cut = false;
  // The title's frame driver's frame number.
  std::uint32_t frame = 0;
};

}  // namespace psx::present
