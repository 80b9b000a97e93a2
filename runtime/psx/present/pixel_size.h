#pragma once
#include <cstdint>

namespace psx::present {

// A size in pixels, passed by value.
struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

}  // namespace psx::present
