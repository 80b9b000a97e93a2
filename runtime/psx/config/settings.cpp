#include "runtime/psx/config/settings.h"

#include <filesystem>
#include <optional>

#include "quorin/log.h"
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
  if (!named.empty()) return SettingsFile{named, false};
  if (!show_window()) return std::nullopt;
  const std::optional<std::filesystem::path> executable = quorin::platform::executable_path();
  if (!executable) return std::nullopt;
  const std::optional<std::filesystem::path> directory =
      quorin::platform::user_data_directory(executable->stem().string());
  if (!directory) return std::nullopt;
  return SettingsFile{*directory / "settings.ini", true};
}

}  // namespace

void load_settings() {
  const std::optional<SettingsFile> file = settingsFile();
  if (!file) {
    quorin::info(kChannel, "settings: none; a hidden run without CORVANE_SETTINGS keeps its settings in memory");
    return;
  }
  quorin::info(kChannel, "settings: {}", file->path.string());
  quorin::platform::sweep_stale_temporaries(file->path, quorin::platform::kStaleTemporaryAge);
  quorin::cvar::load_file(file->path.string());
}

bool save_settings() {
  const std::optional<SettingsFile> file = settingsFile();
  if (!file) {
    quorin::info(kChannel, "settings not saved: this run has no settings file");
    return false;
  }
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
  detail::g_fullscreen.clear(Layer::kEnvironment);
  detail::g_fullscreen.set(on, Layer::kFile);
  return save_settings();
}

}  // namespace psx::config
