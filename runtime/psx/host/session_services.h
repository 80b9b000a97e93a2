#pragma once
#include "runtime/psx/frame/frame_loop_shell.h"

namespace psx::config {
struct Config;
}
namespace psx::input {
class HostInput;
}
namespace psx::render {
class RenderDevice;
}

namespace psx::host {

struct QuitScope;
struct RunBudget;

// What every title session and the selector borrow of the process: one
// record, made once with the process services.
struct SessionServices {
  const psx::config::Config& config;
  psx::render::RenderDevice& renderDevice;
  psx::input::HostInput& hostInput;
  QuitScope& quit;
  RunBudget& runBudget;
  psx::frame::FrameLoopShell frameLoopShell;
  // The configured save state loads into the first window session only.
  bool loadStatePending = true;
};

}  // namespace psx::host
