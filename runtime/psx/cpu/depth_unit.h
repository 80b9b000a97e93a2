#pragma once

#include "runtime/psx/cpu/gte.h"

namespace psx::cpu {

// Sets the depth scale and offset that Gte::projected applies for as long as
// it lives, and puts the previous pair back when it ends, however the scope
// is left.
class DepthUnit {
 public:
  DepthUnit(Gte& gte, float scale, float offset)
      : gte_(gte), scale_(gte.baseDepthScale), offset_(gte.baseDepthBias) {
    gte_.baseDepthScale = scale;
    gte_.baseDepthBias = offset;
  }
  ~DepthUnit() {
    gte_.baseDepthScale = scale_;
    gte_.baseDepthBias = offset_;
  }
  DepthUnit(const DepthUnit&) = delete;
  DepthUnit& operator=(const DepthUnit&) = delete;

 private:
  Gte& gte_;
  float scale_;
  float offset_;
};

}  // namespace psx::cpu
