/*
 * Decides, field by field, whether the run may go on. It keeps a budget of fields in budget_:
 * beforeStep spends one field per call, and when none is left it calls read until it gets a
 * positive count or an ending code. read pauses the watchdog around each blocking line read. It
 * handles the loop verbs itself and passes any other verb to DebugCommands::run, answering through
 * the log. afterStep turns a pending requestPrompt into a zero budget, so the next beforeStep
 * prompts.
 */
#include "runtime/psx/debug/repl.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/platform/watchdog.h"

namespace {

constexpr std::size_t kLineBytes = 256;
// Both end codes are negative so that beforeStep ends on either with one test; only read's return
// value tells them apart.
constexpr std::int64_t kQuit = -1;
constexpr std::int64_t kEnd = -2;
constexpr std::string_view kStepUsage = "usage: step [n]";

constexpr psx::debug::VerbUsage kReplVerbs[] = {
    {"run <n>", "run n frames, then prompt again"},
    {"step [n]", "run n frames (default 1)"},
    {"quit | q", "end the run (as end does)"},
    {"end", "end the run cleanly so run-end reports print"},
    {"help", "this list"},
};

void logLine(std::string_view line) { quorin::info("repl", "{}", line); }

}  // namespace

bool Repl::readStdinLine(std::span<char> buffer) {
  if (buffer.size() < 2) return false;
  return std::fgets(buffer.data(), static_cast<int>(buffer.size()), stdin) != nullptr;
}

bool Repl::beforeStep(Core& core, std::uint64_t frame, const LineSource& readLine) {
  if (budget_ > 0) {
    --budget_;
    return true;
  }
  for (;;) {
    // A positive count is spent starting with this field, so "run 3" lets this field and two more
    // run; "run 0" returns 0 and loops back to the prompt.
    budget_ = read(core, frame, readLine);
    if (budget_ < 0) return false;
    if (budget_ > 0) {
      --budget_;
      return true;
    }
  }
}

void Repl::afterStep() {
  if (std::exchange(promptRequested_, false)) budget_ = 0;
}

std::int64_t Repl::read(Core& core, std::uint64_t frame, const LineSource& readLine) {
  quorin::info("repl", "frame={} ready", frame);
  const psx::debug::Reply answer = logLine;
  for (;;) {
    std::array<char, kLineBytes> buffer{};
    psx::platform::Watchdog::suspend();
    const bool got = readLine(buffer);
    // Resumed before the got check, so ending on quit or end of input never leaves the watchdog
    // suspended.
    psx::platform::Watchdog::resume();
    if (!got) return kQuit;
    // Forces a terminator even if the source filled every byte, so the string_view below never
    // runs past the buffer; a line longer than 255 bytes arrives cut.
    buffer.back() = '\0';
    const std::string_view line(buffer.data());
    const psx::debug::CommandArgs args(line);
    const std::string_view verb = args.word(0);
    const std::optional<std::uint32_t> count = args.number(1);
    if (verb.empty()) continue;
    if (verb == "q" || verb == "quit") return kQuit;
    if (verb == "end") return kEnd;
    // "run" without a usable count is not taken here and falls through to DebugCommands::run
    // below.
    if (verb == "run" && count) return *count;
    if (verb == "step") {
      // A count it cannot take is no request for one field.
      if (!count && args.numberLike(1)) {
        logLine(kStepUsage);
        continue;
      }
      // "step" and "step 0" both run one field.
      return count && *count != 0 ? *count : 1;
    }
    if (verb == "help") {
      psx::debug::DebugCommands::help(core, kReplVerbs, answer);
      continue;
    }
    // Only an unknown verb is echoed back with "?"; in every case the prompt then reads again.
    if (psx::debug::DebugCommands::run(core, args, answer) == CommandOutcome::kUnknownVerb) {
      quorin::info("repl", "? {}", verb);
    }
  }
}
