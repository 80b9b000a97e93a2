#pragma once
#include "quorin/log.h"

class Core;

// One machine's side of the debug endpoint: its pause state and the commands
// queued for it. Stand-in: never paused, no commands; each call is logged on
// "dbgsrv".
class DbgServer {
 public:
  // Waits here while the debugger holds the machine.
  void honourPause(Core&) { quorin::debug(channel(), "honourPause"); }
  void service(Core&) { quorin::debug(channel(), "service"); }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel dbgsrv{"dbgsrv"};
    return dbgsrv;
  }
};
