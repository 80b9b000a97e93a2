#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

namespace psx::debug {

// The capture side of bug reports. Stand-in: a request is noted, nothing is
// captured and no report is made; each call is logged on "bugreport".
class BugReportSession {
 public:
  // Asks for a report at the next field boundary.
  void request() {
    requested_ = true;
    quorin::debug(channel(), "request");
  }
  bool requested() const { return requested_; }
  void atFieldBoundary(Core&) { quorin::debug(channel(), "atFieldBoundary"); }
  void frameSealed(Core&, std::uint64_t sequence) { quorin::debug(channel(), "frameSealed {}", sequence); }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel bugreport{"bugreport"};
    return bugreport;
  }

  bool requested_ = false;
};

}  // namespace psx::debug
