/*
 * Builds the list of panes the selector draws from the layout and what each panel shows. For each
 * panel it adds its last picture centred in the image rectangle unless words replace it, its logo
 * at the layout's logo rectangle, and its words in the notice band, all carrying the panel's edges
 * and a focus tint. A divider follows along each interior right edge. The vectors are cleared and
 * refilled on each build, so they always describe the last build only.
 */
#include "runtime/psx/host/picker_panes.h"

#include <algorithm>

#include "quorin/log.h"
#include "runtime/psx/host/panel_logo.h"
#include "runtime/psx/host/picker_layout.h"

namespace psx::host {

namespace {

constexpr std::array<float, 4> kFocusedTint{1.0f, 1.0f, 1.0f, 0.0f};
constexpr std::array<float, 4> kRestingTint{0.78f, 0.78f, 0.78f, 1.0f};
constexpr std::array<float, 4> kDividerTint{0.76f, 0.64f, 0.18f, 0.0f};
// Of the surface height.
constexpr float kDividerThickness = 0.005f;

// A logo counts only when it exists and has non-zero width and height; this guards both the
// reference-size scan and drawing.
bool hasSides(const PanelLogo* logo) { return logo != nullptr && logo->size().width > 0 && logo->size().height > 0; }

// The four edge x positions each pane carries as its seam, in left-top, left-bottom, right-top,
// right-bottom order.
std::array<float, 4> cutBy(const PanelLayout& p) {
  return {static_cast<float>(p.leftTop), static_cast<float>(p.leftBottom), static_cast<float>(p.rightTop),
          static_cast<float>(p.rightBottom)};
}

}  // namespace

bool drawsPicture(const psx::render::PresentedPicture& picture) {
  return picture.texture != nullptr && picture.size.width > 0 && picture.size.height > 0 && picture.rect.width > 0 &&
         picture.rect.height > 0;
}

std::span<const psx::render::Pane> PickerPanes::build(const PickerLayout& layout, std::span<const PanelSource> sources,
                                                      std::int32_t focused, psx::render::RenderDevice& device) {
  static quorin::Channel log{"picker"};
  panes_.clear();
  dividers_.clear();
  drawn_.clear();
  if (sources.empty()) return drawn_;
  const std::int32_t height = layout.panel(0).slotHeight;
  // Dividers take half a percent of the height, truncated, with anything under 2 becoming 1: a
  // 300-row surface gets 1 pixel, a 480-row one 2.
  auto thickness = static_cast<std::int32_t>(kDividerThickness * static_cast<float>(height));
  if (thickness < 2) thickness = 1;
  const float half = static_cast<float>(thickness) / 2.0f;
  // The largest width and the largest height over all logos, possibly from different logos, form
  // the reference every panel's logo is scaled by.
  LogoSize largest;
  for (const PanelSource& source : sources) {
    if (!hasSides(source.logo)) continue;
    largest.width = std::max(largest.width, source.logo->size().width);
    largest.height = std::max(largest.height, source.logo->size().height);
  }
  const auto count = static_cast<std::int32_t>(sources.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const PanelSource& source = sources[static_cast<std::size_t>(i)];
    const PanelLayout p = layout.panel(i);
    const std::array<float, 4> tint = i == focused ? kFocusedTint : kRestingTint;
    const std::array<float, 4> seam = cutBy(p);
    const auto add = [&](SDL_GPUTexture* texture, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
      panes_.push_back({.texture = texture,
                        .x = static_cast<float>(x),
                        .y = static_cast<float>(y),
                        .width = static_cast<float>(w),
                        .height = static_cast<float>(h),
                        .seam = seam,
                        .tint = tint});
    };
    // A game that could not run is not shown as if it were paused in its last picture.
    if (source.notice == nullptr && drawsPicture(source.picture)) {
      // The picture is centred at its own size, not stretched, so one larger than the image
      // rectangle overhangs it.
      const psx::present::PixelSize size = source.picture.size;
      add(source.picture.texture, p.imageX + (p.imageWidth - size.width) / 2,
          p.imageY + (p.imageHeight - size.height) / 2, size.width, size.height);
    }
    if (hasSides(source.logo)) {
      const PanelRect rect = p.logoRect(source.logo->size(), largest);
      add(source.logo->texture(device), rect.x, rect.y, rect.width, rect.height);
    }
    // Words are centred at their own size in the notice band.
    if (hasSides(source.notice)) {
      const PanelRect band = p.noticeRect();
      const LogoSize size = source.notice->size();
      add(source.notice->texture(device), band.x + (band.width - size.width) / 2,
          band.y + (band.height - size.height) / 2, size.width, size.height);
    }
    if (log.enabled()) {
      quorin::debug(log, "panel {} picture {}x{} logo {} cover {}x{} at {},{}", i, source.picture.size.width,
                    source.picture.size.height, source.logo != nullptr ? "yes" : "no", p.imageWidth, p.imageHeight,
                    p.imageX, p.imageY);
    }
    // The last panel ends at the surface side, so it gets no divider.
    if (i == count - 1) continue;
    const auto top = static_cast<float>(p.rightTop);
    const auto bottom = static_cast<float>(p.rightBottom);
    // The divider's rectangle spans both ends of the slanted edge plus half the thickness on each
    // side; its seam cuts it to a strip of that thickness centred on the edge.
    const float x = std::min(top, bottom) - half;
    dividers_.push_back({.white = true,
                         .x = x,
                         .y = 0.0f,
                         .width = std::max(top, bottom) + half - x,
                         .height = static_cast<float>(height),
                         .seam = {top - half, bottom - half, top + half, bottom + half},
                         .tint = kDividerTint});
  }
  // Panes come before dividers, so the dividers are drawn over pictures, logos and words.
  drawn_.reserve(panes_.size() + dividers_.size());
  drawn_.insert(drawn_.end(), panes_.begin(), panes_.end());
  drawn_.insert(drawn_.end(), dividers_.begin(), dividers_.end());
  return drawn_;
}

}  // namespace psx::host
