#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace psx::config {

// A packaged run: the program lies inside an application directory.
struct Package {
  std::filesystem::path root;      // APPDIR
  std::filesystem::path shareDir;  // root/usr/share/corvane
};

// The launch configuration, read once when the product host is built; later
// run-time overrides do not reach a copy.
struct Config {
  bool nopace = false;
  bool repl = false;
  std::optional<Package> package;

  static Config fromEnvironment();
  // "nopace=off repl=off package=none"
  std::string describe() const;
};

// A desktop to draw on: DISPLAY or WAYLAND_DISPLAY is set.
bool displayAvailable();
// A run on a desktop shows its window by default; CORVANE_SHOW_WINDOW still
// decides either way.
void applyDisplayDefault();

// A packaged run shows a full-screen window and finds its assets in the
// package; only the defaults change, so every other layer still wins.
void applyPackagedDefaults(const std::filesystem::path& shareDir);

}  // namespace psx::config
