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

// The input, rendering, sound and state verbs are listed with their usage
// so help and the prompt know every word, but answer that they cannot run in
// this build yet.
void notAvailableYet(const DebugCommands::Call& call) {
  call.reply(fmt::format("{}: not available yet", call.args.word(0)));
}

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
    {"press", "press <button> [p2]",
     "hold a pad button (up/down/left/right/x/o/t/sq/start/select/l1..r3) on the virtual gamepad (p2: port 2)",
     notAvailableYet, true},
    {"release", "release <button> [p2]", "let go of a pad button on the virtual gamepad (p2: port 2)", notAvailableYet,
     true},
    {"hold", "hold <hex> [p2]", "the virtual gamepad's buttons as an active-low pad mask (p2: port 2)", notAvailableYet,
     true},
    {"tap", "tap <button> [frames] [p2]",
     "a pad button on the virtual gamepad for n pad frames (default 4; p2: port 2)", notAvailableYet, true},
    {"padrec", "padrec [save <path> [frames]]", "frames captured / cut the live session into a replay", notAvailableYet,
     true},
    {"debug", "debug <channels>", "enable these log channels (replaces the set)", notAvailableYet, true},
    {"cvars", "cvars", "every knob with its value and layer, then the environment audit", notAvailableYet, true},
    {"cvar", "cvar <name> [value]", "set a knob for this run; bare clears it", notAvailableYet, true},
    {"guest", "guest", "the executor's counters now", verbs::guestLedger, false},
    {"owners", "owners [n|write]", "the owner journal: draws with no owner, held intervals", notAvailableYet, false},
    {"renderpath", "renderpath [record|device]", "switch the live render path; bare prints it", notAvailableYet, true},
    {"gpufault", "gpufault",
     "latch the presentation device off as a failed submit does; the player's notice and exit follow", notAvailableYet,
     true},
    {"setires", "setires <0..4>", "live internal resolution (0 = auto)", notAvailableYet, true},
    {"shot", "shot [path]", "the displayed picture: the record image, or the device's VRAM", notAvailableYet, false},
    {"vkshot", "vkshot [path]", "the device's capture of the displayed picture", notAvailableYet, true},
    {"pshot", "pshot [path]", "the present image the player sees", notAvailableYet, true},
    {"preseq", "preseq <N> [dir]", "dump the next N presented frames, interpolated ones included", notAvailableYet,
     false},
    {"vram", "vram <path> [x y w h]", "a VRAM region (default all of it)", notAvailableYet, false},
    {"vramraw", "vramraw <path>", "raw 16-bit VRAM", notAvailableYet, false},
    {"vkpix", "vkpix <x> <y> [n]", "raw VRAM words at x,y", notAvailableYet, false},
    {"dumpram", "dumpram [path]", "main RAM to path and the scratchpad to path.spad", verbs::dumpRam, false},
    {"wav", "wav <path>", "record SPU output to a WAV", notAvailableYet, false},
    {"spu", "spu <path>", "Veruro's SPU state section to path; the reply has the last field's mix", notAvailableYet,
     false},
    {"xadump", "xadump <channel> <lba> <path> [seconds]", "play an XA channel of file 1 off the disc to a 44.1 kHz WAV",
     notAvailableYet, false},
    {"scene", "scene", "the classified display list of the last ordering table", notAvailableYet, false},
    {"disp", "disp", "the scanned-out VRAM rect and the draw area origin", notAvailableYet, false},
    {"otattr", "otattr [addr|packets|trace A|watch A L|who A [L]]", "who submitted this frame's packets",
     notAvailableYet, false},
    {"otwhere", "otwhere <packet> <ot-base> [entries]", "a packet's bucket in the last ordering table", notAvailableYet,
     false},
    {"state", "state save|load <path>", "the whole machine, refused on any mismatch", notAvailableYet, false},
    {"session", "session return", "end this session and show the title selector", notAvailableYet, true},
    {"menu", "menu", "every overlay row with its live value, to the log", notAvailableYet, true},
    {"key", "key <name|scancode> [down|up|tap] [frames]",
     "a keyboard key as SDL events (tap holds 6 input turns); a name with a space by number (224 Left Ctrl); hold a "
     "modifier down for a chord",
     notAvailableYet, true},
    {"text", "text <utf8>", "typed text as an SDL text-input event", notAvailableYet, true},
    {"mouse", "mouse move <x> <y> | <button> [down|up|tap] [frames] | wheel <dy> [dx]",
     "the mouse as SDL events, in window coordinates", notAvailableYet, true},
    {"gamepad",
     "gamepad <button> [down|up|tap] [frames] | axis <name> <value> | make <xbox|playstation|nintendo|generic>",
     "an SDL virtual gamepad, attached on first use, of a make SDL types by its USB ids", notAvailableYet, true},
    {"touch", "touch <finger> <down|move|up|tap> <x> <y> [frames]",
     "a finger as SDL touch events, in window coordinates", notAvailableYet, true},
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
