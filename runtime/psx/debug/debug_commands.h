#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class Core;

namespace psx::debug {

class CommandArgs;

// One row of a help listing.
struct VerbUsage {
  std::string_view usage;
  std::string_view help;
};

// Takes one answer line per call, without its line end.
using Reply = std::function<void(std::string_view)>;

// The debug verbs every command line reaches, from the endpoint or the
// prompt, on the game thread. Bad arguments get the verb's usage line and a
// refusal leaves the machine as it was; no verb throws or ends the process.
class DebugCommands {
 public:
  // What each handler is given; word 0 of args is the verb.
  struct Call {
    Core& core;
    const CommandArgs& args;
    const Reply& reply;
  };

  // True when a verb took the line; an unknown verb answers nothing.
  static bool run(Core& core, const CommandArgs& args, const Reply& reply);
  // extraRows first, then every verb, "  {:<40} {}" each.
  static void help(std::span<const VerbUsage> extraRows, const Reply& reply);
  // False only for a verb marked as working on no machine; an unknown word
  // may be the title's and counts as reaching one.
  static bool reachesMachine(std::string_view name);
  // Word i, else the default path.
  static std::string pathOr(const Call& call, std::size_t i, std::string_view defaultPath);
  // The path when it names a file inside the run's "scratch" directory,
  // which is where every verb that writes a file may write; else nothing
  // and why.
  static std::optional<std::string> scratchPath(std::string_view path, std::string& error);
};

}  // namespace psx::debug
