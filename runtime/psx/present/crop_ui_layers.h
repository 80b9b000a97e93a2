#pragma once
#include <cstdint>

namespace psx::present {

// Which draw packets belong to a title's UI layers, which a cropped picture
// still draws whole.
class CropUiLayers {
 public:
  virtual ~CropUiLayers() = default;
  // `share` is the crop band's numerator.
  virtual bool uiPacket(std::uint32_t packet, std::uint32_t share) const = 0;
};

}  // namespace psx::present
