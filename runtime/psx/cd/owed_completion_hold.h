#pragma once
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"

namespace psx::cd {

// Holds the CD controller's owed read completions back for its lifetime, so
// none is announced in the middle of guest interrupt handling; the next due
// one is announced right after. Stand-in: the controller owes no completions
// yet, so the hold only sets its flag and services the controller at its
// end.
class OwedCompletionHold {
 public:
  explicit OwedCompletionHold(Core& core) : core_(core), setHere_(!core.requireGame().cd().owedHold()) {
    core.requireGame().cd().setOwedHold(true);
  }
  ~OwedCompletionHold() {
    if (!setHere_) return;
    Game& game = core_.requireGame();
    game.cd().setOwedHold(false);
    game.timing.serviceCdc();
  }
  OwedCompletionHold(const OwedCompletionHold&) = delete;
  OwedCompletionHold& operator=(const OwedCompletionHold&) = delete;

 private:
  Core& core_;
  bool setHere_;
};

}  // namespace psx::cd
