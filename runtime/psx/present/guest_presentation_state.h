#pragma once
#include "runtime/psx/present/guest_projection_plan.h"

// The guest projection plan the presentation latched at the last display
// latch, which the titles' native renderers and the render state read.
class GuestPresentationState {
 public:
  psx::present::GuestProjectionPlan plan;
};
