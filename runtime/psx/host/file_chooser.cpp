/*
 * Decides from environment values alone whether SDL's open-file dialog can show.
 * fileChooserCanOpen tries the desktop portal first and zenity second, each only when the driver
 * hint is empty or names it. The portal counts when a session bus is named or its socket exists,
 * and the data directories hold both the portal's service file and a .portal backend whose head
 * names the file-chooser interface. Zenity counts when an executable regular file of that name
 * lies in a PATH directory. Nothing is started, and filesystem errors count as absence.
 */
#include "runtime/psx/host/file_chooser.h"

#include <SDL3/SDL_hints.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quorin/regular_file.h"
#include "runtime/psx/config/number_text.h"

namespace psx::host {
namespace {

namespace fs = std::filesystem;

// Where XDG_DATA_DIRS points when it is not set.
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";
// The portal's own service, which the session bus starts on demand.
constexpr std::string_view kPortalService = "dbus-1/services/org.freedesktop.portal.Desktop.service";
// Looked up under each data directory, as kPortalService is.
constexpr std::string_view kPortalBackends = "xdg-desktop-portal/portals";
constexpr std::string_view kFileChooserInterface = "org.freedesktop.impl.portal.FileChooser";
// A backend's description is a few lines; a folder of many is not read through.
constexpr std::size_t kMaxBackends = 64;
// Only this many leading bytes of a backend are read, so an interface named past them is missed.
constexpr std::size_t kBackendBytes = 4096;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give "".
  return value != nullptr ? value : "";
}

bool executable(const fs::path& path) {
  std::error_code ec;
  // The error-code overload makes a missing path false rather than a thrown error, and access
  // checks execute permission for this process.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool zenityOnPath(std::string_view searchPath) {
  for (const std::string_view directory : psx::config::splitList(searchPath, ":")) {
    if (executable(fs::path(directory) / "zenity")) return true;
  }
  return false;
}

bool offersFileChooser(const fs::path& backend) {
  // The folder comes from the environment: whatever is in it is not waited on.
  quorin::platform::FileFailure failure;
  const std::optional<std::string> text = quorin::platform::read_regular_head(backend, kBackendBytes, failure);
  return text && text->find(kFileChooserInterface) != std::string::npos;
}

bool portalOffersChooser(const ChooserPlaces& places) {
  std::error_code ec;
  // An explicit bus address is taken on trust; without one, the runtime directory's "bus" entry
  // must exist.
  const bool bus = !places.sessionBus.empty() ||
                   (!places.runtimeDir.empty() && fs::exists(fs::path(places.runtimeDir) / "bus", ec));
  if (!bus) return false;
  const std::string_view dataDirs = places.dataDirs.empty() ? kDefaultDataDirs : std::string_view(places.dataDirs);
  bool service = false;
  bool backend = false;
  // The service file and the backend may come from different data directories, and every directory
  // is still walked for the service once a backend is found.
  for (const std::string_view directory : psx::config::splitList(dataDirs, ":")) {
    const fs::path root(directory);
    service = service || fs::is_regular_file(root / kPortalService, ec);
    std::size_t seen = 0;
    // The count covers every entry, not only .portal files, and a directory error ends that
    // directory's walk.
    for (fs::directory_iterator it(root / kPortalBackends, ec), end;
         !backend && !ec && it != end && seen < kMaxBackends; it.increment(ec), ++seen) {
      // Plain assignment is enough because the loop stops as soon as backend is true.
      backend = it->path().extension() == ".portal" && offersFileChooser(it->path());
    }
  }
  return service && backend;
}

}  // namespace

ChooserPlaces ChooserPlaces::here() {
  const char* driver = SDL_GetHint(SDL_HINT_FILE_DIALOG_DRIVER);
  return {driver != nullptr ? driver : "", variable("PATH"), variable("XDG_DATA_DIRS"),
          variable("DBUS_SESSION_BUS_ADDRESS"), variable("XDG_RUNTIME_DIR")};
}

bool fileChooserCanOpen(const ChooserPlaces& places) {
  // An empty hint allows both choosers.
  const bool any = places.driver.empty();
  if ((any || places.driver == "portal") && portalOffersChooser(places)) return true;
  // A driver name other than "portal" or "zenity" matches neither, giving false.
  return (any || places.driver == "zenity") && zenityOnPath(places.searchPath);
}

}  // namespace psx::host
