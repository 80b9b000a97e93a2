#pragma once

namespace psx::host {

// The process's request to end the run in order: host input sets it when the
// player closes the window, and the running session takes it between steps,
// so the run's teardown (card, captures, recordings, the run-end report)
// still happens.
struct QuitScope {
  bool requested = false;
};

}  // namespace psx::host
