/*
 * Each verb reads its arguments from call.args and answers through reply, refuse or usage. Most
 * return through one of those calls at the first failed check, so later steps run only on accepted
 * input. debugChannels and cvar change the logged channels and this run's knobs. state saves or
 * loads the whole machine through a scratch file. session flags a return to the title selector,
 * and menu dumps the overlay's menu to the log.
 */
#include "runtime/psx/debug/session_verbs.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/config/env_audit.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/state/machine_state.h"
#include "runtime/ui/rml_overlay.h"

namespace psx::debug::verbs {

void debugChannels(const Call& call) {
  // Everything after the verb is the list; an empty one is passed on too and reported as "(none)".
  const std::string_view list = call.args.rest(1);
  quorin::enable_channels(list);
  psx::config::note_runtime_debug_channels(list);
  call.reply(fmt::format("debug channels = {}", list.empty() ? "(none)" : list));
}

void cvars(const Call& call) {
  for (const std::string& line : psx::config::cvar_report_lines(psx::config::KnobLines::kAll)) call.reply(line);
}

void cvar(const Call& call) {
  const std::string_view name = call.args.word(1);
  // With no name, only the usage is given and nothing changes.
  if (name.empty()) return call.usage("cvar <CORVANE_NAME> <value> sets it for this run; `cvar <name>` clears it");
  const std::string_view value = call.args.rest(2);
  // An absent value means clear, so `cvar X` clears X for this run rather than setting it to an
  // empty value.
  if (value.empty()) {
    const bool cleared = psx::config::clear_runtime(name);
    const std::string reply = fmt::format("cvar {} cleared -> {}", name, cleared ? "ok" : "REJECTED");
    return cleared ? call.reply(reply) : call.refuse(reply);
  }
  const bool set = psx::config::set_runtime(name, value);
  const std::string reply = fmt::format("cvar {} = {} -> {}", name, value, set ? "ok" : "REJECTED");
  set ? call.reply(reply) : call.refuse(reply);
  // The name is compared case-insensitively, and the note is given even when the set was rejected.
  if (quorin::text::ascii_lower(name) == "corvane_render_path") {
    call.reply(fmt::format("NOTE: read at boot; `renderpath {}` switches the running renderer", value));
  }
}

void state(const Call& call) {
  const std::string_view action = call.args.word(1);
  // count() includes the verb, so fewer than 3 words means no name was given.
  if ((action != "save" && action != "load") || call.args.count() < 3) {
    return call.usage("usage: state save <name> | state load <name>");
  }
  std::string error;
  const std::optional<std::string> path =
      DebugCommands::scratchFile(DebugCommands::kStateFolder, call.args.word(2), error);
  // path is checked first, so a rejected name skips the save or load and error explains the
  // refusal; a load counts as done when it returns a value.
  const bool done = path && (action == "save" ? psx::state::saveToFile(call.core, *path, error)
                                              : psx::state::loadFromFile(call.core, *path, error).has_value());
  if (!done) return call.refuse(fmt::format("state {} REFUSED: {}", action, error));
  call.reply(fmt::format("state {} {}", action == "save" ? "saved" : "loaded", *path));
}

void session(const Call& call) {
  if (call.args.word(1) != "return") return call.usage("usage: session return");
  Game& game = call.core.requireGame();
  if (!game.returnAvailable) return call.refuse("session return REFUSED: this product has no title selector");
  // Only a flag is set; nothing leaves the session inside this verb.
  game.sessionRun().returnToSelector = true;
  call.reply("session return requested");
}

void menu(const Call& call) {
  const RmlOverlay& overlay = call.core.requireGame().menuOverlay();
  if (!overlay.initialised()) return call.refuse("menu: overlay NOT initialised");
  if (overlay.document() == nullptr) {
    return call.refuse("menu: overlay is up but has NO DOCUMENT (check CORVANE_ASSET_DIR)");
  }
  overlay.dumpMenu();
  // The answer says whether the menu was shown or hidden at the time of the dump.
  call.reply(fmt::format("menu dumped to the log ({})", overlay.visible() ? "shown" : "hidden"));
}

}  // namespace psx::debug::verbs
