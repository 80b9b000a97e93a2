/*
 * Lays out the element tree in one pass from the document root. For each element it resolves
 * margins, padding and border against the containing block, chooses a content width, and lays out
 * the children as flow, flex, a form field or an image, which gives the element's height. Blocks
 * stack vertically, while runs of text and inline-level children go to layoutInline. Absolutely
 * positioned elements wait in a frame owned by their nearest positioned ancestor and are placed
 * once that ancestor has its size. Each position is relative to the parent's border box.
 */
#include "veneer/layout.h"

#include <algorithm>
#include <cmath>

#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/image_cache.h"
#include "veneer/system_interface.h"

namespace veneer {
namespace {

using style::ComputedLength;
using style::Display;
using style::Position;

// Px is used as given. A percentage needs a base: 50% of 300 gives 150, and without a base it
// gives nothing, as auto and none do.
std::optional<float> resolve(const ComputedLength& length, std::optional<float> base) {
  switch (length.kind) {
    case ComputedLength::Kind::Px: return length.value;
    case ComputedLength::Kind::Percent:
      if (!base) return std::nullopt;
      return length.value * *base / 100.0f;
    case ComputedLength::Kind::Auto:
    case ComputedLength::Kind::None: break;
  }
  return std::nullopt;
}

// When least exceeds most, least wins: clamping 50 between 80 and 60 gives 80.
float clampSize(float value, float least, float most) { return std::max(least, std::min(value, most)); }

bool isField(const Element& element) { return element.tagName() == "input" || element.tagName() == "textarea"; }

}  // namespace

// Text never clips and form fields always do; any other element clips when either overflow axis is
// not visible.
bool Layout::clipsContent(const Element& element) {
  if (element.isText()) return false;
  if (isField(element)) return true;
  const style::ComputedValues& values = element.computed_;
  return values.overflowX != style::Overflow::Visible || values.overflowY != style::Overflow::Visible;
}

bool Layout::isInlineLevel(const Element& element) {
  if (element.isText()) return true;
  const Display display = element.computed_.display;
  return display == Display::Inline || display == Display::InlineBlock;
}

float Layout::Sizing::horizontal() const { return border[kLeft] + border[kRight] + padding[kLeft] + padding[kRight]; }

float Layout::Sizing::vertical() const { return border[kTop] + border[kBottom] + padding[kTop] + padding[kBottom]; }

// The viewport width is both the width to fill and the containing width, and its height is the
// containing height. The root has no parent to place it, so its position is set to its own margins
// after layout.
void Layout::run(ElementDocument& document) {
  document_ = &document;
  // Font handles are requested again on every run, so faces loaded since the last run are used.
  faces_.clear();
  absoluteFrames_.clear();  // the root opens the first frame
  const Vector2f viewport = env_.viewport;
  Constraint constraint{viewport.x, viewport.y, viewport.x, false, std::nullopt, std::nullopt};
  layoutElement(document, constraint);
  LayoutBox& box = document.layout_;
  box.position = {box.margin[kLeft], box.margin[kTop]};
  document_ = nullptr;
}

// Percentage margins and padding resolve against the containing width on all four sides. Auto
// margins are flagged and count as 0 here. With border-box sizing, a width of 200 with padding 10
// and border 1 on each side gives content 178. No size goes below 0; minimums default to 0 and
// maximums to kNone.
Layout::Sizing Layout::resolveSizing(const style::ComputedValues& values, float containingWidth,
                                     std::optional<float> containingHeight) const {
  Sizing sizing;
  for (std::size_t side = 0; side < 4; ++side) {
    sizing.marginAuto[side] = values.margin[side].kind == ComputedLength::Kind::Auto;
    sizing.margin[side] = resolve(values.margin[side], containingWidth).value_or(0);
    sizing.padding[side] = std::max(0.0f, resolve(values.padding[side], containingWidth).value_or(0));
    sizing.border[side] = std::max(0.0f, values.borderWidth[side]);
  }
  const bool borderBox = values.boxSizing == style::BoxSizing::BorderBox;
  const float across = borderBox ? sizing.horizontal() : 0;
  const float down = borderBox ? sizing.vertical() : 0;
  auto contentOf = [](std::optional<float> size, float edges) -> std::optional<float> {
    if (!size) return std::nullopt;
    return std::max(0.0f, *size - edges);
  };
  sizing.width = contentOf(resolve(values.width, containingWidth), across);
  sizing.height = contentOf(resolve(values.height, containingHeight), down);
  sizing.minWidth = contentOf(resolve(values.minWidth, containingWidth), across).value_or(0);
  sizing.minHeight = contentOf(resolve(values.minHeight, containingHeight), down).value_or(0);
  sizing.maxWidth = contentOf(resolve(values.maxWidth, containingWidth), across).value_or(kNone);
  sizing.maxHeight = contentOf(resolve(values.maxHeight, containingHeight), down).value_or(kNone);
  return sizing;
}

// Handles are cached for the run by family, weight and rounded size, including a 0 answer, so a
// family that failed is not requested again. The style asked for is always normal.
FontFaceHandle Layout::faceFor(const style::ComputedValues& values) {
  if (!env_.fonts) return 0;
  const int size = static_cast<int>(std::lround(values.fontSize));
  for (const FaceEntry& entry : faces_) {
    if (entry.size == size && entry.weight == values.fontWeight && entry.family == values.fontFamily) return entry.face;
  }
  const FontFaceHandle face = env_.fonts->fontFaceHandle(values.fontFamily, FontStyle::Normal, values.fontWeight, size);
  faces_.push_back({values.fontFamily, values.fontWeight, size, face});
  return face;
}

FontMetrics Layout::metricsFor(const style::ComputedValues& values) {
  const FontFaceHandle face = faceFor(values);
  return face ? env_.fonts->fontMetrics(face) : FontMetrics{};
}

// The element is only marked displayed here. placeAbsolutes lays it out once the positioned
// ancestor whose frame is on top has its size.
void Layout::defer(Element& element, Vector2f staticPosition) {
  element.layout_.displayed = true;
  absoluteFrames_.back()->push_back({&element, staticPosition});
}

// The texture is loaded once per element, with src resolved against the document's source URL.
// Without an image cache, a system interface or a loaded texture, the natural size is (0, 0).
Vector2f Layout::imageSize(Element& element) {
  auto& image = static_cast<ElementImage&>(element);
  if (!image.texture_ && env_.images && env_.system) {
    const std::string source = image.attributeText("src", "");
    image.texture_ = env_.images->acquire(env_.system->joinPath(document_->sourceUrl(), source));
  }
  if (!image.texture_) return {};
  return {static_cast<float>(image.texture_->dimensions.x), static_cast<float>(image.texture_->dimensions.y)};
}

void Layout::layoutElement(Element& element, const Constraint& constraint) {
  const style::ComputedValues& values = element.computed_;
  LayoutBox& box = element.layout_;
  const Sizing sizing = resolveSizing(values, constraint.containingWidth, constraint.containingHeight);
  box.margin = sizing.margin;
  box.border = sizing.border;
  box.padding = sizing.padding;
  box.fragments.clear();
  box.displayed = true;
  const bool image = element.tagName() == "img";
  const Vector2f natural = image ? imageSize(element) : Vector2f{};

  float contentWidth = 0;
  // The content width comes from the first of these that applies: a forced border width, the
  // declared width, an image's natural width scaled to a declared height, or the room left after
  // margins, border and padding.
  if (constraint.borderWidth) {
    contentWidth = std::max(0.0f, *constraint.borderWidth - sizing.horizontal());
  } else if (sizing.width) {
    contentWidth = *sizing.width;
  } else if (image) {
    contentWidth = sizing.height && natural.y > 0 ? *sizing.height * natural.x / natural.y : natural.x;
  } else {
    float room = constraint.availableWidth - sizing.margin[kLeft] - sizing.margin[kRight] - sizing.horizontal();
    // Shrink-to-fit keeps the room between the min-content and max-content widths. With room 280
    // and content widths of 60 and 180 after edges, the width is 180.
    if (constraint.shrinkToFit) {
      const float edges = sizing.margin[kLeft] + sizing.margin[kRight] + sizing.horizontal();
      const float narrowest = intrinsicWidth(element, true) - edges;
      const float widest = intrinsicWidth(element, false) - edges;
      room = std::min(std::max(narrowest, room), widest);
    }
    contentWidth = std::max(0.0f, room);
  }
  contentWidth = clampSize(contentWidth, sizing.minWidth, sizing.maxWidth);

  // Auto margins share out the room a block of fixed width leaves.
  if (!constraint.shrinkToFit && !constraint.borderWidth && (sizing.marginAuto[kLeft] || sizing.marginAuto[kRight])) {
    // With 500 available, content 300, border and padding of 20, and both margins auto, 180 is
    // free and each margin gets 90. When nothing is free, auto margins stay 0.
    const float free = constraint.availableWidth - contentWidth - sizing.horizontal() -
                       (sizing.marginAuto[kLeft] ? 0 : box.margin[kLeft]) -
                       (sizing.marginAuto[kRight] ? 0 : box.margin[kRight]);
    if (free > 0) {
      const int shares = (sizing.marginAuto[kLeft] ? 1 : 0) + (sizing.marginAuto[kRight] ? 1 : 0);
      if (sizing.marginAuto[kLeft]) box.margin[kLeft] = free / static_cast<float>(shares);
      if (sizing.marginAuto[kRight]) box.margin[kRight] = free / static_cast<float>(shares);
    }
  }

  std::optional<float> contentHeight;
  if (constraint.borderHeight) {
    contentHeight = std::max(0.0f, *constraint.borderHeight - sizing.vertical());
  } else if (sizing.height) {
    contentHeight = clampSize(*sizing.height, sizing.minHeight, sizing.maxHeight);
  }

  // The root counts as positioned, so it always owns the outermost frame of absolutes.
  const bool positioned = values.position != Position::Static || &element == document_;
  std::vector<PendingAbsolute> absolutes;
  if (positioned) absoluteFrames_.push_back(&absolutes);

  const Vector2f origin{sizing.border[kLeft] + sizing.padding[kLeft], sizing.border[kTop] + sizing.padding[kTop]};
  float autoHeight = 0;
  box.hasLineBaseline = false;
  if (image) {
    autoHeight = natural.x > 0 ? contentWidth * natural.y / natural.x : 0;
  } else if (isField(element)) {
    layoutField(element, sizing, contentWidth, contentHeight);
    // layoutField always sets contentHeight, so it holds a value here.
    autoHeight = *contentHeight;
  } else if (values.display == Display::Flex) {
    autoHeight = layoutFlex(element, sizing, contentWidth, contentHeight, origin);
  } else {
    autoHeight = layoutFlow(element, contentWidth, contentHeight, origin);
  }
  const float usedHeight = contentHeight ? *contentHeight : clampSize(autoHeight, sizing.minHeight, sizing.maxHeight);
  box.size = {contentWidth + sizing.horizontal(), usedHeight + sizing.vertical()};
  // Without a line baseline, the element's baseline is its bottom margin edge.
  if (!box.hasLineBaseline) box.baseline = box.size.y + box.margin[kBottom];
  measureOverflow(element, autoHeight);

  if (positioned) {
    absoluteFrames_.pop_back();
    placeAbsolutes(element, absolutes);
  }
}

void Layout::layoutField(Element& element, const Sizing& sizing, float contentWidth,
                         std::optional<float>& contentHeight) {
  auto& control = static_cast<ElementFormControl&>(element);
  const style::ComputedValues& values = element.computed_;
  const FontFaceHandle face = faceFor(values);
  const float lineHeight = face ? env_.fonts->fontMetrics(face).lineHeight : values.fontSize;
  const TextFieldKind kind = control.kind();
  if (!contentHeight) {
    // A field with no height is one line tall, or two lines for a multi-line field, clamped to its
    // min and max heights.
    const float lines = kind == TextFieldKind::MultiLine ? 2.0f : 1.0f;
    contentHeight = clampSize(lines * lineHeight, sizing.minHeight, sizing.maxHeight);
  }
  control.field().layout(control.value(), kind, env_.fonts, face, {contentWidth, *contentHeight});
  if (!control.field().lines().empty()) {
    element.layout_.baseline = sizing.border[kTop] + sizing.padding[kTop] + control.field().lines().front().origin.y;
    element.layout_.hasLineBaseline = true;
  }
}

float Layout::layoutFlow(Element& element, float contentWidth, std::optional<float> contentHeight, Vector2f origin) {
  float y = 0;
  std::vector<Element*> run;
  // Gathered text and inline-level children are laid out together as lines. The block's baseline
  // ends up at the last run or block child that has one.
  auto flush = [&] {
    if (run.empty()) return;
    const InlineResult lines = layoutInline(element, run, {origin.x, origin.y + y}, contentWidth);
    if (lines.lines > 0) {
      element.layout_.baseline = origin.y + y + lines.lastBaseline;
      element.layout_.hasLineBaseline = true;
    }
    y += lines.height;
    run.clear();
  };
  for (const auto& held : element.children_) {
    Element& child = *held;
    if (child.isText()) {
      run.push_back(&child);
      continue;
    }
    const style::ComputedValues& values = child.computed_;
    if (values.display == Display::None) {
      child.layout_.displayed = false;
      continue;
    }
    // An absolute child takes no room in the flow; its static position is where the flow currently
    // stands.
    if (values.position == Position::Absolute) {
      defer(child, {origin.x, origin.y + y});
      continue;
    }
    if (isInlineLevel(child)) {
      run.push_back(&child);
      continue;
    }
    flush();
    layoutElement(child, {contentWidth, contentHeight, contentWidth, false, std::nullopt, std::nullopt});
    LayoutBox& box = child.layout_;
    box.position = {origin.x + box.margin[kLeft], origin.y + y + box.margin[kTop]};
    if (box.hasLineBaseline) {
      element.layout_.baseline = box.position.y + box.baseline;
      element.layout_.hasLineBaseline = true;
    }
    // Vertical margins of adjacent blocks add up rather than collapse.
    y += box.margin[kTop] + box.size.y + box.margin[kBottom];
    // The relative offset is applied after y has advanced, so it moves only this child and not the
    // ones after it.
    applyRelative(child, contentWidth, contentHeight);
  }
  flush();
  return y;
}

void Layout::applyRelative(Element& element, float containingWidth, std::optional<float> containingHeight) const {
  const style::ComputedValues& values = element.computed_;
  if (values.position != Position::Relative) return;
  // Left wins over right and top over bottom. A percentage top or bottom with no containing height
  // gives no offset.
  const auto left = resolve(values.inset[kLeft], containingWidth);
  const auto right = resolve(values.inset[kRight], containingWidth);
  const auto top = resolve(values.inset[kTop], containingHeight);
  const auto bottom = resolve(values.inset[kBottom], containingHeight);
  element.layout_.position.x += left ? *left : right ? -*right : 0;
  element.layout_.position.y += top ? *top : bottom ? -*bottom : 0;
}

void Layout::placeAbsolutes(Element& block, std::vector<PendingAbsolute>& pending) {
  const LayoutBox& frame = block.layout_;
  // The containing block is the padding box, so its corner lies inside the border and its width
  // and height exclude both borders.
  const Vector2f corner{frame.border[kLeft], frame.border[kTop]};
  const float width = std::max(0.0f, frame.size.x - frame.border[kLeft] - frame.border[kRight]);
  const float height = std::max(0.0f, frame.size.y - frame.border[kTop] - frame.border[kBottom]);
  for (const PendingAbsolute& entry : pending) {
    Element& element = *entry.element;
    const style::ComputedValues& values = element.computed_;
    const Sizing sizing = resolveSizing(values, width, height);
    const auto left = resolve(values.inset[kLeft], width);
    const auto right = resolve(values.inset[kRight], width);
    const auto top = resolve(values.inset[kTop], height);
    const auto bottom = resolve(values.inset[kBottom], height);
    Constraint constraint{width, height, width, true, std::nullopt, std::nullopt};
    const float acrossMargins = sizing.margin[kLeft] + sizing.margin[kRight];
    const float downMargins = sizing.margin[kTop] + sizing.margin[kBottom];
    // With left and right both set and no width, the border width is forced. For example, 400
    // wide, insets of 10 and 30, no margins, and 20 of border and padding give content 360 and a
    // border width of 380. Otherwise the element shrinks to fit the width the insets leave.
    if (left && right && !sizing.width) {
      constraint.borderWidth = clampSize(width - *left - *right - acrossMargins - sizing.horizontal(), sizing.minWidth,
                                         sizing.maxWidth) + sizing.horizontal();
    } else {
      constraint.availableWidth = width - left.value_or(0) - right.value_or(0);
    }
    if (top && bottom && !sizing.height) {
      constraint.borderHeight = clampSize(height - *top - *bottom - downMargins - sizing.vertical(), sizing.minHeight,
                                          sizing.maxHeight) + sizing.vertical();
    }
    layoutElement(element, constraint);
    LayoutBox& box = element.layout_;

    // The parent's border box, from the containing block's.
    Vector2f parentAt;
    // Each position is relative to its parent's border box, so summing the positions of ancestors
    // below the containing block gives the parent's offset within it. That offset is then
    // subtracted from the inset position.
    for (Element* e = element.parent_; e && e != &block; e = e->parent_) {
      parentAt.x += e->layout_.position.x;
      parentAt.y += e->layout_.position.y;
    }
    // On an axis with no inset, the element keeps the static position recorded when it was
    // deferred.
    box.position = entry.staticPosition;
    if (left) {
      box.position.x = corner.x + *left + box.margin[kLeft] - parentAt.x;
    } else if (right) {
      box.position.x = corner.x + width - *right - box.margin[kRight] - box.size.x - parentAt.x;
    }
    if (top) {
      box.position.y = corner.y + *top + box.margin[kTop] - parentAt.y;
    } else if (bottom) {
      box.position.y = corner.y + height - *bottom - box.margin[kBottom] - box.size.y - parentAt.y;
    }
  }
}

void Layout::measureOverflow(Element& element, float contentHeight) const {
  LayoutBox& box = element.layout_;
  const Vector2f client{box.size.x - box.border[kLeft] - box.border[kRight],
                        box.size.y - box.border[kTop] - box.border[kBottom]};
  // The scrollable area is at least the padding box and at least the content height plus vertical
  // padding. Each displayed child's far margin edge, plus the padding on that side, can extend it.
  Vector2f extent{client.x, std::max(client.y, contentHeight + box.padding[kTop] + box.padding[kBottom])};
  for (const auto& child : element.children_) {
    const LayoutBox& inner = child->layout_;
    if (child->isText() || !inner.displayed) continue;
    extent.x = std::max(extent.x, inner.position.x - box.border[kLeft] + inner.size.x + inner.margin[kRight] +
                                      box.padding[kRight]);
    extent.y = std::max(extent.y, inner.position.y - box.border[kTop] + inner.size.y + inner.margin[kBottom] +
                                      box.padding[kBottom]);
  }
  box.scrollableSize = extent;
  // With a client height of 100 and content reaching 250, scroll y is held between 0 and 150.
  box.scroll.x = std::clamp(box.scroll.x, 0.0f, std::max(0.0f, std::floor(extent.x - client.x)));
  box.scroll.y = std::clamp(box.scroll.y, 0.0f, std::max(0.0f, std::floor(extent.y - client.y)));
}

// Returns the min-content width when narrowest is set and the max-content width otherwise, both
// including border, padding and margins. Percentages resolve against 0, and absolute children are
// skipped.
float Layout::intrinsicWidth(Element& element, bool narrowest) {
  if (element.isText()) {
    Element* run[] = {&element};
    return inlineIntrinsicWidth(run, narrowest);
  }
  const style::ComputedValues& values = element.computed_;
  if (values.display == Display::None) return 0;
  const Sizing sizing = resolveSizing(values, 0, std::nullopt);
  float content = 0;
  if (sizing.width) {
    content = *sizing.width;
  } else if (element.tagName() == "img") {
    const Vector2f natural = imageSize(element);
    content = sizing.height && natural.y > 0 ? *sizing.height * natural.x / natural.y : natural.x;
  } else if (isField(element)) {
    // The font size stands in for a character's width here.
    content = 10 * values.fontSize;  // a field's width when nothing sets it: about ten characters
  } else if (values.display == Display::Flex) {
    content = flexIntrinsicWidth(element, narrowest);
  } else {
    std::vector<Element*> run;
    auto flush = [&] {
      if (!run.empty()) content = std::max(content, inlineIntrinsicWidth(run, narrowest));
      run.clear();
    };
    for (const auto& held : element.children_) {
      Element& child = *held;
      if (!child.isText() && child.computed_.position == Position::Absolute) continue;
      if (isInlineLevel(child)) {
        run.push_back(&child);
        continue;
      }
      flush();
      content = std::max(content, intrinsicWidth(child, narrowest));
    }
    flush();
  }
  content = clampSize(content, sizing.minWidth, sizing.maxWidth);
  return content + sizing.horizontal() + sizing.margin[kLeft] + sizing.margin[kRight];
}

}  // namespace veneer
