/*
 * Turns sink, display and aspect figures into a viewport and present-shader uniforms, and fits
 * plain pictures into a target. All of it uses integer arithmetic with 64-bit intermediates.
 * planPresent letterboxes on the window route and crops to fill on the pane route;
 * placeHostPicture does the same for a picture taken as 4:3, and fitPicture only letterboxes. Any
 * non-positive size returns the default, empty result.
 */
#include "runtime/psx/present/present_plan.h"

namespace psx::present {

namespace {

// Products of sink sides, aspect terms and column counts pass 2^31 on large
// sinks, so the ratios are formed in 64 bits.
std::int32_t scaled(std::int64_t numerator, std::int64_t value, std::int64_t denominator) {
  // The division truncates toward zero.
  return static_cast<std::int32_t>(numerator * value / denominator);
}

}  // namespace

PresentPlan planPresent(const PresentInputs& in) {
  PresentPlan plan;
  // A sink with no area leaves valid false and every size zero.
  if (in.sinkWidth <= 0 || in.sinkHeight <= 0) return plan;
  plan.valid = true;
  plan.width = in.sinkWidth;
  plan.height = in.sinkHeight;

  // A scale of 0 or 1 means the VRAM texture at scale 1, and then plan.sourceScale is 0. A canvas
  // source never uses the 24-bit path.
  const bool fromCanvas = in.sourceScale >= 2;
  const std::int32_t scale = fromCanvas ? in.sourceScale : 1;
  plan.sourceScale = fromCanvas ? in.sourceScale : 0;
  const bool rgb24 = fromCanvas ? false : in.rgb24;
  std::int32_t columns = in.displayWidth;
  // Only on the VRAM path does a narrower native picture inside a widened display narrow the
  // columns shown.
  if (!fromCanvas && in.nativePictureWidth > 0 && in.nativePictureWidth < in.displayWidth) {
    columns = in.nativePictureWidth;
  }

  // A scanoutRows of 1 or more replaces displayHeight, and its first row is subtracted from the
  // source y below.
  std::int32_t rows = in.scanoutRows >= 1 ? in.scanoutRows : in.displayHeight;
  const std::int32_t firstRow = in.scanoutRows >= 1 ? in.firstScanoutRow : 0;

  std::int64_t aspectWidth = in.aspectWidth;
  std::int64_t aspectHeight = in.aspectHeight;
  // With no aspect of its own, the picture shows the native width as 4:3. For example, 480 columns
  // over a native 320 give 1920:960, which is 2:1.
  if (aspectWidth <= 0 || aspectHeight <= 0) {
    const std::int64_t picture = columns < 2 ? 1 : columns;
    aspectWidth = 4 * picture;
    aspectHeight = 3 * (in.nativeWidth > 0 ? in.nativeWidth : picture);
  }

  const std::int64_t sinkWidth = in.sinkWidth;
  const std::int64_t sinkHeight = in.sinkHeight;
  // Compares the sink's aspect with the picture's aspect by cross-multiplying, so no division is
  // needed.
  const bool sinkNarrower = sinkWidth * aspectHeight < sinkHeight * aspectWidth;
  std::int32_t cropColumns = 0;
  std::int32_t cropRows = 0;
  if (!in.toPane) {
    // A 1280x1024 sink at 4:3 is narrower, since 3840 < 4096, so the viewport is 1280x960 at y 32.
    if (sinkNarrower) {
      plan.viewportWidth = in.sinkWidth;
      plan.viewportHeight = static_cast<std::int32_t>(sinkWidth * aspectHeight / aspectWidth);
    } else {
      plan.viewportWidth = static_cast<std::int32_t>(sinkHeight * aspectWidth / aspectHeight);
      plan.viewportHeight = in.sinkHeight;
    }
    plan.viewportX = (in.sinkWidth - plan.viewportWidth) / 2;
    plan.viewportY = (in.sinkHeight - plan.viewportHeight) / 2;
  } else {
    plan.viewportWidth = in.sinkWidth;
    plan.viewportHeight = in.sinkHeight;
    // The pane fills the sink and cuts the picture instead. For a 2:1 aspect on an 800x600 sink,
    // 640 columns keep 800*640/1200 = 426, and 107 columns are cut from the left.
    if (sinkNarrower) {
      const std::int32_t kept = scaled(sinkWidth * aspectHeight, columns, sinkHeight * aspectWidth);
      cropColumns = (columns - kept) / 2;
      columns = kept;
    } else {
      const std::int32_t kept = scaled(sinkHeight * aspectWidth, rows, sinkWidth * aspectHeight);
      cropRows = (rows - kept) / 2;
      rows = kept;
    }
  }

  PresentUniforms& u = plan.uniforms;
  // In 24-bit mode the source x is in bytes: 2 per VRAM halfword of displayX plus 3 per cropped
  // 24-bit column.
  u.disp[0] = rgb24 ? 3 * cropColumns + 2 * in.displayX : scale * (cropColumns + in.displayX);
  u.disp[1] = scale * (cropRows + in.displayY - firstRow);
  u.disp[2] = scale * columns;
  u.disp[3] = scale * rows;
  u.fade = in.fade;
  // The row bounds span the whole display height, uncropped, in scaled units.
  u.fmt = {rgb24 ? 1 : 0, scale * in.displayY, scale * (in.displayY + in.displayHeight), 0};
  // An explicit column range wins; otherwise the range is the source span just computed.
  if (in.columnCount > 0) {
    u.cols = {scale * (in.displayX + in.firstColumn), scale * (in.displayX + in.firstColumn + in.columnCount), 0, 0};
  } else {
    u.cols = {u.disp[0], u.disp[0] + scale * columns, 0, 0};
  }
  return plan;
}

PictureRect fitPicture(PixelSize picture, PixelSize target) {
  if (picture.width <= 0 || picture.height <= 0 || target.width <= 0 || target.height <= 0) return {};
  const std::int64_t w = target.width;
  const std::int64_t h = target.height;
  std::int64_t width = w;
  std::int64_t height = h;
  // A picture relatively wider than the target fills the width; otherwise it fills the height. For
  // example, 640x480 into 1920x1080 becomes 1440x1080 at x 240.
  if (std::int64_t{picture.height} * w < std::int64_t{picture.width} * h) {
    height = std::int64_t{picture.height} * w / picture.width;
  } else {
    width = h * picture.width / picture.height;
  }
  return {static_cast<std::int32_t>((w - width) / 2), static_cast<std::int32_t>((h - height) / 2),
          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

HostPicturePlacement placeHostPicture(PixelSize present, PixelSize picture, bool toPane) {
  HostPicturePlacement placement;
  if (present.width <= 0 || present.height <= 0 || picture.width <= 0 || picture.height <= 0) return placement;
  const std::int64_t c = present.width;
  const std::int64_t e = present.height;
  // The present image is at least 4:3 wide.
  const bool wide = 3 * c >= 4 * e;
  if (!toPane) {
    // The window gets a centred 4:3 box: 1920x1080 gives 1440x1080 at x 240.
    const auto width = static_cast<std::int32_t>(wide ? 4 * e / 3 : c);
    const auto height = static_cast<std::int32_t>(wide ? e : 3 * c / 4);
    placement.viewport = {(present.width - width) / 2, (present.height - height) / 2, width, height};
    return placement;
  }
  placement.viewport = {0, 0, present.width, present.height};
  // The pane keeps the centred rows the image can show. A 1920x1080 image over 480 picture rows
  // keeps 1080*480*4/5760 = 360 rows from row 60, so the source is y 0.125, height 0.75.
  if (wide) {
    const std::int64_t rows = e * picture.height * 4 / (3 * c);
    placement.source[1] = static_cast<float>((picture.height - rows) / 2) / static_cast<float>(picture.height);
    placement.source[3] = static_cast<float>(rows) / static_cast<float>(picture.height);
  } else {
    // A narrower image cuts columns the same way.
    const std::int64_t columns = c * picture.width * 3 / (4 * e);
    placement.source[0] = static_cast<float>((picture.width - columns) / 2) / static_cast<float>(picture.width);
    placement.source[2] = static_cast<float>(columns) / static_cast<float>(picture.width);
  }
  return placement;
}

}  // namespace psx::present
