#pragma once
#include "runtime/psx/debug/debug_commands.h"

// The verbs that change how the run is logged and configured, save and
// load the whole machine, and leave the session for the title selector.
namespace psx::debug::verbs {

using Call = DebugCommands::Call;

void debugChannels(const Call& call);
void cvars(const Call& call);
void cvar(const Call& call);
void state(const Call& call);
void session(const Call& call);

}  // namespace psx::debug::verbs
