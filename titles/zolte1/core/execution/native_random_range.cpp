/*
 * Natively maps a rand result into the inclusive range a0..a1 as the low bound plus the remainder
 * over the span.
 */
#include "titles/zolte1/core/execution/native_random_range.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kRand = 0x8006272C;

void random_in_range(Core& core) {
  // Both bounds are read before the call, since the rand handler overwrites a0.
  const std::uint32_t low = core.gpr[kA0];
  const std::uint32_t high = core.gpr[kA1];
  if (!callGuest(core, kRand, {low, high}, "random_in_range")) return;
  const std::uint32_t r = core.gpr[kV0];
  // E.g. 3..7 gives span 5; a span that wraps to 0 returns early and leaves v0 as rand set it.
  const std::uint32_t n = high - low + 1;
  if (n == 0) return;
  psx::cpu::divide(core, {r, n});
  core.gpr[kAt] = 0x80000000;
  core.gpr[kV0] = low + core.hi;
}

}  // namespace

void registerRandomRangeOverrides(Core& core) { installNative(core, 0x80037EA0, "random_in_range", &random_in_range); }

}  // namespace zolte1::native
