#pragma once
#include <cstdint>

class Core;
class Game;

namespace psx::frame {

// Runs one title's frame driver for one display field under the native
// frame contract: every step commits exactly one frame to the frame
// presenter, or the process stops. One shell serves every session of the
// process; it keeps the process-wide device cores (GTE, SPU, MDEC, CD-XA
// input) on the machine it steps, rebinding them when another machine (a
// selector panel's) comes in.
class FrameLoopShell {
 public:
  // At title boot, once the title registered its overrides: requires a
  // frame driver and a bound VSync frame boundary.
  void prepareProduct(Game& game);
  void bindRunningCore(Core& core);
  // At session teardown; another machine stays bound.
  void forgetCore(Core& core);
  void step(Core& core, std::uint32_t frame);

  // The machine the device cores work on, none at first.
  Core* boundCore() const { return bound_; }

 private:
  Core* bound_ = nullptr;
};

}  // namespace psx::frame
