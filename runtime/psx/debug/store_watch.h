#pragma once
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::debug {

// Who writes a guest address range: every guest store into the watched
// physical range is counted and, up to a limit, logged on "cw" with the
// writer's pc, ra and sp, and on request all registers and a host
// backtrace. Set from the CORVANE_CW knobs when the machine is made, re-armed
// by the debug verbs. The store path tests armed() before each store, so it
// stays a plain field test.
class StoreWatch {
 public:
  // Reads the knobs; a malformed range is reported and arms nothing.
  void configure();
  // Resets the hit count; the range 0..0 disarms.
  void arm(GuestAddressRange range);
  bool armed() const { return hi_ != 0; }
  void observe(Core& core, const GuestStore& store);

  std::uint32_t hits() const { return hits_; }

 private:
  std::uint32_t lo_ = 0;
  std::uint32_t hi_ = 0;
  std::uint32_t hits_ = 0;
  std::uint32_t limit_ = 0;  // 0: every hit is logged
  bool registers_ = false;
  bool backtrace_ = false;
};

}  // namespace psx::debug
