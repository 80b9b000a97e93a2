/*
 * Runs the host-side work between guest blocks. One path charges executed instructions to emulated
 * time and feeds the spin detector; the other serves a due host turn and the interrupt poll,
 * optionally checking that preserved registers survive. Each does nothing while a side-effect
 * journal withholds time or refuses pending work.
 */
#include "runtime/psx/cpu/execution_services.h"

#include <algorithm>
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/config/watchdog_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/platform/spin_detector.h"

namespace psx::cpu {
namespace {

const quorin::Channel pollRegsLog{"pollregs"};

}  // namespace

void accountGuestInstructions(Core& core, std::uint32_t count) {
  if (core.journal != nullptr && core.journal->withholdsGuestTime()) return;
  core.game->timing().advanceGuestInstructionTicks(count);
  core.hostTurnClock().requestWhenDue(core);
  // A negative window clamps to 0 and the run count into int32 range, so out-of-range settings
  // cannot wrap. A fault reports window times runs, e.g. window 1000 with 5 runs reports 5000.
  const std::int64_t window = psx::config::spin_ticks();
  const std::int64_t runs = std::clamp<std::int64_t>(psx::config::spin_runs(), INT32_MIN, INT32_MAX);
  const psx::platform::SpinLimits limits{window < 0 ? 0 : static_cast<std::uint64_t>(window),
                                         static_cast<std::int32_t>(runs)};
  // Sampled after requestWhenDue, so the turn-due bit reflects the charge just made.
  const psx::platform::SpinSample sample{core.pc, (core.pendingWork & HostTurnClock::kTurnDue) != 0};
  if (psx::platform::sampleSpinDetector(core.spinDetector(), sample, count, limits)) {
    psx::platform::spinFault(core.spinDetector().anchor, core.pc,
                             limits.window * static_cast<std::uint64_t>(limits.runs));
  }
}

void servicePendingWork(Core& core) {
  if (core.journal != nullptr && !core.journal->admitPendingWork()) return;
  const bool watch = pollRegsLog.enabled();
  // Register snapshots are taken only while the pollregs channel is on, so the check costs nothing
  // otherwise.
  std::array<std::uint32_t, kPreservedAcrossService.size()> before{};
  if (watch) {
    for (std::size_t i = 0; i < before.size(); ++i) before[i] = core.gpr[kPreservedAcrossService[i]];
  }
  // The host turn is served before the interrupt poll; bit 0 of pendingWork is what asks for
  // irqPoll.
  if ((core.pendingWork & HostTurnClock::kTurnDue) != 0) core.hostTurnClock().service(core);
  if ((core.pendingWork & 1u) != 0) core.game->hle().irqPoll(core);
  if (!watch) return;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const unsigned r = kPreservedAcrossService[i];
    if (core.gpr[r] == before[i]) continue;
    quorin::error("pollregs", "pending-work service clobbered {} at pc=0x{:08X}: 0x{:08X} -> 0x{:08X}", gprName(r),
                  core.pc, before[i], core.gpr[r]);
  }
}

void handleBreak(Core&, std::uint32_t code) { quorin::info("break", "code {}", code); }

}  // namespace psx::cpu
