#include "runtime/psx/debug/debug_commands.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/memory_verbs.h"

namespace psx::debug {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScratchDirectory = "scratch";

struct Verb {
  std::string_view name;
  std::string_view usage;
  std::string_view help;
  void (*handler)(const DebugCommands::Call&);
  bool reachesNoMachine;
};

// Constant, in help order; the first exact name match wins.
constexpr Verb kVerbs[] = {
    {"r", "r <hex> [n]", "read n bytes of guest RAM (default 16, at most 256)", verbs::readBytes, false},
    {"rw", "rw <hex> [n]", "read n words of guest RAM (default 8)", verbs::readWords, false},
    {"w8", "w8 <addr> <val>", "write a guest byte", verbs::writeMemory<1>, false},
    {"w16", "w16 <addr> <val>", "write a guest halfword", verbs::writeMemory<2>, false},
    {"w32", "w32 <addr> <val>", "write a guest word", verbs::writeMemory<4>, false},
    {"call", "call <addr> [a0..a3]", "call a guest function now; reports v0/v1", verbs::callGuest, false},
    {"regs", "regs", "the guest registers", verbs::registers, false},
    {"watch", "watch <lo> <hi>", "log every guest store into [lo, hi)", verbs::watch, false},
    {"unwatch", "unwatch", "stop the store watch", verbs::unwatch, false},
    {"hits", "hits", "store-watch hits so far", verbs::watchHits, false},
    {"guest", "guest", "the executor's counters now", verbs::guestLedger, false},
    {"dumpram", "dumpram [path]", "main RAM to path and the scratchpad to path.spad", verbs::dumpRam, false},
};

const Verb* find(std::string_view name) {
  for (const Verb& verb : kVerbs) {
    if (verb.name == name) return &verb;
  }
  return nullptr;
}

void helpRow(std::string_view usage, std::string_view help, const Reply& reply) {
  reply(fmt::format("  {:<40} {}", usage, help));
}

}  // namespace

bool DebugCommands::run(Core& core, const CommandArgs& args, const Reply& reply) {
  const Verb* verb = find(args.word(0));
  if (verb == nullptr) return false;
  verb->handler(Call{core, args, reply});
  return true;
}

void DebugCommands::help(std::span<const VerbUsage> extraRows, const Reply& reply) {
  for (const VerbUsage& row : extraRows) helpRow(row.usage, row.help, reply);
  for (const Verb& verb : kVerbs) helpRow(verb.usage, verb.help, reply);
}

bool DebugCommands::reachesMachine(std::string_view name) {
  const Verb* verb = find(name);
  return verb == nullptr || !verb->reachesNoMachine;
}

std::string DebugCommands::pathOr(const Call& call, std::size_t i, std::string_view defaultPath) {
  return std::string(i < call.args.count() ? call.args.word(i) : defaultPath);
}

std::optional<std::string> DebugCommands::scratchPath(std::string_view text, std::string& error) {
  const fs::path path{std::string(text)};
  std::size_t parts = 0;
  bool inside = false;
  for (const fs::path& part : path) {
    if (part == "..") {
      error = fmt::format("'{}' climbs out with '..'", text);
      return std::nullopt;
    }
    if (parts++ == 0) inside = part == kScratchDirectory;
  }
  if (path.is_absolute() || !inside || parts < 2 || !path.has_filename()) {
    error = fmt::format("'{}' is not a file under {}/", text, kScratchDirectory);
    return std::nullopt;
  }
  // A link inside the directory must not lead a write out of it either.
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(kScratchDirectory), ec);
  const fs::path resolved = ec ? fs::path{} : fs::weakly_canonical(path, ec);
  if (ec) {
    error = fmt::format("'{}' cannot be resolved: {}", text, ec.message());
    return std::nullopt;
  }
  const auto [rootEnd, resolvedAt] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (rootEnd != root.end() || resolvedAt == resolved.end()) {
    error = fmt::format("'{}' leads out of {}/", text, kScratchDirectory);
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace psx::debug
