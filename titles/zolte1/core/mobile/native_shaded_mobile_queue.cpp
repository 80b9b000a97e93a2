/*
 * Appends the HUD's records to the shaded queue. It finds the queue's zero terminator, writes one
 * address per record from the stored HUD cursor up to the end word, and closes the list with a new
 * zero. Each of the two walks stops after kMostRecords steps with a logged fault.
 */
#include "titles/zolte1/core/mobile/native_shaded_mobile_queue.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

constexpr std::uint32_t kShadedQueue = 0x800720F4;
constexpr std::uint32_t kHudEnd = 0x800756FC;
constexpr std::uint32_t kHudCursor = 0x80075710;

void append_hud_mobiles_to_shaded_queue(Core& core) {
  static std::atomic<bool> queueLogged{false};
  static std::atomic<bool> hudLogged{false};
  std::uint32_t slot = kShadedQueue;
  for (std::uint32_t n = 0; core.mem_r32(slot) != 0; ++n, slot += 4) {
    if (n == kMostRecords) {
      guestDataFault(queueLogged, "append_hud_mobiles_to_shaded_queue: shaded queue has no terminator");
      return;
    }
  }
  const std::uint32_t end = core.mem_r32(kHudEnd);
  std::uint32_t cursor = core.mem_r32(kHudCursor);
  for (std::uint32_t n = 0; cursor != end; ++n) {
    if (n == kMostRecords) {
      guestDataFault(hudLogged, "append_hud_mobiles_to_shaded_queue: HUD records from 0x{:08X} never reach 0x{:08X}",
                     core.mem_r32(kHudCursor), end);
      break;
    }
    // The stored cursor advances with each record, so a capped walk leaves it on the first record
    // not queued.
    store32(core, slot, cursor);
    cursor += kRecordBytes;
    store32(core, kHudCursor, cursor);
    slot += 4;
    core.gpr[kAt] = 0x80070000;
  }
  // a0 is left on the new terminator, and v0 and v1 hold the end address.
  store32(core, slot, 0);
  core.gpr[kV0] = end;
  core.gpr[kV1] = end;
  core.gpr[kA0] = slot;
}

}  // namespace

void registerShadedMobileQueueOverrides(Core& core) {
  installNative(core, 0x80018880, "append_hud_mobiles_to_shaded_queue", &append_hud_mobiles_to_shaded_queue);
}

}  // namespace zolte1::native
