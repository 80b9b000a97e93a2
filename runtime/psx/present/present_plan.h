#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/present/pixel_size.h"

namespace psx::present {

// What the present image of one build is planned from. Display sizes are in
// VRAM units, the width already widened for a wide presentation.
struct PresentInputs {
  std::int32_t sinkWidth = 0;
  std::int32_t sinkHeight = 0;
  std::int32_t displayX = 0;
  std::int32_t displayY = 0;
  std::int32_t displayWidth = 0;
  std::int32_t displayHeight = 0;
  // The display width before widening.
  std::int32_t nativeWidth = 0;
  // 0 or 1: the VRAM texture at scale 1; 2 or more: a record canvas at that scale.
  std::int32_t sourceScale = 0;
  // Mode (0 none, 1 add, 2 subtract) and an amount per channel.
  std::array<std::int32_t, 4> fade{};
  bool rgb24 = false;
  // The picture's own width when the title draws it at the native width
  // inside a widened display; 0 otherwise.
  std::int32_t nativePictureWidth = 0;
  bool toPane = false;
  // 0 rows: the whole display height.
  std::int32_t scanoutRows = 0;
  std::int32_t firstScanoutRow = 0;
  // 0 count: the picture's own width.
  std::int32_t firstColumn = 0;
  std::int32_t columnCount = 0;
  // 0: no aspect of its own.
  std::int32_t aspectWidth = 0;
  std::int32_t aspectHeight = 0;
};

// The 64-byte uniform block of the present fragment shader.
struct PresentUniforms {
  std::array<std::int32_t, 4> disp{};  // source x, y, width, height
  std::array<std::int32_t, 4> fade{};
  std::array<std::int32_t, 4> fmt{};   // 24-bit flag, first row, end row, 0
  std::array<std::int32_t, 4> cols{};  // first column, end column, 0, 0

  bool rgb24() const { return fmt[0] == 1; }
  bool operator==(const PresentUniforms&) const = default;
};
static_assert(sizeof(PresentUniforms) == 64);

struct PresentPlan {
  bool valid = false;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t viewportX = 0;
  std::int32_t viewportY = 0;
  std::int32_t viewportWidth = 0;
  std::int32_t viewportHeight = 0;
  PresentUniforms uniforms;
  // 0 when the VRAM texture is the source.
  std::int32_t sourceScale = 0;

  bool operator==(const PresentPlan&) const = default;
};

// Integer arithmetic only, so a plan is the same on every host: the window
// route letterboxes the picture's aspect, the pane route crops it to fill.
PresentPlan planPresent(const PresentInputs& inputs);

struct PictureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const PictureRect&) const = default;
};

// The picture's aspect kept inside the target, centred. Empty when either
// has no area, as a minimised window's sink has none.
PictureRect fitPicture(PixelSize picture, PixelSize target);

// Where a host picture, taken as 4:3, goes in a present image: pillar- or
// letterboxed whole on the window route, cropped to fill on the pane route.
// `source` is the part of the picture drawn, in texture coordinates (x, y,
// width, height).
struct HostPicturePlacement {
  PictureRect viewport;
  std::array<float, 4> source{0.0f, 0.0f, 1.0f, 1.0f};
};
HostPicturePlacement placeHostPicture(PixelSize present, PixelSize picture, bool toPane);

}  // namespace psx::present
