#pragma once
#include <cstdint>

class Core;

namespace psx::render {

// The figures of the menu's video readout.
struct VideoStatus {
  std::int32_t width = 0;
  std::int32_t scale = 0;
  std::int32_t scaledWidth = 0;
  std::int32_t scaledHeight = 0;
  std::int32_t presentWidth = 0;
  std::int32_t presentHeight = 0;
  std::int32_t maxScale = 0;
};

inline constexpr std::int32_t kMaxInternalScale = 8;

// The internal scale is the player's setting, or with the setting at 0 the
// present image's height over 240 lines rounded to nearest; 1 to 8 either way.
std::int32_t internalScale(std::int32_t setting, std::int32_t presentHeight);
VideoStatus videoStatus(Core& core);

}  // namespace psx::render
