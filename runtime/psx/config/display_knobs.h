#pragma once
#include "runtime/psx/present/render_path.h"

// The window and the render path.
namespace psx::config {

// A text that names no path warns at every call and gives the fallback.
psx::present::RenderPath render_path(psx::present::RenderPath fallback);
bool bug_report_clip();
bool fullscreen();
// The player's choice: it outranks the environment for the rest of the run
// and goes to the settings file. The value holds even when the save fails.
bool setFullscreen(bool on);

}  // namespace psx::config
