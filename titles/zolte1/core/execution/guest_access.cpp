/*
 * Guest memory helpers: each store masks the value to its width and is booked as a mapped store,
 * loads sign-extend bytes and halfwords, and leaveProduct splits a signed 64-bit product across hi
 * and lo.
 */
#include "titles/zolte1/core/execution/guest_access.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::guest {

void store8(Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w8(address, value & 0xFF, kMappedStore); }
void store16(Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w16(address, value & 0xFFFF, kMappedStore); }
void store32(Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w32(address, value, kMappedStore); }

std::int32_t loadSigned8(Core& core, std::uint32_t address) { return static_cast<std::int8_t>(core.mem_r8(address)); }
std::int32_t loadSigned16(Core& core, std::uint32_t address) {
  return static_cast<std::int16_t>(core.mem_r16(address));
}

// A product of -1 leaves 0xFFFFFFFF in both hi and lo.
void leaveProduct(Core& core, std::int64_t product) {
  const auto bits = static_cast<std::uint64_t>(product);
  core.hi = static_cast<std::uint32_t>(bits >> 32);
  core.lo = static_cast<std::uint32_t>(bits);
}

}  // namespace zolte1::guest
