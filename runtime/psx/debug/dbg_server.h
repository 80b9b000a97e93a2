#pragma once
#include <cstdint>

// One machine's side of the debug endpoint. Stand-in: only the pause state
// the host hotkeys set; nothing waits on it yet.
class DbgServer {
 public:
  bool paused = false;
  // Frames to run before pausing again.
  std::uint32_t pendingSteps = 0;
};
