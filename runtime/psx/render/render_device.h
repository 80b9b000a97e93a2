#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quorin/log.h"

namespace psx::render {

enum class FaultCause : std::uint8_t { kGpuFault = 0, kDrawListCycle = 1 };

// The host GPU device. Stand-in: only the renderer-fault latch, which keeps
// the first fault for the rest of the process; no window is ever shown.
class RenderDevice {
 public:
  bool shown() const { return false; }
  void latchFault(FaultCause cause, std::string_view where, std::string_view detail) {
    if (faultLatched_) return;
    faultLatched_ = true;
    faultCause_ = cause;
    faultDetail_ = fmt::format("{} at {}: {}", causeName(cause), where, detail);
    quorin::error("render",
                  "{}; the renderer is latched off for the rest of this process and no later capture is a picture of "
                  "the game",
                  faultDetail_);
  }
  bool faultLatched() const { return faultLatched_; }
  FaultCause faultCause() const { return faultCause_; }
  const std::string& faultDetail() const { return faultDetail_; }

 private:
  static const char* causeName(FaultCause cause) {
    switch (cause) {
      case FaultCause::kGpuFault: return "GPU fault";
      case FaultCause::kDrawListCycle: return "draw-list cycle";
    }
    return "?";
  }

  bool faultLatched_ = false;
  FaultCause faultCause_ = FaultCause::kGpuFault;
  std::string faultDetail_;
};

}  // namespace psx::render
