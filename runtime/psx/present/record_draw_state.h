#pragma once
#include <cstdint>

namespace psx::present {

// A draw area as its registers hold it: right and bottom inclusive.
struct DrawArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool operator==(const DrawArea&) const = default;
};

// The GPU draw registers a recorded entry was drawn under.
struct RecordDrawState {
  std::int32_t areaLeft = 0;
  std::int32_t areaTop = 0;
  std::int32_t areaRight = 0;  // inclusive, as the register holds it
  std::int32_t areaBottom = 0;
  std::int32_t offsetX = 0;
  std::int32_t offsetY = 0;
  std::int32_t pageX = 0;
  std::int32_t pageY = 0;
  std::int32_t textureMode = 0;  // 0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct
  std::int32_t blendMode = 0;
  std::int32_t windowMaskX = 0;
  std::int32_t windowMaskY = 0;
  std::int32_t windowOffsetX = 0;
  std::int32_t windowOffsetY = 0;
  std::int32_t skipParity = -1;  // interlace row parity left undrawn, -1 none
  bool maskSet = false;
  bool maskCheck = false;

  DrawArea area() const { return {areaLeft, areaTop, areaRight, areaBottom}; }
  bool operator==(const RecordDrawState&) const = default;
};

}  // namespace psx::present
