#pragma once
#include "runtime/psx/debug/debug_commands.h"

// The verbs that capture sound: a WAV of the SPU's output, the SPU core's
// state section with the last field's mix, and one CD-XA channel read off
// the disc into a WAV.
namespace psx::debug::verbs {

using Call = DebugCommands::Call;

void spuWav(const Call& call);
void spuState(const Call& call);
void xaDump(const Call& call);

}  // namespace psx::debug::verbs
