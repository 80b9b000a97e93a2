#pragma once
#include <cstdint>

#include "runtime/psx/present/pixel_size.h"

namespace psx::present {

// The player's choice of picture shape: 0 native, 1 widen by 4/3 (16:9 from
// 4:3), 2 widen by 7/4 (21:9), 3 the sink's own aspect.
using PresentationAspect = std::uint8_t;
inline constexpr PresentationAspect kAspectAuto = 3;

// What a displayed frame's projection plan is computed from.
struct GuestProjectionInputs {
  // The device path shows the GPU device's own 4:3 picture: never widened.
  bool devicePath = false;
  PresentationAspect aspect = 0;
  PixelSize native;
  PixelSize projection;
  std::int32_t drawWidth = 0;
  PixelSize sink;
  // 0: no cap.
  std::int32_t widthCap = 0;
  // The player asked for cropping and the title sorts its packets into UI
  // layers.
  bool crop = false;
};

// A crop band: the share n/d of the picture's width shown scaled up.
struct CropBand {
  std::int32_t numerator = 0;
  std::int32_t denominator = 0;

  // A band that crops anything at all.
  bool crops() const { return numerator > 0 && numerator < denominator; }
  bool operator==(const CropBand&) const = default;
};

// Whether a displayed frame is widened or cropped, and with what sizes. All
// zero until the first display is latched.
struct GuestProjectionPlan {
  PresentationAspect aspect = 0;
  PixelSize native;
  PixelSize picture;
  PixelSize projection;
  PixelSize widenedProjection;
  std::int32_t drawWidth = 0;
  std::int32_t pictureDrawWidth = 0;
  std::int32_t pictureMargin = 0;
  std::int32_t projectionMargin = 0;
  std::int32_t projectionHalfWidth = 0;
  std::int32_t widenedProjectionLastColumn = 0;
  std::int32_t extraDrawWidth = 0;
  std::int32_t drawLastColumn = 0;
  CropBand band;

  bool operator==(const GuestProjectionPlan&) const = default;
};

GuestProjectionPlan guestProjectionPlan(const GuestProjectionInputs& inputs);
// Whether the aspect asks for a picture wider than 4:3: a wide aspect
// always, the sink's own only on a sink wider than 4:3.
bool asksForWiderPicture(PresentationAspect aspect, PixelSize sink);
// The proper fraction with a denominator of 2 to 8 nearest to `share`; the
// smaller denominator wins a tie. None (0/0) for a share not strictly
// between 0 and 1.
CropBand cropBandForShare(double share);

}  // namespace psx::present
