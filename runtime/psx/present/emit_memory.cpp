/*
 * Warns once about the first native renderer write refused as outside guest memory.
 */
#include "runtime/psx/present/emit_memory.h"

#include <atomic>

#include "quorin/log.h"

namespace psx::present {

void EmitMemory::refuseWrite(std::uint32_t address) {
  static std::atomic<bool> reported{false};
  // Only the first caller, on any thread, sees false from exchange.
  if (reported.exchange(true, std::memory_order_relaxed)) return;
  quorin::warn("render", "a native renderer's write to 0x{:08X} lies outside RAM and the scratchpad; it and later "
               "ones there are dropped (reported once)", address);
}

}  // namespace psx::present
