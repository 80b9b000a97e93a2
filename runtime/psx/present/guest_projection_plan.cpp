/*
 * Works out how wide the guest picture and projection are drawn for an aspect setting and a sink
 * size. Aspect 1 widens by 4/3, aspect 2 by 7/4 and auto by the sink's width over 4/3 of its
 * height; other values widen nothing. When cropping is asked, a crop band of the same ratio is
 * picked, and widening happens only if that band crops nothing. The device path forces aspect 0,
 * which neither widens nor crops.
 */
#include "runtime/psx/present/guest_projection_plan.h"

#include <cmath>
#include <optional>

namespace psx::present {
namespace {

struct Factor {
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;
};

bool sinkKnown(PixelSize sink) { return sink.width >= 1 && sink.height >= 1; }

// None when the aspect widens nothing.
std::optional<Factor> wideningFactor(PresentationAspect aspect, PixelSize sink) {
  switch (aspect) {
    case 1:
      return Factor{4, 3};
    case 2:
      return Factor{7, 4};
    case kAspectAuto:
      if (!sinkKnown(sink)) return std::nullopt;
      // A 1920x1080 sink gives 5760/4320, that is 4/3; a 1280x1024 sink gives less than 1 and
      // widens nothing.
      return Factor{3 * std::int64_t{sink.width}, 4 * std::int64_t{sink.height}};
    default:
      return std::nullopt;
  }
}

std::int32_t widened(std::int32_t width, const std::optional<Factor>& factor, std::int32_t cap) {
  if (width <= 0 || !factor) return width;
  const std::int64_t w = width;
  if (!(w * factor->denominator < w * factor->numerator)) return width;
  // Rounds up, then up to even: 320 at 4/3 is 426.67, then 427, then 428; a cap above zero bounds
  // it, kept even.
  std::int64_t result = (w * factor->numerator + factor->denominator - 1) / factor->denominator;
  result += result & 1;
  if (cap > 0 && result > cap) result = cap & ~1;
  return static_cast<std::int32_t>(result);
}

CropBand bandFor(PresentationAspect aspect, PixelSize sink) {
  switch (aspect) {
    case 1:
      return {3, 4};
    case 2:
      return {4, 7};
    case kAspectAuto:
      if (!sinkKnown(sink)) return {};
      // The share is the inverse ratio, 0.75 for a 1920x1080 sink, which cropBandForShare turns
      // into 3/4 as aspect 1 gives.
      return cropBandForShare(static_cast<double>(sink.height) * 4.0 / (static_cast<double>(sink.width) * 3.0));
    default:
      return {};
  }
}

}  // namespace

bool asksForWiderPicture(PresentationAspect aspect, PixelSize sink) {
  const std::optional<Factor> factor = wideningFactor(aspect, sink);
  return factor && factor->denominator < factor->numerator;
}

CropBand cropBandForShare(double share) {
  if (!(share > 0.0 && share < 1.0)) return {};
  CropBand best;
  double bestDistance = 0;
  // Numerators rounding to 0 or d are skipped, and a later fraction must be nearer by more than
  // 1e-12, so equal fractions keep the smallest denominator: 0.75 gives 3/4, not 6/8.
  for (std::int32_t d = 2; d <= 8; ++d) {
    const auto n = static_cast<std::int32_t>(std::lround(share * d));
    if (n < 1 || n > d - 1) continue;
    const double distance = std::fabs(share - static_cast<double>(n) / d);
    if (best.denominator == 0 || distance < bestDistance - 1e-12) {
      best = {n, d};
      bestDistance = distance;
    }
  }
  return best;
}

GuestProjectionPlan guestProjectionPlan(const GuestProjectionInputs& inputs) {
  GuestProjectionPlan plan;
  plan.aspect = inputs.devicePath ? 0 : inputs.aspect;
  plan.native = inputs.native;
  plan.picture = inputs.native;
  plan.projection = inputs.projection;
  plan.widenedProjection = inputs.projection;
  plan.drawWidth = inputs.drawWidth;
  plan.pictureDrawWidth = inputs.drawWidth;
  if (inputs.crop && plan.aspect != 0) plan.band = bandFor(plan.aspect, inputs.sink);
  if (plan.aspect != 0 && !plan.band.crops()) {
    const std::optional<Factor> factor = wideningFactor(plan.aspect, inputs.sink);
    plan.picture.width = widened(inputs.native.width, factor, inputs.widthCap);
    plan.widenedProjection.width = widened(inputs.projection.width, factor, inputs.widthCap);
  }
  // Margins are half the added width, rounded toward zero; pictureDrawWidth stays the draw width,
  // and extraDrawWidth measures the widened picture against it.
  plan.pictureMargin = (plan.picture.width - plan.native.width) / 2;
  plan.projectionMargin = (plan.widenedProjection.width - plan.projection.width) / 2;
  plan.projectionHalfWidth = plan.projection.width / 2;
  plan.widenedProjectionLastColumn = plan.widenedProjection.width - 1;
  plan.extraDrawWidth = plan.picture.width - plan.drawWidth;
  plan.drawLastColumn = plan.drawWidth - 1;
  return plan;
}

}  // namespace psx::present
