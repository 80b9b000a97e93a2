#pragma once
#include <cstdint>

namespace psx::frame {

// The unit every presentation is paced in: the display fields one
// presentation cycle covers and the number of presents that share them. One
// step of the cycle covers fields / divisor display fields.
struct FieldCadence {
  std::uint32_t fields = 1;
  std::uint32_t divisor = 1;
};

}  // namespace psx::frame
