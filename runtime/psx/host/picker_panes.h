#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/render/pane.h"
#include "runtime/psx/render/render_state.h"

namespace psx::render {
class RenderDevice;
}

namespace psx::host {

class PanelLogo;
class PickerLayout;

// What one selector panel shows: the picture its title last presented (all
// zero when none), its logo, and words in place of the picture: its game's
// name and why it could not run, or only the name on a panel with neither
// picture nor logo (both borrowed, or null).
struct PanelSource {
  psx::render::PresentedPicture picture;
  PanelLogo* logo = nullptr;
  PanelLogo* notice = nullptr;
};

// A texture, a size and a built rectangle: a picture a pane can show.
bool drawsPicture(const psx::render::PresentedPicture& picture);

// Turns the layout and what each panel shows into the panes the selector's
// picture is drawn from: each panel's picture (or its words), and its logo,
// cut to its slanted edges, the unfocused ones darker and grey, then a gold divider along each
// seam so the dividers lie over the pictures.
class PickerPanes {
 public:
  // One source per panel, in panel order. Logo textures are made on the
  // device at first use.
  std::span<const psx::render::Pane> build(const PickerLayout& layout, std::span<const PanelSource> sources,
                                           std::int32_t focused, psx::render::RenderDevice& device);

  // The panes of the last build in drawing order.
  std::span<const psx::render::Pane> drawn() const { return drawn_; }
  std::span<const psx::render::Pane> panes() const { return panes_; }
  std::span<const psx::render::Pane> dividers() const { return dividers_; }

 private:
  std::vector<psx::render::Pane> panes_;
  std::vector<psx::render::Pane> dividers_;
  // The panes followed by the dividers: the drawing order.
  std::vector<psx::render::Pane> drawn_;
};

}  // namespace psx::host
