/*
 * Native replacements for two routines that manage the sparkle and glow pools: a search for a free
 * sparkle slot, and a reset of every glow and sparkle. Each leaves v0 and v1 as shown.
 * registerPoolOverrides installs both at their guest addresses.
 */
#include "titles/zolte1/core/effect/glow_pools.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::glows {

namespace {

using namespace guest;

constexpr std::uint32_t kSparkleInUse = 0x80077114;
constexpr std::uint32_t kSparkleBytes = 24;
constexpr std::uint32_t kSparkles = 8;
constexpr std::uint32_t kGlows = 0x80078800;
constexpr std::uint32_t kGlowBytes = 36;
constexpr std::uint32_t kGlowCount = 16;

// Answers the first free sparkle slot, or -1. v1 keeps the last in-use byte
// the search read past, which only the last slot's can be.
void find_free_sparkle_slot(Core& core) {
  core.gpr[kV1] = 0;
  for (std::uint32_t i = 0; i < kSparkles; ++i) {
    const std::uint8_t inUse = core.mem_r8(kSparkleInUse + kSparkleBytes * i);
    // v1 is written only on the eighth slot, so it stays 0 whenever an earlier slot is free.
    if (i == kSparkles - 1) core.gpr[kV1] = inUse;
    if (inUse == 0) {
      core.gpr[kV0] = i;
      return;
    }
  }
  core.gpr[kV0] = 0xFFFFFFFF;
}

void clear_glows_and_sparkles(Core& core) {
  for (std::uint32_t i = 0; i < kGlowCount; ++i) store32(core, kGlows + kGlowBytes * i, 0);
  for (std::uint32_t i = 0; i < kSparkles; ++i) store8(core, kSparkleInUse + kSparkleBytes * i, 0);
  // v0 ends as −24, that is 0xFFFFFFE8.
  core.gpr[kV0] = static_cast<std::uint32_t>(-static_cast<std::int32_t>(kSparkleBytes));
}

}  // namespace

void registerPoolOverrides(Core& core) {
  installNative(core, 0x8005882C, "find_free_sparkle_slot", &find_free_sparkle_slot);
  installNative(core, 0x80058B68, "clear_glows_and_sparkles", &clear_glows_and_sparkles);
}

}  // namespace zolte1::glows
