#pragma once
#include <string_view>

#include "quorin/cvar.h"

// Values the debug commands give a knob for this run only; never saved.
namespace psx::config {

bool set_runtime(std::string_view name, std::string_view value);
// False only when no knob has that name.
bool clear_runtime(std::string_view name);
// Shows the channels the debug command enabled in the knob report; the log
// module has already been told.
void note_runtime_debug_channels(std::string_view list);
// "default", "settings", "env", "runtime"; "?" otherwise.
const char* layer_name(quorin::cvar::Layer layer);

}  // namespace psx::config
