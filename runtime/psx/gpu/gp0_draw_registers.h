#pragma once
#include <cstdint>

#include "runtime/psx/present/record_draw_state.h"

namespace psx::gpu {

// The console GPU core's draw registers as the device reads them after an
// access: what a recorded entry carries, then the controls the decoder keeps
// beside it.
struct Gp0DrawRegisters : psx::present::RecordDrawState {
  bool textureDisable = false;
  bool textureDisableAllowed = false;
  bool flipX = false;  // E1 bit 12
  bool flipY = false;  // E1 bit 13
  bool drawToDisplay = false;
  // The row parity of the displayed field in 480-line interlace, else -1.
  std::int32_t displaySkip = -1;

  bool operator==(const Gp0DrawRegisters&) const = default;
};

}  // namespace psx::gpu
