#pragma once
#include <string>

namespace psx::render {
class RenderDevice;
}

// The menu GPU tests' shared state: a virtual display, user data, settings
// file and asset directory of their own (menu.rml and menu.rcss of the
// source tree, no Fira Sans, so the menu draws in DejaVu Sans on every
// machine) and one render device with a 640x480 hidden window.
namespace menu_test {

psx::render::RenderDevice& sharedDevice();
const std::string& settingsPath();

}  // namespace menu_test
