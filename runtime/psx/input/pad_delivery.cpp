/*
 * Builds the two 4-byte digital-pad records of one field and writes them into guest RAM one byte
 * store at a time. PadDelivery::of packs both masks. BiosPadBuffers writes into the spans the
 * guest registered, clipped to each span's size. StockPadBuffers finds each port's buffer through
 * an optional pointer table before falling back to a fixed address. In both paths a port 2 without
 * a pad receives only the 0xFF status byte.
 */
#include "runtime/psx/input/pad_delivery.h"

#include <algorithm>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace psx::input {
namespace {

constexpr std::uint8_t kNoPad = 0xFF;

// Low byte first: mask 0xBFFF (Cross held, bit 0x4000 cleared) gives {0x00, 0x41, 0xFF, 0xBF}.
std::array<std::uint8_t, 4> record(std::uint16_t mask) {
  return {0x00, 0x41, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8)};
}

// The table's pointer when there is a table and it is set, else the buffer.
std::uint32_t bufferAt(Core& core, std::uint32_t table, std::uint32_t offset, std::uint32_t buffer) {
  // A zero table skips the lookup entirely, and a zero entry in a present table also falls back to
  // the fixed buffer.
  if (table != 0) {
    if (const std::uint32_t pointer = core.mem_r32(table + offset); pointer != 0) return pointer;
  }
  return buffer;
}

void store(Core& core, std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // One byte store each, as the BIOS service writes them.
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    core.mem_w8(address + i, bytes[i], psx::cpu::ExecutableWriteSource::kMappedStore);
  }
}

}  // namespace

PadDelivery PadDelivery::of(std::uint16_t port1Mask, std::uint16_t port2Mask, bool port2HasPad) {
  return {record(port1Mask), record(port2Mask), port2HasPad};
}

void BiosPadBuffers::deliver(Core& core, const PadDelivery& delivery) const {
  const auto into = [&core](GuestSpan buffer, std::span<const std::uint8_t> record) {
    // A zero address means the guest registered no buffer. A size under 4 truncates the record:
    // size 2 receives only 0x00 and 0x41.
    if (buffer.address == 0) return;
    store(core, buffer.address, record.first(std::min<std::size_t>(record.size(), buffer.size)));
  };
  into(port1, delivery.port1);
  if (delivery.port2HasPad) {
    into(port2, delivery.port2);
  } else {
    into(port2, std::span<const std::uint8_t>(&kNoPad, 1));
  }
}

void StockPadBuffers::deliver(Core& core, const PadDelivery& delivery) const {
  if (const std::uint32_t port1 = bufferAt(core, pointerTable, 0, port1Buffer); port1 != 0) {
    store(core, port1, delivery.port1);
  }
  const std::uint32_t port2 =
      bufferAt(core, pointerTable, port2PointerOffset == 0 ? 4 : port2PointerOffset, port2Buffer);
  if (port2 == 0) return;
  if (delivery.port2HasPad) {
    store(core, port2, delivery.port2);
  } else {
    store(core, port2, std::span<const std::uint8_t>(&kNoPad, 1));
  }
}

}  // namespace psx::input
