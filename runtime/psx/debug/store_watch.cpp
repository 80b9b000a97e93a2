/*
 * Watches a guest address range for stores. configure reads the knobs and arms the range from
 * CORVANE_CW, and arm can also be called on its own. observe compares each store's physical
 * address against the half-open range [lo_, hi_). It logs each hit up to the limit, adding
 * registers and a backtrace when asked. Every address is masked to its physical form, so each
 * segment alias of a location matches the same watch.
 */
#include "runtime/psx/debug/store_watch.h"

#include "quorin/log.h"
#include "runtime/psx/config/probe_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/debug/backtrace.h"
#include "runtime/psx/game/game.h"

namespace psx::debug {
namespace {

constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr int kBacktraceFrames = 32;

// RAM and its mirrors show as the cached-segment address a guest pointer
// would hold, so a log line can be matched against the guest's own pointers.
std::uint32_t displayAddress(std::uint32_t address) {
  // Low addresses are main RAM or its mirrors and fold onto their RAM offset; this relies on
  // kRamBytes being a power of two.
  if ((address & 0x1F800000u) == 0) return (address & (Core::kRamBytes - 1)) | Core::kKseg0;
  return address & kPhysicalMask;
}

}  // namespace

void StoreWatch::configure() {
  const psx::config::StoreWatch knobs = psx::config::store_watch();
  // Output options are taken even when no range is set, so a range armed later by a verb uses
  // them.
  limit_ = knobs.limit;
  registers_ = knobs.registers;
  backtrace_ = knobs.backtrace;
  if (knobs.text.empty()) return;
  if (!knobs.range) {
    quorin::error("cw", "CORVANE_CW='{}' is not a 'lo,hi' pair; no watch is armed", knobs.text);
    return;
  }
  arm({knobs.range->first, knobs.range->second});
}

void StoreWatch::arm(GuestAddressRange range) {
  // Both ends are masked the same way observe masks store addresses; hi_ is exclusive.
  lo_ = range.begin & kPhysicalMask;
  hi_ = range.end & kPhysicalMask;
  hits_ = 0;
  quorin::info("cw", "watch [{:08X},{:08X})", displayAddress(range.begin), displayAddress(range.end));
}

void StoreWatch::observe(Core& core, const GuestStore& store) {
  const std::uint32_t physical = store.address & kPhysicalMask;
  if (physical < lo_ || physical >= hi_) return;
  ++hits_;
  // Hits beyond the limit are still counted, so hits() keeps the full total after the lines stop.
  if (limit_ != 0 && hits_ > limit_) return;
  const std::uint32_t frame = core.game != nullptr ? core.game->frameNumber : 0;
  quorin::info("cw", "#{} f{} store w{} [{:08X}]={:08X} pc={:08X} ra={:08X} sp={:08X}", hits_, frame, store.width,
               displayAddress(store.address), store.value, core.pc, core.gpr[31], core.gpr[29]);
  if (registers_) {
    quorin::Line line;
    line.add("  gprs:");
    // All 32 registers go on one line, each under its conventional name.
    for (unsigned i = 0; i < 32; ++i) line.add(" {}={:08X}", psx::cpu::gprName(i), core.gpr[i]);
    line.flush(quorin::Level::info, "cw");
  }
  if (backtrace_) corvane::host::logBacktrace(kBacktraceFrames);
}

}  // namespace psx::debug
