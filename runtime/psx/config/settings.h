#pragma once
#include <filesystem>
#include <optional>

// The settings file: CORVANE_SETTINGS, else "settings.ini" in the user-data
// directory of a windowed run, else none (a hidden run keeps its settings in
// memory).
namespace psx::config {

void load_settings();
// The file this run reads its settings from and saves them to; nothing for
// a run that keeps them in memory.
std::optional<std::filesystem::path> settings_path();
// "settings.ini" in the user-data directory of the running executable: the
// file a windowed run without CORVANE_SETTINGS uses. Nothing when the
// executable or its user-data directory is unknown.
std::optional<std::filesystem::path> windowed_settings_path();
// False when the run has no settings file or the file was not written.
bool save_settings();

}  // namespace psx::config
