#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/guest_types.h"

class Core;

// Which guest function wrote each GPU packet. Stand-in: it registers no
// watch and logs every store it is given on "otattr".
class OtAttr {
 public:
  std::uint32_t watchCount() const { return 0; }
  // A frame driver's new host frame.
  void resetIfNewFrame(std::uint32_t) {}
  void trackGte(Core&) {
    static const quorin::Channel otattr{"otattr"};
    quorin::debug(otattr, "trackGte");
  }
  void trackStoreSlow(Core*, GuestSpan span) {
    static const quorin::Channel otattr{"otattr"};
    quorin::debug(otattr, "trackStoreSlow {:08X}+{}", span.address, span.size);
  }
};
