/*
 * Logs one window session's run at its end: the step and fence counts first, then each subsystem's
 * own report in turn, an optional RAM dump, and the runtime's run report last.
 */
#include "runtime/psx/host/run_end_report.h"

#include "quorin/log.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/guest_call_census.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/snapshotter.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/present/replay_frame.h"

namespace psx {

void RunEndReport::emit(std::uint64_t steps) const {
  Core& machine = *game.core;
  quorin::info("runtime", "run complete: product_steps={} presentation_fences={}", steps,
               game.framePresenter().commits());
  // The ledger counters go out at info level under the "run-end" tag, next to the census taken
  // when the product loop ended.
  psx::cpu::logLedger(machine.mrecExecutor().counters(), "run-end", quorin::Level::info);
  machine.guestCallCensus().log("product loop ended");
  game.gpuPerf().report();
  game.framePresenter().reportStability();
  // Only a runtime that has a replay frame for this machine reports one; a null pointer skips it.
  if (psx::present::ReplayFrame* replay = game.runtime().replayFrame(machine)) replay->report(machine);
  game.ownerJournal().flush(machine);
  game.spuAudio().reportQueue();
  // The dump is taken only when the knob is set; scratchFile either resolves the name to a path or
  // fills error with why it refused, and a refusal is logged on channel "snap" without stopping
  // the report.
  if (const std::string requested = psx::config::ramdump_path(); !requested.empty()) {
    // The knob comes from outside the program: it names a file, never a
    // path, and the file goes where the dumpram verb's go.
    std::string error;
    if (const std::optional<std::string> path = psx::debug::DebugCommands::scratchFile("bin", requested, error)) {
      psx::debug::Snapshotter::writeRam(machine, *path);
    } else {
      quorin::error("snap", "CORVANE_RAMDUMP refused: {}", error);
    }
  }
  // The runtime's report comes after every other report and the dump.
  game.runtime().reportRun(machine);
}

}  // namespace psx
