/*
 * Dispatches one parsed debug command line to a handler and lists the verbs for help. A fixed
 * table of built-in verbs is searched first, and anything it does not hold goes to the running
 * title's debug menu. The handler reports its outcome through the Call it is given. The same table
 * decides whether a verb acts on a machine at all. The file also gives every verb that writes a
 * file a single place to turn a requested name into a path under scratch/. That path is refused
 * when it is not a plain name or when it resolves outside scratch/.
 */
#include "runtime/psx/debug/debug_commands.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "quorin/user_data.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/input_verbs.h"
#include "runtime/psx/debug/memory_verbs.h"
#include "runtime/psx/debug/render_verbs.h"
#include "runtime/psx/debug/session_verbs.h"
#include "runtime/psx/debug/sound_verbs.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace psx::debug {
namespace {

namespace fs = std::filesystem;

// A relative path, so it resolves against the process's working directory at each call, not at
// startup.
constexpr std::string_view kScratchDirectory = "scratch";

// One built-in verb: its name, its help row and the function that does the work.
struct Verb {
  std::string_view name;
  std::string_view usage;
  std::string_view help;
  // The handler reports how the line fared by writing through Call's outcome reference. It does
  // this via Call::usage or Call::refuse; a handler that calls neither leaves the answer counted
  // as answered.
  void (*handler)(const DebugCommands::Call&);
  // True for verbs that act on no emulated machine, so reachesMachine answers false for them.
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
    {"press", "press <button> [p2]",
     "hold a pad button (up/down/left/right/x/o/t/sq/start/select/l1..r3) on the virtual gamepad (p2: port 2)",
     verbs::press, true},
    {"release", "release <button> [p2]", "let go of a pad button on the virtual gamepad (p2: port 2)", verbs::release,
     true},
    {"hold", "hold <hex> [p2]", "the virtual gamepad's buttons as an active-low pad mask (p2: port 2)", verbs::hold,
     true},
    {"tap", "tap <button> [frames] [p2]",
     "a pad button on the virtual gamepad for n pad frames (default 4; p2: port 2)", verbs::tap, true},
    {"padrec", "padrec [save <name> [frames]]", "frames captured / cut the live session into a replay", verbs::padRecording,
     true},
    {"debug", "debug <channels>", "enable these log channels (replaces the set)", verbs::debugChannels, true},
    {"cvars", "cvars", "every knob with its value and layer, then the environment audit", verbs::cvars, true},
    {"cvar", "cvar <name> [value]", "set a knob for this run; bare clears it", verbs::cvar, true},
    {"guest", "guest", "the executor's counters now", verbs::guestLedger, false},
    {"owners", "owners [n|write]", "the owner journal: draws with no owner, held intervals", verbs::owners, false},
    {"renderpath", "renderpath [record|device]", "switch the live render path; bare prints it", verbs::renderPath, true},
    {"gpufault", "gpufault",
     "latch the presentation device off as a failed submit does; the player's notice and exit follow", verbs::latchGpuFault,
     true},
    {"setires", "setires <0..4>", "live internal resolution (0 = auto)", verbs::setInternalResolution, true},
    {"shot", "shot [name]", "the displayed picture: the record image, or the device's VRAM", verbs::shot, false},
    {"vkshot", "vkshot [name]", "the device's capture of the displayed picture", verbs::deviceShot, true},
    {"pshot", "pshot [name]", "the present image the player sees", verbs::presentShot, true},
    {"preseq", "preseq <N> [name]", "dump the next N presented frames, interpolated ones included", verbs::presentSequence,
     false},
    {"vram", "vram <name> [x y w h]", "a VRAM region (default all of it)", verbs::vramRegion, false},
    {"vramraw", "vramraw <name>", "raw 16-bit VRAM", verbs::vramRaw, false},
    {"vkpix", "vkpix <x> <y> [n]", "raw VRAM words at x,y", verbs::vramPixels, false},
    {"dumpram", "dumpram [name]", "main RAM to scratch/bin/name and the scratchpad to name.spad", verbs::dumpRam, false},
    {"wav", "wav <name>", "record SPU output to a WAV", verbs::spuWav, false},
    {"spu", "spu <name>", "Veruro's SPU state section to a file; the reply has the last field's mix", verbs::spuState,
     false},
    {"xadump", "xadump <channel> <lba> <name> [seconds]", "play an XA channel of file 1 off the disc to a 44.1 kHz WAV",
     verbs::xaDump, false},
    {"scene", "scene", "the classified display list of the last ordering table", verbs::scene, false},
    {"disp", "disp", "the scanned-out VRAM rect and the draw area origin", verbs::display, false},
    {"otattr", "otattr [addr|packets|trace A|watch A L|who A [L]]", "who submitted this frame's packets",
     verbs::otAttribution, false},
    {"otwhere", "otwhere <packet> <ot-base> [entries]", "a packet's bucket in the last ordering table", verbs::otWhere,
     false},
    {"state", "state save|load <name>", "the whole machine, refused on any mismatch", verbs::state, false},
    {"session", "session return", "end this session and show the title selector", verbs::session, true},
    {"menu", "menu", "every overlay row with its live value, to the log", verbs::menu, true},
    {"key", "key <name|scancode> [down|up|tap] [frames]",
     "a keyboard key as SDL events (tap holds 6 input turns); a name with a space by number (224 Left Ctrl); hold a "
     "modifier down for a chord",
     verbs::key, true},
    {"text", "text <utf8>", "typed text as an SDL text-input event", verbs::text, true},
    {"mouse", "mouse move <x> <y> | <button> [down|up|tap] [frames] | wheel <dy> [dx]",
     "the mouse as SDL events, in window coordinates", verbs::mouse, true},
    {"gamepad",
     "gamepad <button> [down|up|tap] [frames] | axis <name> <value> | make <xbox|playstation|nintendo|generic>",
     "an SDL virtual gamepad, attached on first use, of a make SDL types by its USB ids", verbs::gamepad, true},
    {"touch", "touch <finger> <down|move|up|tap> <x> <y> [frames]",
     "a finger as SDL touch events, in window coordinates", verbs::touch, true},
};

// A linear search in table order, so a duplicated name could only ever reach its first row. It
// returns null for an empty or unknown word, which run then passes on to the title's debug menu.
const Verb* find(std::string_view name) {
  for (const Verb& verb : kVerbs) {
    if (verb.name == name) return &verb;
  }
  return nullptr;
}

// Pads the usage to 40 columns so the help texts line up; a usage longer than that pushes its own
// help text further right.
void helpRow(std::string_view usage, std::string_view help, const Reply& reply) {
  reply(fmt::format("  {:<40} {}", usage, help));
}

}  // namespace

// The outcome starts as answered, and the handler can lower it through the Call, which holds a
// reference to this local.
CommandOutcome DebugCommands::run(Core& core, const CommandArgs& args, const Reply& reply) {
  CommandOutcome outcome = CommandOutcome::kAnswered;
  if (const Verb* verb = find(args.word(0))) {
    // The Call is built on the stack and holds references, so a handler must not keep it beyond
    // its own return.
    verb->handler(Call{core, args, reply, outcome});
    return outcome;
  }
  // The titles add verbs of their own without touching the table; a table
  // verb wins over a title verb of the same name.
  std::string text;
  // When the title's menu does not know the word either, nothing at all is replied, and the caller
  // gets kUnknownVerb.
  if (!core.runtime.debugMenu().run(core, args, text)) return CommandOutcome::kUnknownVerb;
  // The reply is sent before the text is classified, so the caller receives the menu's text even
  // when the line is then counted as bad arguments or a refusal.
  replyLines(reply, text);
  // A title verb has no Call to mark its outcome, so the outcome is read from how its text begins:
  // the usage prefix means bad arguments and the refusal prefix means refused.
  if (text.starts_with(psx::game::TitleDebugMenu::kUsagePrefix)) return CommandOutcome::kBadArguments;
  if (text.starts_with(psx::game::TitleDebugMenu::kRefusalPrefix)) return CommandOutcome::kRefused;
  return CommandOutcome::kAnswered;
}

// For example, "a\n\nb\n" gives "a", "", "b". The inner empty line is kept, and after the final
// feed the text is empty, so the loop ends.
void DebugCommands::replyLines(const Reply& reply, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    reply(text.substr(0, end));
    // At npos the remainder was the last line, so the text is cleared; otherwise it moves just
    // past the feed.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
}

// The caller's extra rows come first, then the built-in table in its fixed order, then the running
// title's verbs, all in the same padded format.
void DebugCommands::help(Core& core, std::span<const VerbUsage> extraRows, const Reply& reply) {
  for (const VerbUsage& row : extraRows) helpRow(row.usage, row.help, reply);
  for (const Verb& verb : kVerbs) helpRow(verb.usage, verb.help, reply);
  for (const psx::game::DebugVerb& verb : core.runtime.debugMenu().verbs()) {
    helpRow(psx::game::TitleDebugMenu::usage(verb), verb.about, reply);
  }
}

// Answers false for a built-in verb marked reachesNoMachine and for a verb the running title names
// as its own. Any other word, including an unknown one, counts as reaching a machine.
bool DebugCommands::reachesMachine(Core& running, std::string_view name) {
  const Verb* verb = find(name);
  if (verb != nullptr) return !verb->reachesNoMachine;
  return !running.runtime.debugMenu().namesOwnVerb(name);
}

// When word i is missing, the default path is returned as given, with no check on it.
std::string DebugCommands::pathOr(const Call& call, std::size_t i, std::string_view defaultPath) {
  return std::string(i < call.args.count() ? call.args.word(i) : defaultPath);
}

std::string DebugCommands::scratchDirectory(std::string_view folder) {
  return (fs::path(kScratchDirectory) / folder).string();
}

// The checks run from cheap to expensive, and each failure writes into error and returns nullopt.
// They are: the name test, making the folder, refusing a link at the file's own path, then
// resolving both paths and comparing them.
std::optional<std::string> DebugCommands::scratchFile(std::string_view folder, std::string_view name,
                                                      std::string& error) {
  const fs::path directory = scratchDirectory(folder);
  // This test runs before anything touches the disk, so a refused name never creates the folder.
  if (!quorin::platform::valid_application_name(name)) {
    error = fmt::format("'{}' is not a file name: give letters, digits, '-', '.' and '_' only, no path; it goes to {}/",
                        name, directory.string());
    return std::nullopt;
  }
  std::error_code ec;
  // This also creates scratch/ itself, which the canonical call below needs to exist.
  fs::create_directories(directory, ec);
  if (ec) {
    error = fmt::format("cannot make {}/: {}", directory.string(), ec.message());
    return std::nullopt;
  }
  // A link inside the directory must not lead a write out of it; nor may
  // the name itself be one, which some writers follow even when it dangles.
  const fs::path file = directory / name;
  // Only the final name is checked for being a link here. A link higher up, such as the folder
  // itself, is caught by the resolved-path comparison below.
  if (fs::is_symlink(fs::symlink_status(file, ec))) {
    error = fmt::format("{} is a link, which may lead out of {}/", file.string(), kScratchDirectory);
    return std::nullopt;
  }
  // Resolving the root may fail and set ec, in which case the file is not resolved at all and the
  // shared ec reports the failure. weakly_canonical follows links through whatever part of the
  // path exists and does not require the file itself.
  const fs::path root = fs::canonical(fs::path(kScratchDirectory), ec);
  const fs::path resolved = ec ? fs::path{} : fs::weakly_canonical(file, ec);
  if (ec) {
    error = fmt::format("{} cannot be resolved: {}", file.string(), ec.message());
    return std::nullopt;
  }
  // Root must be a whole prefix of resolved, with at least one element left after it. For example,
  // /w/scratch against /w/scratch/bin/x passes; against /w/other/x it fails at "other"; against
  // /w/scratch itself it leaves nothing after the root and fails.
  const auto [rootEnd, resolvedAt] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (rootEnd != root.end() || resolvedAt == resolved.end()) {
    error = fmt::format("{} leads out of {}/", file.string(), kScratchDirectory);
    return std::nullopt;
  }
  return file.string();
}

}  // namespace psx::debug
