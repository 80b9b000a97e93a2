/*
 * Computes where selector panels sit on the surface, and where a panel's logo and words go inside
 * its slanted edges. PickerLayout keeps a current and a target width share per panel. setSelection
 * changes the target, advance eases current towards it once per call, and layoutAt turns a share
 * vector into pixel columns and edge lines. PanelLayout's logoRect and noticeRect then fit content
 * between those edges, treating each edge as a straight line from its top x to its bottom x.
 */
#include "runtime/psx/host/picker_layout.h"

#include <algorithm>
#include <cmath>

namespace psx::host {

namespace {

// A move smaller than this snaps, so the motion ends.
constexpr float kSnap = 0.0005f;
// The logo's vertical centre, as a fraction of the panel's height.
constexpr float kLogoCentre = 0.2f;
// Halvings of the fractional scale search in logoRect; 24 rounds narrow a scale in [0, 1] to about
// one part in 16 million.
constexpr int kBisectRounds = 24;
// The words' band, as fractions of the panel's height: below the lowest a
// fitting logo reaches (twice its centre).
constexpr float kNoticeTop = 0.45f;
constexpr float kNoticeBottom = 0.85f;
// Between the words and the edges, as a fraction of the panel's height.
constexpr float kNoticeMargin = 0.03f;

// A horizontal run between the two edges: where it starts and how wide it is.
struct EdgeSpan {
  float left = 0.0f;
  float free = 0.0f;
};

}  // namespace

PanelRect PanelLayout::logoRect(LogoSize logo, LogoSize largest) const {
  const PanelRect empty{imageX, imageY, 0, 0};
  // Any zero-sized logo, reference or image yields an empty rectangle at the image corner.
  if (logo.width < 1 || logo.height < 1 || largest.width < 1 || largest.height < 1 || imageHeight <= 0) return empty;
  const auto height = static_cast<float>(imageHeight);
  // Linear interpolation of an edge's x at a row: with top 100, bottom 200 and a 400-row image,
  // row 100 gives 125.
  const auto edgeAt = [&](float top, float bottom, float row) { return top + (bottom - top) * row / height; };
  // Both edges are straight, so the narrowest rows are the first and the last.
  const auto between = [&](float top, float rows) {
    const float bottom = top + rows;
    const float left = std::max(edgeAt(static_cast<float>(leftTop), static_cast<float>(leftBottom), top),
                                edgeAt(static_cast<float>(leftTop), static_cast<float>(leftBottom), bottom));
    const float right = std::min(edgeAt(static_cast<float>(rightTop), static_cast<float>(rightBottom), top),
                                 edgeAt(static_cast<float>(rightTop), static_cast<float>(rightBottom), bottom));
    return EdgeSpan{left, right - left};
  };
  // The logo is centred on kLogoCentre of the height, so its top sits half its height above that
  // line.
  const auto topAt = [&](float rows) { return kLogoCentre * height - rows / 2.0f; };
  const auto fits = [&](LogoSize size, float scale) {
    const float h = static_cast<float>(size.height) * scale;
    const float y = topAt(h);
    // A scale fits when the scaled logo starts at or below the image's top row and is no wider
    // than the free run over all its rows.
    return y >= 0.0f && static_cast<float>(size.width) * scale <= between(y, h).free;
  };
  float scale = 0.0f;
  // Whole scales are tried first, from the largest the image width allows down to 1, so roomy
  // panels scale the reference logo by an integer.
  for (std::int32_t whole = imageWidth / largest.width; whole >= 1; --whole) {
    if (fits(largest, static_cast<float>(whole))) {
      scale = static_cast<float>(whole);
      break;
    }
  }
  // When even scale 1 does not fit, bisection below 1 finds the largest fitting fraction; low only
  // moves to scales that fit, so the result fits or is 0.
  if (scale == 0.0f) {
    float low = 0.0f;
    float high = 1.0f;
    for (int round = 0; round < kBisectRounds; ++round) {
      const float middle = (low + high) / 2.0f;
      if (fits(largest, middle)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    scale = low;
  }
  // Every logo uses the scale found for the reference size, so logos keep their relative sizes
  // across panels; only the reference was tested.
  const float h = static_cast<float>(logo.height) * scale;
  const float w = static_cast<float>(logo.width) * scale;
  const float y = topAt(h);
  const EdgeSpan span = between(y, h);
  // Centres the logo in the free run at its rows; rounding x up keeps the left side inside the
  // run.
  return {static_cast<std::int32_t>(std::ceil(span.left + (span.free - w) / 2.0f)),
          static_cast<std::int32_t>(std::lround(y)), static_cast<std::int32_t>(std::lround(w)),
          static_cast<std::int32_t>(std::lround(h))};
}

PanelRect PanelLayout::noticeRect() const {
  const PanelRect empty{imageX, imageY, 0, 0};
  if (imageWidth <= 0 || imageHeight <= 0) return empty;
  const auto height = static_cast<float>(imageHeight);
  const float top = kNoticeTop * height;
  const float bottom = kNoticeBottom * height;
  const auto edgeAt = [&](std::int32_t atTop, std::int32_t atBottom, float row) {
    return static_cast<float>(atTop) + static_cast<float>(atBottom - atTop) * row / height;
  };
  // Both edges are straight, so the narrowest rows are the band's first and last.
  const float left = std::max(edgeAt(leftTop, leftBottom, top), edgeAt(leftTop, leftBottom, bottom));
  const float right = std::min(edgeAt(rightTop, rightBottom, top), edgeAt(rightTop, rightBottom, bottom));
  // The margin scales with height: a 480-row image gets 14 pixels (0.03 × 480 = 14.4, rounded).
  const auto margin = static_cast<std::int32_t>(std::lround(kNoticeMargin * height));
  // Both sides round inward before the margin, so the words stay between the edges.
  const auto x = static_cast<std::int32_t>(std::ceil(left)) + margin;
  const auto width = static_cast<std::int32_t>(std::floor(right)) - margin - x;
  // A panel too narrow for the margins shows no words.
  if (width <= 0) return empty;
  const auto y = static_cast<std::int32_t>(std::lround(top));
  return {x, imageY + y, width, static_cast<std::int32_t>(std::lround(bottom)) - y};
}

// The focused share is clamped to [0, 1] and the response to [0.01, 1], so each advance closes at
// least 1% of a gap; both share vectors start focused on panel 0.
PickerLayout::PickerLayout(std::int32_t panels, Motion motion)
    : panels_(std::clamp(panels, 0, kMaxPanels)),
      share_(std::clamp(motion.share, 0.0f, 1.0f)),
      slant_(motion.slant),
      response_(std::clamp(motion.response, 0.01f, 1.0f)),
      current_(sharesFocusing(0)),
      target_(current_) {}

std::vector<float> PickerLayout::sharesFocusing(std::int32_t panel) const {
  if (panels_ == 0) return {};
  if (panels_ == 1) return {1.0f};
  // The unfocused panels split the rest evenly: with four panels and a share of 0.6, each other
  // panel gets 0.4 / 3 ≈ 0.133.
  std::vector<float> shares(static_cast<std::size_t>(panels_), (1.0f - share_) / static_cast<float>(panels_ - 1));
  // An out-of-range focus is clamped to the nearest end panel.
  shares[static_cast<std::size_t>(std::clamp(panel, 0, panels_ - 1))] = share_;
  return shares;
}

void PickerLayout::setSelection(std::int32_t panel) { target_ = sharesFocusing(panel); }

void PickerLayout::setSurface(std::int32_t width, std::int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
}

bool PickerLayout::advance() {
  bool moved = false;
  for (std::size_t i = 0; i < current_.size(); ++i) {
    const float gap = target_[i] - current_[i];
    // Gaps within kSnap jump to the target without counting as movement, so advance eventually
    // returns false and the motion stops.
    if (std::fabs(gap) <= kSnap) {
      current_[i] = target_[i];
    } else {
      current_[i] += gap * response_;
      moved = true;
    }
  }
  return moved;
}

PanelLayout PickerLayout::panel(std::int32_t panel) const { return layoutAt(panel, current_); }

psx::present::PixelSize PickerLayout::imageSize(std::int32_t panel) const {
  // Uses the target shares, so the size is the one the panel will have after easing, not during
  // it.
  const PanelLayout settled = layoutAt(panel, target_);
  return {settled.imageWidth, settled.imageHeight};
}

std::int32_t PickerLayout::panelWidth(std::int32_t panel) const { return layoutAt(panel, current_).slotWidth; }

PanelLayout PickerLayout::layoutAt(std::int32_t panel, std::span<const float> shares) const {
  PanelLayout p;
  if (panel < 0 || panel >= panels_ || width_ <= 0 || height_ <= 0 ||
      shares.size() < static_cast<std::size_t>(panels_)) {
    return p;
  }
  const auto w = static_cast<float>(width_);
  float sum = 0.0f;
  for (std::int32_t i = 0; i < panel; ++i) sum += shares[static_cast<std::size_t>(i)];
  const float share = shares[static_cast<std::size_t>(panel)];
  const bool first = panel == 0;
  const bool last = panel == panels_ - 1;
  // A panel's left boundary is the rounded sum of the shares before it, computed in the same order
  // as its left neighbour's right boundary, so adjacent columns meet without a gap.
  const auto left = static_cast<std::int32_t>(std::lroundf(w * sum));
  // The last panel's right boundary is pinned to the surface width, so rounding cannot leave
  // columns uncovered.
  const std::int32_t right = last ? width_ : static_cast<std::int32_t>(std::lroundf(w * (sum + share)));
  p.slotX = left;
  p.slotWidth = std::max(0, right - left);
  p.slotHeight = height_;
  // The seam is how far each edge drifts from top to bottom: slant 0.1 on a 1280-wide surface
  // gives 128 pixels.
  p.seam = static_cast<std::int32_t>(std::lroundf(w * slant_));
  // Interior edges shift left by half the seam so they cross the boundary mid-height: with seam
  // 128 and boundary 500, an edge runs from 436 at the top to 564 at the bottom.
  const std::int32_t half = (p.seam + 1) / 2;
  // The first panel's left edge and the last panel's right edge stay vertical at the surface
  // sides.
  p.leftTop = first ? 0 : left - half;
  p.leftBottom = first ? 0 : left - half + p.seam;
  p.rightTop = last ? width_ : right - half;
  p.rightBottom = last ? width_ : right - half + p.seam;
  // The image rectangle spans the outermost x of both edges, so it covers the whole parallelogram.
  p.imageX = std::min(p.leftTop, p.leftBottom);
  p.imageWidth = std::max(0, std::max(p.rightTop, p.rightBottom) - p.imageX);
  p.imageHeight = height_;
  return p;
}

}  // namespace psx::host
