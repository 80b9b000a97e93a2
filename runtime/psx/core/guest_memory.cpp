/*
 * Moves guest loads and stores between host-backed memory and the device bus. A store first meets
 * the store watch, then book, which updates vertex places, the rollback log, the ordering-table
 * tracker and the owner ledger. Its bytes then land in host memory, followed by an
 * executable-write notice only when book returned true. Addresses without a host pointer go to
 * io_write once the side-effect journal admits them. Device reads pass through deviceRead, which
 * replays or records them in the journal, and keepStores names spans the rollback must leave
 * alone.
 */
#include <cstdlib>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/io_peripherals.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/debug/store_watch.h"
#include "runtime/psx/present/owner_ledger.h"

namespace {

const quorin::Channel otAttrLog{"otattr"};

}  // namespace

// With no journal, or when a discarded run reads the timer 1 or 2 counter, the device is read
// directly. Otherwise a read the journal already holds is replayed, and a fresh one is recorded so
// that a replay answers the same value.
std::uint32_t Core::deviceRead(std::uint32_t address, std::uint32_t width) {
  if (journal == nullptr ||
      (journal->mode() == psx::cpu::SideEffectMode::kDiscarded && psx::platform::readsGuestClock(address))) {
    return io_read(address, width);
  }
  if (const auto replayed = journal->replayDeviceRead(address, width)) return *replayed;
  const std::uint32_t value = io_read(address, width);
  journal->recordDeviceRead(address, width, value);
  return value;
}

// Every store of the machine comes through here, so the steps that have
// nothing to do cost a test each and no call.
bool Core::book(std::uint8_t* host, GuestSpan span) {
  if (psx::cpu::VertexPlaces& places = vertexPlaces(); places.tablesExist()) [[unlikely]] {
    // A store that crosses a word (address ending in 3 with size 2 gives 3 + 2 = 5 > 4) forgets
    // every place in its span; one inside a word unplaces only that word's slot. The 64-bit sum
    // keeps a huge size from wrapping.
    if ((span.address & 3u) + std::uint64_t{span.size} > 4) {
      places.forgetSpan(span.address, span.size);
    } else if (const std::uint32_t index = psx::cpu::VertexPlaces::slot(span.address); places.placed(index)) {
      places.unplace(index);
    }
  }
  // While the rollback is armed, note has saved the old bytes. A store that not every open run
  // keeps makes book answer false, which skips the tracker, the ledger and the caller's
  // executable-write notice.
  if (host != nullptr && writeRollback.armed() && !writeRollback.note(host, span.size)) [[unlikely]] return false;
  if (otAttrLog.enabled() || otAttr_->watchCount() > 0) [[unlikely]] otAttr_->trackStoreSlow(this, span);
  ownerLedger_->noteStore(span);
  return true;
}

bool Core::bookStore(std::uint8_t* host, GuestSpan span) { return book(host, span); }

// Every step of book and of the store around it that can do anything, but
// the owner's stamp, which compiled code makes itself.
bool Core::storesArePlain() {
  const psx::cpu::VertexPlaces& places = vertexPlaces();
  return !storeWatch().armed() && !places.tablesExist() && !places.tracking() && !writeRollback.armed() &&
         !otAttrLog.enabled() && otAttr_->watchCount() == 0;
}

template <std::uint32_t kWidth, bool kNotify>
void Core::writeGuestMemory(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source) {
  // A width-4 value is not masked because a 32-bit shift would be undefined. For width 2,
  // 0x12345678 is stored as 0x5678.
  const std::uint32_t stored = kWidth == 4 ? value : value & ((1u << (8 * kWidth)) - 1);
  std::uint8_t* host = host_ptr({address, kWidth});
  if (storeWatch().armed()) [[unlikely]] storeWatch().observe(*this, {address, stored, kWidth});
  const bool booked = book(host, {address, kWidth});
  if (host != nullptr) {
    std::memcpy(host, &stored, kWidth);
    if (kNotify && booked) psx::cpu::notifyExecutableWrite(*this, {address, address + kWidth}, source);
    return;
  }
  // The device path receives the unmasked value, and the journal may refuse it.
  if (journal == nullptr || journal->admitDeviceWrite(address, kWidth, stored)) io_write(address, value, kWidth);
}

void Core::mem_w8(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source) {
  writeGuestMemory<1, true>(address, value, source);
}

void Core::mem_w16(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source) {
  writeGuestMemory<2, true>(address, value, source);
}

void Core::mem_w32(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source) {
  writeGuestMemory<4, true>(address, value, source);
}

void Core::mem_w32_unnotified(std::uint32_t address, std::uint32_t value) {
  // Stores tagged as DMA through this path never send an executable-write notice.
  writeGuestMemory<4, false>(address, value, psx::cpu::ExecutableWriteSource::kDma);
}

void Core::mem_write(std::uint32_t address, std::span<const std::uint8_t> bytes,
                     psx::cpu::ExecutableWriteSource source) {
  if (bytes.empty()) return;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const GuestAddressRange range{address, address + size};
  // When the whole span maps to host memory, it is copied in one move. The watch still sees each
  // byte on its own.
  if (std::uint8_t* host = host_ptr({address, size})) {
    if (storeWatch().armed()) {
      for (std::uint32_t i = 0; i < size; ++i) storeWatch().observe(*this, {address + i, bytes[i], 1});
    }
    const bool booked = book(host, {address, size});
    std::memmove(host, bytes.data(), size);
    if (booked) psx::cpu::notifyExecutableWrite(*this, range, source);
    return;
  }
  // Otherwise each byte goes through its own host or device path without a notice, and a single
  // notice then covers the whole range, whatever book answered.
  for (std::uint32_t i = 0; i < size; ++i) writeGuestMemory<1, false>(address + i, bytes[i], source);
  psx::cpu::notifyExecutableWrite(*this, range, source);
}

void Core::keepStores(GuestSpan span) {
  std::uint8_t* host = host_ptr(span);
  // Only host-backed storage can be kept, so any other span ends the process.
  if (host == nullptr) {
    quorin::error("redraw", "kept span 0x{:08X}+0x{:X} is not guest storage", span.address, span.size);
    std::abort();
  }
  writeRollback.keep(host, host + span.size);
  vertexPlaces().keepPlaces(span.address, span.size);
}

void Core::readBytes(std::uint32_t address, std::span<std::uint8_t> out) {
  const auto size = static_cast<std::uint32_t>(out.size());
  if (const std::uint8_t* host = host_ptr({address, size})) {
    std::memcpy(out.data(), host, size);
    return;
  }
  // A span that is not all host memory is read byte by byte, and the bytes outside it come from
  // the devices through the journal.
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint8_t* host = host_ptr({address + i, 1});
    out[i] = host != nullptr ? *host : static_cast<std::uint8_t>(deviceRead(address + i, 1));
  }
}

std::size_t Core::readCString(std::uint32_t address, char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  std::size_t length = 0;
  // At most capacity - 1 bytes are read, and the buffer is always terminated. With capacity 4 and
  // "ABCDE", the buffer holds "ABC" and 3 is answered.
  while (length + 1 < capacity) {
    std::uint8_t byte = 0;
    readBytes(address + static_cast<std::uint32_t>(length), {&byte, 1});
    if (byte == 0) break;
    buffer[length++] = static_cast<char>(byte);
  }
  buffer[length] = '\0';
  return length;
}
