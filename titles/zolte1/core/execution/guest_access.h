#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

#include "quorin/log.h"

class Core;

// The O32 register names, stores booked as the guest's own and sign-extending
// loads, as the first title's natives use them beside the native contract.
namespace zolte1::guest {

enum Reg : unsigned {
  kAt = 1, kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7,
  kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kT6 = 14, kT7 = 15,
  kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19, kT8 = 24, kT9 = 25, kSp = 29, kRa = 31,
};

void store8(Core& core, std::uint32_t address, std::uint32_t value);
void store16(Core& core, std::uint32_t address, std::uint32_t value);
void store32(Core& core, std::uint32_t address, std::uint32_t value);
std::int32_t loadSigned8(Core& core, std::uint32_t address);
std::int32_t loadSigned16(Core& core, std::uint32_t address);
// A MULT's 64-bit product left in hi (upper half) and lo (lower half).
void leaveProduct(Core& core, std::int64_t product);

// Guest data a routine cannot have been meant to get: warned about on channel
// "zolte1" the first time a site sees it, then skipped silently.
template <typename... Args>
void guestDataFault(std::atomic<bool>& logged, std::string_view format, const Args&... args) {
  if (!logged.exchange(true, std::memory_order_relaxed)) quorin::warn("zolte1", format, args...);
}

}  // namespace zolte1::guest
