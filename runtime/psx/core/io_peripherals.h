#pragma once
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

// The registers the machine keeps beside its devices: the SIO0 pad port, the
// interrupt controller and the timers of the emulated clock. The bus asks
// these first; each answers whether it owns the address.
namespace psx::platform {

bool readIoPeripheral(Core& core, std::uint32_t address, std::uint32_t& value);
bool writeIoPeripheral(Core& core, const GuestStore& store);
// Whether the two above answer at this physical address; asking changes
// nothing.
bool ownsIoPeripheral(std::uint32_t physical);

// The count, mode and target of timers 0 to 2, at any byte lane.
inline bool isTimerRegister(std::uint32_t physical) {
  return physical >= 0x1F801100u && physical < 0x1F801130u && (physical & 0xC) != 0xC;
}

// The counters of timer 1 and timer 2: reading them has no effect beyond
// reading the clock.
inline bool readsGuestClock(std::uint32_t address) {
  const std::uint32_t physical = address & 0x1FFFFFFFu;
  return physical == 0x1F801110u || physical == 0x1F801120u;
}

}  // namespace psx::platform
