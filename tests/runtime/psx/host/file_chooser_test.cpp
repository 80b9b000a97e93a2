/*
 * Tests fileChooserCanOpen, which decides from a ChooserPlaces whether an open-file dialog can
 * open. Going by the cases, it opens through an executable zenity found on the search path. It
 * also opens through a desktop portal when the portal's service file and a backend listing the
 * FileChooser interface share a data folder and a session bus is reachable. That bus is found
 * either by its address or in the runtime folder. Desktop lays out one temporary tree holding
 * every variant. Each Case picks folders from it and states the expected answer, including when
 * SDL is told which driver to use.
 */
#include "runtime/psx/host/file_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using psx::host::ChooserPlaces;
using test_support::TempDir;
using test_support::writeText;

// Folders laid out as a desktop installs them.
struct Desktop {
  TempDir dir;

  Desktop() {
    for (const char* folder : {"bin", "noexec", "plain/zenity", "portal/dbus-1/services",
                               "portal/xdg-desktop-portal/portals", "other/dbus-1/services",
                               "other/xdg-desktop-portal/portals", "backend/xdg-desktop-portal/portals", "run",
                               "runbus"}) {
      // plain gets a folder named zenity and no portal files, so it serves both as the data folder
      // without a portal and as a path whose zenity is not a file.
      std::filesystem::create_directories(dir.file(folder));
    }
    writeText(dir.file("bin/zenity"), "#!/bin/sh\n");
    // 0755 makes this zenity runnable; the copy in noexec gets 0644, so it is found but cannot be
    // run.
    std::filesystem::permissions(dir.file("bin/zenity"), std::filesystem::perms(0755));
    writeText(dir.file("noexec/zenity"), "#!/bin/sh\n");
    std::filesystem::permissions(dir.file("noexec/zenity"), std::filesystem::perms(0644));
    writeText(dir.file("portal/dbus-1/services/org.freedesktop.portal.Desktop.service"), "[D-BUS Service]\n");
    // Only this portal lists FileChooser; wlr.portal below offers Screenshot only, and backend has
    // the gtk.portal without the Desktop service file.
    writeText(dir.file("portal/xdg-desktop-portal/portals/gtk.portal"),
              "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gtk\n"
              "Interfaces=org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.AppChooser;\n");
    // A portal whose only backend chooses no files.
    writeText(dir.file("other/dbus-1/services/org.freedesktop.portal.Desktop.service"), "[D-BUS Service]\n");
    writeText(dir.file("other/xdg-desktop-portal/portals/wlr.portal"),
              "[portal]\nInterfaces=org.freedesktop.impl.portal.Screenshot;\n");
    // A backend that chooses files, without the portal that would ask it.
    writeText(dir.file("backend/xdg-desktop-portal/portals/gtk.portal"),
              "Interfaces=org.freedesktop.impl.portal.FileChooser;\n");
    // An empty file named bus makes runbus a runtime folder holding a session bus; run has none.
    writeText(dir.file("runbus/bus"), "");
  }
};

TEST(FileChooser, CanOpenWithZenityOrAPortalsFileChooser) {
  const Desktop desktop;
  const auto at = [&](const char* name) { return desktop.dir.file(name); };
  struct Case {
    const char* name;
    ChooserPlaces places;
    bool opens;
  };
  const std::string bin = at("bin");
  const std::string noPortal = at("plain");
  // The fields, in the order the cases fill them, are SDL's dialog driver, the executable search
  // path, the colon-separated data folders, the session bus address and the runtime folder.
  const Case cases[] = {
      {"zenity on the path", {"", "/nowhere:" + bin, noPortal, "", ""}, true},
      {"nothing", {"", "/nowhere", noPortal, "unix:path=/bus", ""}, false},
      {"a folder named zenity", {"", noPortal, noPortal, "", ""}, false},
      {"a zenity that may not be run", {"", at("noexec"), noPortal, "", ""}, false},
      {"SDL told to use zenity", {"zenity", bin, at("portal"), "unix:path=/bus", ""}, true},
      {"SDL told to use the portal, which is missing", {"portal", bin, noPortal, "unix:path=/bus", ""}, false},
      {"SDL told to use a driver it does not have", {"kdialog", bin, at("portal"), "unix:path=/bus", ""}, false},
      {"a portal with a file chooser", {"", "", noPortal + ":" + at("portal"), "unix:path=/bus", ""}, true},
      {"SDL told to use it", {"portal", "", at("portal"), "unix:path=/bus", ""}, true},
      {"SDL told to use zenity instead", {"zenity", "", at("portal"), "unix:path=/bus", ""}, false},
      {"its bus in the runtime folder", {"", "", at("portal"), "", at("runbus")}, true},
      {"no session bus", {"", "", at("portal"), "", at("run")}, false},
      {"a portal that chooses no files", {"", "", at("other"), "unix:path=/bus", ""}, false},
      {"a backend without its portal", {"", "", at("backend"), "unix:path=/bus", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psx::host::fileChooserCanOpen(c.places), c.opens);
  }
}

}  // namespace
