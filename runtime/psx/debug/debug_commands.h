#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/debug/command_outcome.h"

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
  // What each handler is given; word 0 of args is the verb. A handler that
  // turns the line down answers through `usage` or `refuse`, so the endpoint
  // answers with a client error status.
  struct Call {
    Core& core;
    const CommandArgs& args;
    const Reply& reply;
    CommandOutcome& outcome;

    // Arguments the verb does not take: the text says what it takes.
    void usage(std::string_view text) const {
      outcome = CommandOutcome::kBadArguments;
      reply(text);
    }
    // What the verb cannot do now, or could not finish: the text says why.
    void refuse(std::string_view text) const {
      outcome = CommandOutcome::kRefused;
      reply(text);
    }
  };

  // How a verb of the table or of the running title's debug menu fared with
  // the line; an unknown verb answers nothing.
  static CommandOutcome run(Core& core, const CommandArgs& args, const Reply& reply);
  // extraRows first, then every verb, then the title's, "  {:<40} {}" each.
  static void help(Core& core, std::span<const VerbUsage> extraRows, const Reply& reply);
  // Whether a verb sent while `running` runs acts on another machine (the
  // focused panel's): false for a verb marked as working on no machine, and
  // for one of the running title's own verbs; any other word may be the
  // other machine's title's and counts as reaching it.
  static bool reachesMachine(Core& running, std::string_view name);
  // One reply per line of the text, without its line feed: an empty text
  // gives none, a final line feed no empty last line.
  static void replyLines(const Reply& reply, std::string_view text);
  // The folder of scratch/ the state verb saves to.
  static constexpr std::string_view kStateFolder = "states";
  // "scratch/<folder>" in the working directory.
  static std::string scratchDirectory(std::string_view folder);
  // Word i, else the default path.
  static std::string pathOr(const Call& call, std::size_t i, std::string_view defaultPath);
  // Where a verb writes (or reads back) the file a request names:
  // "scratch/<folder>/<name>" in the working directory, the folder made.
  // The request gives a name, never a path: separators, "." and "..", and
  // anything but letters, digits, '-', '.' and '_' are refused, as is a
  // folder that a link leads out of scratch/; then nothing and why.
  static std::optional<std::string> scratchFile(std::string_view folder, std::string_view name, std::string& error);
};

}  // namespace psx::debug
