/*
 * Builds the launch Config from the knobs and the environment, and sets default-layer values for
 * the window, full-screen mode and the asset directory.
 */
#include "runtime/psx/config/config.h"

#include <fmt/core.h>

#include "quorin/environment.h"
#include "runtime/psx/config/general_knobs.h"

namespace psx::config {

Config Config::fromEnvironment() {
  Config config;
  config.nopace = detail::g_nopace.get();
  config.repl = detail::g_repl.get();
  const std::filesystem::path root(quorin::config::text("APPDIR"));
  // Only a value with a root directory, such as "/opt/app", makes a package; an empty or relative
  // APPDIR leaves package empty.
  if (root.has_root_directory()) config.package = Package{root, root / "usr" / "share" / "corvane"};
  return config;
}

std::string Config::describe() const {
  return fmt::format("nopace={} repl={} package={}", nopace ? "on" : "off", repl ? "on" : "off",
                     package ? package->root.string() : std::string("none"));
}

bool displayAvailable() {
  return !quorin::config::text("DISPLAY").empty() || !quorin::config::text("WAYLAND_DISPLAY").empty();
}

// Written at the default layer, so any value set at another layer still wins.
void applyDisplayDefault() { detail::g_showWindow.set(displayAvailable(), quorin::cvar::Layer::kDefault); }

void applyPackagedDefaults(const std::filesystem::path& shareDir) {
  using quorin::cvar::Layer;
  detail::g_showWindow.set(true, Layer::kDefault);
  detail::g_fullscreen.set(true, Layer::kDefault);
  detail::g_assetDir.set(shareDir.string(), Layer::kDefault);
}

}  // namespace psx::config
