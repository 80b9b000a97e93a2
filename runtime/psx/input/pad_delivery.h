#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::input {

// The two 4-byte pad records of one field, as the console's BIOS pad service
// would have left them: 0x00, 0x41 (a digital pad), then the mask's low and
// high byte.
struct PadDelivery {
  std::array<std::uint8_t, 4> port1{};
  std::array<std::uint8_t, 4> port2{};
  bool port2HasPad = false;

  static PadDelivery of(std::uint16_t port1Mask, std::uint16_t port2Mask, bool port2HasPad);
};

// The stock way a title runtime writes the records into its own pad buffers
// in guest RAM: a title's constant record of where they lie.
struct StockPadBuffers {
  // Guest addresses; 0 for none.
  std::uint32_t port1Buffer = 0;
  std::uint32_t port2Buffer = 0;
  // A table of the two buffer pointers, consulted first when present.
  std::uint32_t pointerTable = 0;
  // Where the port-2 pointer lies in the table; 0 means 4.
  std::uint32_t port2PointerOffset = 0;

  // Port 2 without a pad gets only the status byte 0xFF.
  void deliver(Core& core, const PadDelivery& delivery) const;
};

// The buffers the guest handed the BIOS's InitPad, which the BIOS pad
// service fills every field while it runs.
struct BiosPadBuffers {
  // A zero address for none; no more bytes are written than the size.
  GuestSpan port1;
  GuestSpan port2;

  // Port 2 without a pad gets only the status byte 0xFF.
  void deliver(Core& core, const PadDelivery& delivery) const;
};

}  // namespace psx::input
