#pragma once

namespace psx::render {
class RenderDevice;
}

namespace psx::ui {

// The process's one instance of the menu engine, made by the render device
// at the end of its bring-up and destroyed first when the device goes.
// Stand-in until the menus land: it starts no engine and loads no font, so
// overlays find it uninitialised and stay down.
class RmlUiLibrary {
 public:
  static constexpr int kFontCount = 4;

  explicit RmlUiLibrary(psx::render::RenderDevice&) {}
  RmlUiLibrary(const RmlUiLibrary&) = delete;
  RmlUiLibrary& operator=(const RmlUiLibrary&) = delete;

  bool initialised() const { return false; }
  int fontsLoaded() const { return 0; }
};

}  // namespace psx::ui
