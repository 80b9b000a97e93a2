#pragma once
#include "runtime/psx/debug/debug_commands.h"

// The verbs that drive the running title as a player would: console pad
// buttons on the virtual gamepad of either port, the live pad recording cut
// into a replay, and keys, text, mouse, touch and SDL gamepad events for the
// window. They parse their words and answer the text the pad or the host
// input's injector gives back.
namespace psx::debug::verbs {

using Call = DebugCommands::Call;

void press(const Call& call);
void release(const Call& call);
void hold(const Call& call);
void tap(const Call& call);
void padRecording(const Call& call);
void key(const Call& call);
void text(const Call& call);
void mouse(const Call& call);
void gamepad(const Call& call);
void touch(const Call& call);

}  // namespace psx::debug::verbs
