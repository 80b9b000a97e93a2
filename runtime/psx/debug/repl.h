#pragma once
#include <cstdint>
#include <functional>
#include <span>

class Core;

// The standard-input prompt of a windowed run with CORVANE_REPL on: between
// fields the session asks it whether the next field may run, and at 0 it
// reads commands (fields to run, a step, the end, or any debug verb, run at
// once on the session's machine). Answers go to the log on "repl". Game
// thread only; waiting at the prompt never counts as a hang.
class Repl {
 public:
  // Fills the buffer with one NUL-terminated line, its line feed kept;
  // false when none came.
  using LineSource = std::function<bool(std::span<char>)>;

  static bool readStdinLine(std::span<char> buffer);
  // False when the session is to end.
  bool beforeStep(Core& core, std::uint64_t frame, const LineSource& readLine);
  // Asks for the prompt after the field that is running, cutting short the
  // fields still to run.
  void requestPrompt() { promptRequested_ = true; }
  // Called after each field: a pending prompt request makes the next step
  // prompt.
  void afterStep();
  // Fields to run (0: prompt again), or -1 to end on quit or end of input,
  // -2 to end on "end".
  std::int64_t read(Core& core, std::uint64_t frame, const LineSource& readLine);

 private:
  std::int64_t budget_ = 0;
  bool promptRequested_ = false;
};
