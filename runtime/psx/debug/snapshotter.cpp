/*
 * Takes raw memory snapshots from tick. The first tick reads the schedule and installs the SIGUSR1
 * handler. After that, a tick captures when a signal has arrived or when the frame is due by
 * interval or by list. capture enforces the quota and names each pair of files after the frame,
 * and writeRam writes them.
 */
#include "runtime/psx/debug/snapshotter.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/platform/fs.h"

namespace psx::debug {
namespace {

// Set by the signal handler, consumed by the first machine that ticks.
volatile std::sig_atomic_t g_sigRequested = 0;

// Only the flag is set here; the logging and file writes wait for the next tick.
void onSigusr1(int) { g_sigRequested = 1; }

void installHandler() {
  struct sigaction action {};
  action.sa_handler = onSigusr1;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts a system call that the signal interrupts, such as a blocked stdin read,
  // instead of failing it with EINTR.
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGUSR1, &action, nullptr) != 0) {
    quorin::error("snap", "cannot install the SIGUSR1 handler; snapshots are taken on schedule only");
  }
}

}  // namespace

bool Snapshotter::writeRam(Core& core, const std::string& path) {
  std::string error;
  // The scratchpad is written only after RAM succeeded; one error string reports whichever write
  // failed.
  if (!Fs::writeFile(path, core.ram.data(), core.ram.size(), error) ||
      !Fs::writeFile(path + ".spad", core.scratchpad.data(), core.scratchpad.size(), error)) {
    quorin::error("snap", "{}", error);
    return false;
  }
  quorin::info("snap", "guest RAM -> {} (+ .spad)", path);
  return true;
}

void Snapshotter::configure() {
  psx::config::SnapshotSchedule schedule = psx::config::snapshot_schedule();
  frames_ = std::move(schedule.frames);
  // Sorted so that tick can binary_search the listed frames.
  std::sort(frames_.begin(), frames_.end());
  every_ = schedule.interval;
  max_ = schedule.maxCount;
  installHandler();
  configured_ = true;
  quorin::debug("snap", "scheduled {} frame(s), every={}, max={} (kill -USR1 {})", frames_.size(), every_, max_,
                getpid());
}

void Snapshotter::tick(Core& core, std::uint32_t frame) {
  if (!configured_) configure();
  // A signal takes precedence over the schedule, so a frame that is also scheduled is captured
  // once, with reason SIGUSR1.
  if (g_sigRequested != 0) {
    g_sigRequested = 0;
    capture(core, frame, "SIGUSR1");
  } else if ((every_ != 0 && frame % every_ == 0) || std::binary_search(frames_.begin(), frames_.end(), frame)) {
    capture(core, frame, "scheduled");
  }
}

void Snapshotter::capture(Core& core, std::uint32_t frame, const char* reason) {
  // A max_ of 0 allows no snapshot at all.
  if (written_ >= max_) {
    quorin::warn("snap", "CORVANE_SNAP_MAX={} reached; frame {} ({}) not written", max_, frame, reason);
    return;
  }
  // Only a written pair counts toward the quota, so a failed write does not use up a slot.
  if (writeRam(core, fmt::format("scratch/raw/snap_{}.bin", frame))) ++written_;
}

}  // namespace psx::debug
