/*
 * Lays out flex containers for Layout. layoutFlex turns a container's children into items
 * (non-blank text and displayed, in-flow elements), defers absolute children, and hands the items
 * to the row or the column routine. Rows measure each item's base width, break items into lines
 * when wrapping, shrink overflowing lines, lay items out at their final widths, stretch them to
 * the line when asked and then place them. Columns lay items out first and then place them. Both
 * give the container the first line baseline found among its items.
 */
#include <algorithm>

#include "veneer/element.h"
#include "veneer/layout.h"

namespace veneer {
namespace {

using style::AlignItems;
using style::Display;
using style::JustifyContent;
using style::Position;

struct Spread {
  float offset = 0;
  float gap = 0;
};

// Where free space on the main axis goes. Space that is short (negative)
// overflows at the end, or both ends when centred.
Spread spread(JustifyContent justify, float free, std::size_t count) {
  // With free 30 and four items, space-between gives a gap of 10; with one item or no free room it
  // falls back to the start, so short space never becomes a negative gap.
  switch (justify) {
    case JustifyContent::FlexStart: break;
    case JustifyContent::FlexEnd: return {free, 0};
    case JustifyContent::Center: return {free / 2, 0};
    case JustifyContent::SpaceBetween:
      if (count > 1 && free > 0) return {0, free / static_cast<float>(count - 1)};
      break;
  }
  return {};
}

// Where an item of `size` goes across a line of `room`.
float across(AlignItems align, float room, float size) {
  // Stretch places like flex-start, since stretching resizes the item instead. Short room gives a
  // negative offset, so an oversized centred item overhangs both sides equally.
  switch (align) {
    case AlignItems::Stretch:
    case AlignItems::FlexStart: break;
    case AlignItems::FlexEnd: return room - size;
    case AlignItems::Center: return (room - size) / 2;
  }
  return 0;
}

// Empty text counts as blank too. The cast takes it that the caller passes a text element.
bool blankText(const Element& element) {
  const std::string& text = static_cast<const ElementText&>(element).text();
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; });
}

}  // namespace

void Layout::layoutItem(Element& item, const Constraint& constraint) {
  if (!item.isText()) {
    layoutElement(item, constraint);
    return;
  }
  // Text straight inside a flex container is an item of its own, a block
  // that takes the container's style.
  float width = constraint.availableWidth;
  if (constraint.borderWidth) {
    width = *constraint.borderWidth;
  } else if (constraint.shrinkToFit) {
    // Shrink-to-fit clamps the room between narrowest and widest content: with room 120, narrowest
    // 40 and widest 200, the text gets 120.
    width = std::min(std::max(intrinsicWidth(item, true), width), intrinsicWidth(item, false));
  }
  Element* run[] = {&item};
  // collectPieces resets the text's LayoutBox, so its size and baseline must be written after this
  // call; the caller sets its position.
  const InlineResult lines = layoutInline(*item.parent_, run, {0, 0}, width);
  LayoutBox& box = item.layout_;
  box.size = {width, lines.height};
  box.baseline = lines.lastBaseline;
  box.hasLineBaseline = lines.lines > 0;
}

float Layout::layoutFlex(Element& element, const Sizing& sizing, float contentWidth, std::optional<float> contentHeight,
                         Vector2f origin) {
  std::vector<Element*> items;
  for (const auto& held : element.children_) {
    Element& child = *held;
    if (child.isText()) {
      if (blankText(child)) {
        child.layout_.displayed = false;
      } else {
        items.push_back(&child);
      }
      continue;
    }
    if (child.computed_.display == Display::None) {
      child.layout_.displayed = false;
    } else if (child.computed_.position == Position::Absolute) {
      // The static position is the container's content origin, not where the child would stand
      // among the items.
      defer(child, origin);
    } else {
      items.push_back(&child);
    }
  }
  if (element.computed_.flexDirection == style::FlexDirection::Row) {
    return layoutFlexRow(element, sizing, items, contentWidth, contentHeight, origin);
  }
  return layoutFlexColumn(element, sizing, items, contentWidth, contentHeight, origin);
}

float Layout::layoutFlexRow(Element& element, const Sizing& sizing, std::span<Element* const> items,
                            float contentWidth, std::optional<float> contentHeight, Vector2f origin) {
  struct Entry {
    Element* element;
    Sizing sizing;
    float margins;  // left and right
    float base;     // border box width from the item's own width or its content
    float main;
    bool frozen = false;
  };
  std::vector<Entry> entries;
  for (Element* item : items) {
    const Sizing own = item->isText() ? Sizing{} : resolveSizing(item->computed_, contentWidth, contentHeight);
    const float margins = own.margin[kLeft] + own.margin[kRight];
    const float edges = own.horizontal();
    // base is a border box width: intrinsicWidth includes margins, which are taken off and kept
    // apart. Min and max widths are of the content box, so the edges are added before clamping.
    float base = own.width ? *own.width + edges : intrinsicWidth(*item, false) - margins;
    base = std::max(own.minWidth + edges, std::min(base, own.maxWidth + edges));
    entries.push_back({item, own, margins, base, base});
  }

  std::vector<std::pair<std::size_t, std::size_t>> lines;
  const bool wrap = element.computed_.flexWrap == style::FlexWrap::Wrap;
  std::size_t lineStart = 0;
  float used = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const float outer = entries[i].base + entries[i].margins;
    // A new line starts only after the first item of a line, so an item wider than the container
    // sits alone on its own line; without wrapping all items share one line.
    if (wrap && i > lineStart && used + outer > contentWidth) {
      lines.emplace_back(lineStart, i);
      lineStart = i;
      used = 0;
    }
    used += outer;
  }
  // The last line is always closed, so with no items there is one empty line, and the container
  // still gets its own height or minimum.
  lines.emplace_back(lineStart, entries.size());

  const AlignItems align = element.computed_.alignItems;
  float lineTop = 0;
  for (const auto& [begin, end] : lines) {
    const std::span<Entry> line(entries.data() + begin, end - begin);
    // An overflowing line shrinks its items in proportion to their widths,
    // none below its narrowest content.
    auto total = [&] {
      float sum = 0;
      for (const Entry& entry : line) sum += entry.main + entry.margins;
      return sum;
    };
    // At most one round more than the line has items. Each round spreads the overflow over
    // unfrozen items by base width and freezes those reaching their floor. With room 100, bases 80
    // and 40, the second floored at 35: round one gives 66.7 and 35 (frozen), total 101.7; round
    // two takes the last 1.7 from the first, leaving 65.
    for (std::size_t round = 0; round <= line.size() && total() > contentWidth + 0.01f; ++round) {
      float weights = 0;
      for (const Entry& entry : line) weights += entry.frozen ? 0 : entry.base;
      if (weights <= 0) break;
      const float overflow = total() - contentWidth;
      for (Entry& entry : line) {
        if (entry.frozen) continue;
        const float floor = std::max(entry.sizing.minWidth + entry.sizing.horizontal(),
                                     std::min(entry.base, intrinsicWidth(*entry.element, true) - entry.margins));
        entry.main = entry.main - overflow * entry.base / weights;
        if (entry.main <= floor) entry.main = floor, entry.frozen = true;
      }
    }

    float lineCross = 0;
    for (Entry& entry : line) {
      layoutItem(*entry.element, {contentWidth, contentHeight, contentWidth, false, entry.main, std::nullopt});
      const LayoutBox& box = entry.element->layout_;
      lineCross = std::max(lineCross, box.margin[kTop] + box.size.y + box.margin[kBottom]);
    }
    // A lone line takes the container's definite content height, or its tallest item clamped by
    // the container's min and max; wrapped lines are each as high as their tallest item.
    if (lines.size() == 1) {
      lineCross = contentHeight ? *contentHeight : std::max(sizing.minHeight, std::min(lineCross, sizing.maxHeight));
    }
    if (align == AlignItems::Stretch) {
      for (Entry& entry : line) {
        if (entry.element->isText() || entry.sizing.height) continue;
        const LayoutBox& box = entry.element->layout_;
        const float edges = entry.sizing.vertical();
        const float height = std::max(entry.sizing.minHeight + edges,
                                      std::min(lineCross - box.margin[kTop] - box.margin[kBottom],
                                               entry.sizing.maxHeight + edges));
        // An item is laid out again only when stretching changes its height; its min and max
        // heights are of the content box, hence the edges.
        if (height != box.size.y) {
          layoutItem(*entry.element, {contentWidth, contentHeight, contentWidth, false, entry.main, std::max(0.0f, height)});
        }
      }
    }

    // Free space is measured after shrinking, so a line that still overflows gets negative free
    // space and overflows at its end, or both ends when centred.
    const Spread placement = spread(element.computed_.justifyContent, contentWidth - total(), line.size());
    float x = origin.x + placement.offset;
    for (Entry& entry : line) {
      LayoutBox& box = entry.element->layout_;
      const float outerCross = box.margin[kTop] + box.size.y + box.margin[kBottom];
      box.position = {x + box.margin[kLeft], origin.y + lineTop + across(align, lineCross, outerCross) + box.margin[kTop]};
      x += entry.main + entry.margins + placement.gap;
      applyRelative(*entry.element, contentWidth, contentHeight);
      // Only the first item, in order across all lines, that has a line baseline sets the
      // container's baseline.
      if (!element.layout_.hasLineBaseline && box.hasLineBaseline) {
        element.layout_.baseline = box.position.y + box.baseline;
        element.layout_.hasLineBaseline = true;
      }
    }
    lineTop += lineCross;
  }
  return lineTop;
}

float Layout::layoutFlexColumn(Element& element, const Sizing& sizing, std::span<Element* const> items,
                               float contentWidth, std::optional<float> contentHeight, Vector2f origin) {
  const AlignItems align = element.computed_.alignItems;
  float total = 0;
  for (Element* item : items) {
    const bool ownWidth = !item->isText() && item->computed_.width.kind != style::ComputedLength::Kind::Auto;
    // Items shrink to their content unless align-items is stretch or they set a width (text never
    // does); stretched items fill the content width. Heights are never stretched in a column.
    layoutItem(*item, {contentWidth, contentHeight, contentWidth, align != AlignItems::Stretch && !ownWidth,
                       std::nullopt, std::nullopt});
    const LayoutBox& box = item->layout_;
    total += box.margin[kTop] + box.size.y + box.margin[kBottom];
  }
  const float height = contentHeight ? *contentHeight : std::max(sizing.minHeight, std::min(total, sizing.maxHeight));
  const Spread placement = spread(element.computed_.justifyContent, height - total, items.size());
  float y = origin.y + placement.offset;
  for (Element* item : items) {
    LayoutBox& box = item->layout_;
    const float outerWidth = box.margin[kLeft] + box.size.x + box.margin[kRight];
    box.position = {origin.x + across(align, contentWidth, outerWidth) + box.margin[kLeft], y + box.margin[kTop]};
    y += box.margin[kTop] + box.size.y + box.margin[kBottom] + placement.gap;
    applyRelative(*item, contentWidth, contentHeight);
    if (!element.layout_.hasLineBaseline && box.hasLineBaseline) {
      element.layout_.baseline = box.position.y + box.baseline;
      element.layout_.hasLineBaseline = true;
    }
  }
  // The items' unclamped total is returned, not the height justify-content shared out.
  return total;
}

float Layout::flexIntrinsicWidth(Element& element, bool narrowest) {
  const bool row = element.computed_.flexDirection == style::FlexDirection::Row;
  // A row adds its children's widths, except the narrowest width of a wrapping row, where each
  // child can take a line alone; a column takes its widest child. Children 50 and 30 give 80, or
  // 50 when narrowest and wrapping.
  const bool sum = row && (!narrowest || element.computed_.flexWrap == style::FlexWrap::NoWrap);
  float width = 0;
  for (const auto& held : element.children_) {
    Element& child = *held;
    if (child.isText() ? blankText(child)
                       : child.computed_.display == Display::None || child.computed_.position == Position::Absolute) {
      continue;
    }
    const float own = intrinsicWidth(child, narrowest);
    width = sum ? width + own : std::max(width, own);
  }
  return width;
}

}  // namespace veneer
