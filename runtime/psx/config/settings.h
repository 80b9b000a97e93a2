#pragma once

// The settings file: CORVANE_SETTINGS, else "settings.ini" in the user-data
// directory of a windowed run, else none (a hidden run keeps its settings in
// memory).
namespace psx::config {

void load_settings();
// False when the run has no settings file or the file was not written.
bool save_settings();

}  // namespace psx::config
