#pragma once

class Core;
namespace psx::cpu {
class ResumableGuestCall;
}

namespace zolte {

// The counted screens and the boot logo hold a press of Start or Cross
// shortens. Stand-in: no title names one yet, so nothing is shortened.
struct CountedScreenFacts {};
struct LogoHoldFacts {};

class CountedScreenSkip {
 public:
  explicit CountedScreenSkip(const CountedScreenFacts&) {}
  void observe(Core&, bool) {}
  void observeLoop(Core&, psx::cpu::ResumableGuestCall&, bool) {}
  // Whether the frame about to be drawn will be left at once.
  bool leavesBeforeDraw(Core&) const { return false; }
};

class LogoHoldSkip {
 public:
  explicit LogoHoldSkip(const LogoHoldFacts&) {}
  void observe(Core&, psx::cpu::ResumableGuestCall&, bool) {}
};

}  // namespace zolte
