/*
 * Finds, loads and saves the settings file. settingsFile picks the path: the g_settings knob when
 * it is set, else settings.ini in the user-data directory for a windowed run, else none.
 * load_settings, save_settings and setFullscreen all ask it, so they agree on the file. Loading
 * can run more than once and reports each path, the lack of a file and each unknown name only the
 * first time. Saving creates the directory only for the derived user-data path.
 */
#include "runtime/psx/config/settings.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "quorin/cvar.h"
#include "quorin/log.h"
#include "quorin/text.h"
#include "quorin/user_data.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/config/general_knobs.h"
#include "runtime/psx/config/host_knobs.h"

namespace psx::config {
namespace {

constexpr std::string_view kChannel = "cfg";

struct SettingsFile {
  std::filesystem::path path;
  bool inUserData = false;  // the directory is ours to create
};

std::optional<SettingsFile> settingsFile() {
  const std::string& named = detail::g_settings.get();
  // A named file wins even for a hidden run, and its path is used as given.
  if (!named.empty()) return SettingsFile{named, false};
  // A hidden run with no named file has no file, so it neither reads nor writes one.
  if (!show_window()) return std::nullopt;
  const std::optional<std::filesystem::path> path = windowed_settings_path();
  if (!path) return std::nullopt;
  return SettingsFile{*path, true};
}

}  // namespace

std::optional<std::filesystem::path> windowed_settings_path() {
  const std::optional<std::filesystem::path> executable = quorin::platform::executable_path();
  if (!executable) return std::nullopt;
  const std::optional<std::filesystem::path> directory =
      quorin::platform::user_data_directory(executable->stem().string());
  if (!directory) return std::nullopt;
  return *directory / "settings.ini";
}

std::optional<std::filesystem::path> settings_path() {
  const std::optional<SettingsFile> file = settingsFile();
  if (!file) return std::nullopt;
  return file->path;
}

void load_settings() {
  // The host loads the file before its knob report and each run loads it
  // again: a path, the lack of one and each unknown name are told once.
  static bool toldNoFile = false;
  // These sets live across calls and hold what has been reported already, so a path or unknown
  // name seen in an earlier load is not logged again.
  static std::set<std::string> toldPaths;
  static std::set<std::string> toldUnknown;
  const std::optional<SettingsFile> file = settingsFile();
  if (!file) {
    // std::exchange answers the old flag and sets it, so only the first call without a file logs.
    if (!std::exchange(toldNoFile, true)) {
      quorin::info(kChannel, "settings: none; a hidden run without CORVANE_SETTINGS keeps its settings in memory");
    }
    return;
  }
  const std::string path = file->path.string();
  if (toldPaths.insert(path).second) quorin::info(kChannel, "settings: {}", path);
  quorin::platform::sweep_stale_temporaries(file->path, quorin::platform::kStaleTemporaryAge);
  quorin::cvar::load_file(path);
  std::vector<std::string> names;
  // Only knobs the file may hold are offered for the "did you mean" hint, because a run-only name
  // is never read from the file.
  quorin::cvar::enumerate([&](const quorin::cvar::VarBase& knob) {
    if (!knob.run_only()) names.push_back(knob.name());
  });
  std::sort(names.begin(), names.end());
  for (const std::string& name : quorin::cvar::unclaimed_file_names()) {
    // An unknown name reported in an earlier load is skipped here, though the file still holds it.
    if (!toldUnknown.insert(name).second) continue;
    const std::optional<std::string_view> meant = quorin::text::nearest_name(name, names);
    quorin::warn(kChannel, "{}: unknown setting '{}' is ignored (kept in the file){}", path, name,
                 meant ? fmt::format("; did you mean '{}'?", *meant) : std::string());
  }
}

bool save_settings() {
  const std::optional<SettingsFile> file = settingsFile();
  if (!file) {
    quorin::info(kChannel, "settings not saved: this run has no settings file");
    return false;
  }
  // Only the derived user-data path gets its directory made. A path from g_settings is written as
  // given.
  if (file->inUserData) {
    std::string error;
    const std::filesystem::path directory = file->path.parent_path();
    if (!quorin::platform::ensure_user_data_directory(directory, error)) {
      quorin::error(kChannel, "could not make the settings directory {}: {}", directory.string(), error);
      return false;
    }
  }
  std::string error;
  if (!quorin::cvar::save_file(file->path.string(), error)) {
    quorin::error(kChannel, "could not write settings file {}: {}", file->path.string(), error);
    return false;
  }
  return true;
}

bool setFullscreen(bool on) {
  using quorin::cvar::Layer;
  // The environment layer is cleared first so the value set in the file layer takes effect. The
  // result is the save's: a run without a file keeps the new value in memory but answers false.
  detail::g_fullscreen.clear(Layer::kEnvironment);
  detail::g_fullscreen.set(on, Layer::kFile);
  return save_settings();
}

}  // namespace psx::config
