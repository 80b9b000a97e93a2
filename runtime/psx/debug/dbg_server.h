#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

// One machine's side of the debug endpoint: its pause state and the commands
// queued for it. Stand-in: only the pause state the host hotkeys set; nothing
// waits on it and no command is queued; each field call is logged on
// "dbgsrv".
class DbgServer {
 public:
  // Waits here while the debugger holds the machine.
  void honourPause(Core&) { quorin::debug(channel(), "honourPause"); }
  void service(Core&) { quorin::debug(channel(), "service"); }

  bool paused = false;
  // Frames to run before pausing again.
  std::uint32_t pendingSteps = 0;

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel dbgsrv{"dbgsrv"};
    return dbgsrv;
  }
};
