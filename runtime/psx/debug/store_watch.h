#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::debug {

// The debugger's watch over one guest address range. Stand-in: it reads no
// knob, is armed only through arm, and logs every store it is shown on "cw".
class StoreWatch {
 public:
  void configure() {}
  void arm(GuestAddressRange range) {
    lo = range.begin & 0x1FFFFFFFu;
    hi = range.end & 0x1FFFFFFFu;
    hits = 0;
  }
  bool armed() const { return hi != 0; }
  void observe(Core&, const GuestStore& store) {
    static const quorin::Channel cw{"cw"};
    ++hits;
    quorin::debug(cw, "observe w{} [{:08X}]={:08X}", store.width, store.address, store.value);
  }

  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
  std::uint32_t hits = 0;
};

}  // namespace psx::debug
