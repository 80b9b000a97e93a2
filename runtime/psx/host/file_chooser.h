#pragma once
#include <string>

namespace psx::host {

// What decides whether SDL's open-file dialog can open on Linux, as the
// environment names it. SDL asks a desktop portal's file chooser over the
// session bus first, then runs zenity; its hint may allow only one of them.
struct ChooserPlaces {
  std::string driver;      // SDL_FILE_DIALOG_DRIVER: "portal", "zenity", or empty for either
  std::string searchPath;  // PATH
  std::string dataDirs;    // XDG_DATA_DIRS, where the portal and its backends are installed
  std::string sessionBus;  // DBUS_SESSION_BUS_ADDRESS
  std::string runtimeDir;  // XDG_RUNTIME_DIR, whose "bus" is the session bus when no address is set

  // This process's environment and SDL's hint.
  static ChooserPlaces here();
};

// Whether a chooser can open, judged before one is offered: zenity on the
// search path, or a session bus and an installed portal with a backend that
// offers a file chooser. Nothing is started or asked over the bus; a chooser
// that fails all the same is caught when it answers.
bool fileChooserCanOpen(const ChooserPlaces& places);

}  // namespace psx::host
