/*
 * Runs the guest's rand natively as a linear congruential step on a 32-bit seed word held in guest
 * RAM.
 */
#include "titles/zolte1/core/execution/native_rand.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {

namespace {

using namespace guest;

constexpr std::uint32_t kSeed = 0x80075AC0;
constexpr std::uint32_t kMultiplier = 0x41C64E6D;

void rand(Core& core) {
  const auto seed = static_cast<std::int32_t>(core.mem_r32(kSeed));
  // Only the product's low 32 bits, read back from lo, feed the new seed, which wraps modulo 2^32.
  leaveProduct(core, std::int64_t{seed} * std::int64_t{kMultiplier});
  const std::uint32_t low = core.lo;
  const std::uint32_t next = low + 12345;
  store32(core, kSeed, next);
  core.gpr[kA0] = low;
  core.gpr[kV1] = kMultiplier;
  core.gpr[kAt] = 0x80070000;
  // Bits 16 to 30 of the new seed, so v0 is always 0 to 32767.
  core.gpr[kV0] = (next >> 16) & 0x7FFF;
}

}  // namespace

void registerNativeRand(Core& core) { installNative(core, 0x8006272C, "rand", &rand); }

}  // namespace zolte1
