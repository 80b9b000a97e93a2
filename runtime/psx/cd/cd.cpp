/*
 * Bounded copies between host memory and guest memory for the native CD library. Each span is
 * resolved to host storage first, so a write or read either happens whole or not at all, with an
 * error logged on "cd".
 */
#include "runtime/psx/cd/cd.h"

#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace psx::cd {
namespace {

// Only RAM and the scratchpad: a span past the end of a RAM mirror, or at
// an I/O register, would reach devices or stop the process.
std::uint8_t* guestStorage(Core& core, std::uint32_t address, std::uint64_t size) {
  // Refusing sizes above RAM keeps the narrowing cast below from truncating; a null from host_ptr
  // is taken as a refusal.
  if (size > Core::kRamBytes) return nullptr;
  return core.host_ptr({address, static_cast<std::uint32_t>(size)});
}

}  // namespace

bool guestBufferFits(Core& core, std::uint32_t address, std::uint64_t size) {
  return size == 0 || guestStorage(core, address, size) != nullptr;
}

bool writeGuestBuffer(Core& core, std::uint32_t address, std::span<const std::uint8_t> bytes, const char* what) {
  // An empty span succeeds without any address lookup, whatever the address.
  if (bytes.empty()) return true;
  if (guestStorage(core, address, bytes.size()) == nullptr) {
    quorin::error("cd", "{}: guest buffer 0x{:08X}+{} is not guest RAM; nothing written", what, address,
                  bytes.size());
    return false;
  }
  // The span was resolved above, so this write never stops partway.
  core.mem_write(address, bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
  return true;
}

bool readGuestBuffer(Core& core, std::uint32_t address, std::span<std::uint8_t> out, const char* what) {
  if (out.empty()) return true;
  const std::uint8_t* host = guestStorage(core, address, out.size());
  if (host == nullptr) {
    quorin::error("cd", "{}: guest buffer 0x{:08X}+{} is not guest RAM; not read", what, address, out.size());
    return false;
  }
  std::memcpy(out.data(), host, out.size());
  return true;
}

}  // namespace psx::cd

bool Cd::StockResponse::publish(Core& core, std::uint32_t address) const {
  // Address 0 means the caller supplied no result buffer; that counts as success with nothing
  // written.
  return address == 0 || psx::cd::writeGuestBuffer(core, address, bytes, "stock CD result");
}
