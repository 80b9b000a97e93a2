#pragma once
#include "quorin/log.h"

namespace psx::debug {

// The capture side of bug reports. Stand-in: a request is noted and logged on
// "bugreport"; no report is made.
class BugReportSession {
 public:
  // Asks for a report at the next field boundary.
  void request() {
    requested_ = true;
    static const quorin::Channel bugreport{"bugreport"};
    quorin::debug(bugreport, "request");
  }
  bool requested() const { return requested_; }

 private:
  bool requested_ = false;
};

}  // namespace psx::debug
