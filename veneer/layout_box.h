#pragma once
#include <array>
#include <string>
#include <vector>

#include "veneer/font_engine_interface.h"
#include "veneer/types.h"

namespace veneer {

struct Rectanglef {
  Vector2f position;
  Vector2f size;
  bool contains(Vector2f point) const {
    return point.x >= position.x && point.y >= position.y && point.x < position.x + size.x &&
           point.y < position.y + size.y;
  }
};

// Where the last layout pass put an element, in pixels. Block-level boxes,
// inline-blocks, images and form controls have a border box; an inline
// element has none of its own (its position and size stay 0) and is drawn as
// one fragment a line instead.
struct LayoutBox {
  bool displayed = false;          // false under display: none, or before any pass
  Vector2f position;               // the border box's top left, from the parent's
  Vector2f size;                   // the border box
  std::array<float, 4> margin{};   // in the order of style::Side
  std::array<float, 4> border{};
  std::array<float, 4> padding{};
  Vector2f scroll;                 // how far the content is scrolled, in whole pixels
  Vector2f scrollableSize;         // the padding box, grown to hold what overflows it
  float baseline = 0;              // from the top of the border box: where inline content aligns it
  bool hasLineBaseline = false;    // the baseline is a line's, not the bottom of the margin box
  std::vector<Rectanglef> fragments;  // an inline element's border box on each line, parent-relative
};

// One line of a run of text: its left end of the baseline, from the text's
// own position, and the characters set there.
struct TextLine {
  Vector2f origin;
  std::string text;
  float width = 0;
};

}  // namespace veneer
