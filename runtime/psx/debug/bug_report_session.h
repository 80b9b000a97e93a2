#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

namespace psx::debug {

// The capture side of bug reports. Stand-in: nothing is captured; each call
// is logged on "bugreport".
class BugReportSession {
 public:
  void atFieldBoundary(Core&) { quorin::debug(channel(), "atFieldBoundary"); }
  void frameSealed(Core&, std::uint64_t sequence) { quorin::debug(channel(), "frameSealed {}", sequence); }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel bugreport{"bugreport"};
    return bugreport;
  }
};

}  // namespace psx::debug
