#pragma once

class Core;

namespace psx::cd {

// Holds the CD controller's owed read completions back for its lifetime, so
// none is announced in the middle of guest interrupt handling; at its end
// the controller is serviced, so the next due one is announced right after.
// Nested holds leave the flag to the outermost.
class OwedCompletionHold {
 public:
  explicit OwedCompletionHold(Core& core);
  ~OwedCompletionHold();
  OwedCompletionHold(const OwedCompletionHold&) = delete;
  OwedCompletionHold& operator=(const OwedCompletionHold&) = delete;

 private:
  Core& core_;
  bool setHere_;
};

}  // namespace psx::cd
