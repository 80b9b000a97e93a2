#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/host/logo_image.h"
#include "runtime/psx/present/pixel_size.h"

namespace psx::host {

// A rectangle in surface pixels.
struct PanelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PanelRect&) const = default;
};

// One selector panel on the surface: its column between its boundaries, the
// slanted edge lines that cut it into a parallelogram (x at the top and the
// bottom of the surface), and the rectangle covering it edges and all.
struct PanelLayout {
  std::int32_t slotX = 0;
  std::int32_t slotY = 0;
  std::int32_t slotWidth = 0;
  std::int32_t slotHeight = 0;
  std::int32_t leftTop = 0;
  std::int32_t rightTop = 0;
  std::int32_t leftBottom = 0;
  std::int32_t rightBottom = 0;
  std::int32_t imageX = 0;
  std::int32_t imageY = 0;
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
  std::int32_t seam = 0;

  bool operator==(const PanelLayout&) const = default;

  // Where the logo goes, centred between the edges at a fifth of the height.
  // The scale is the one at which `largest` fits, so that every panel's
  // logo follows the same rule.
  PanelRect logoRect(LogoSize logo, LogoSize largest) const;
  // Where a panel's words go: the band below the logo's, between the edges
  // over all its rows, with a margin inside them. Empty on an empty panel.
  PanelRect noticeRect() const;
};

// Divides the surface's width among the panels: the focused one takes a
// fixed share, the others split the rest, and the widths ease towards a new
// focus a fraction of the remaining distance per frame.
class PickerLayout {
 public:
  static constexpr std::int32_t kMaxPanels = 8;

  struct Motion {
    float share = 0.6f;
    float slant = 0.1f;
    float response = 0.25f;
  };

  PickerLayout(std::int32_t panels, Motion motion);

  void setSelection(std::int32_t panel);
  void retarget(std::int32_t panel) { setSelection(panel); }
  void setSurface(std::int32_t width, std::int32_t height);
  // True when any width moved.
  bool advance();

  std::int32_t panels() const { return panels_; }
  std::int32_t surfaceWidth() const { return width_; }
  std::int32_t surfaceHeight() const { return height_; }
  std::span<const float> currentShares() const { return current_; }
  std::span<const float> targetShares() const { return target_; }
  // At the current shares.
  PanelLayout panel(std::int32_t panel) const;
  // The panel's image size once the widths have settled.
  psx::present::PixelSize imageSize(std::int32_t panel) const;
  // The current width of a panel's column, 0 for one that does not exist.
  std::int32_t panelWidth(std::int32_t panel) const;
  // All zeros outside the panels or on an empty surface.
  PanelLayout layoutAt(std::int32_t panel, std::span<const float> shares) const;

 private:
  std::vector<float> sharesFocusing(std::int32_t panel) const;

  std::int32_t panels_ = 0;
  float share_ = 0.0f;
  float slant_ = 0.0f;
  float response_ = 0.0f;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::vector<float> current_;
  std::vector<float> target_;
};

}  // namespace psx::host
