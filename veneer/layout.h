#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veneer/font_engine_interface.h"
#include "veneer/layout_box.h"
#include "veneer/style/computed_values.h"

namespace veneer {

class Element;
class ElementDocument;
class ImageCache;
class SystemInterface;

// What a layout pass works with: the fonts text is measured with, the
// images of the context, the path joining of the host, and the context's
// size, which contains the document's root.
struct LayoutEnvironment {
  FontEngineInterface* fonts = nullptr;
  ImageCache* images = nullptr;
  SystemInterface* system = nullptr;
  Vector2f viewport;
};

// Lays a document out into its elements' LayoutBox: block flow with lines
// of inline content, flex rows (wrapping) and columns, absolute and relative
// positions, images and text fields.
//
// Simplifications, all within what the documents of this program use:
// vertical margins do not collapse; the root is always a block (or a flex
// container) holding its absolute descendants; a block-level element inside
// an inline one is laid out as an inline-block; flex items keep their
// content size unless a row overflows, when they shrink in proportion to it
// down to their narrowest content (there is no flex-grow); flex-wrap wraps
// rows only, each line as high as its tallest item; an absolute element with neither inset on an axis stays where
// its parent's flow had reached.
class Layout {
 public:
  explicit Layout(const LayoutEnvironment& environment) : env_(environment) {}
  void run(ElementDocument& document);

  // Whether an element's content is clipped to its box: overflow other than
  // visible on either axis, and every text field.
  static bool clipsContent(const Element& element);
  // Whether an element takes part in lines of inline content.
  static bool isInlineLevel(const Element& element);

 private:
  static constexpr float kNone = std::numeric_limits<float>::infinity();
  static constexpr style::Side kTop = style::kTop;
  static constexpr style::Side kRight = style::kRight;
  static constexpr style::Side kBottom = style::kBottom;
  static constexpr style::Side kLeft = style::kLeft;

  // How the box around an element is to be sized.
  struct Constraint {
    float containingWidth = 0;               // what percentages of widths, margins and paddings take
    std::optional<float> containingHeight;   // what percentages of heights take, when definite
    float availableWidth = 0;                // room for the margin box of an auto width
    bool shrinkToFit = false;                // an auto width fits the content instead of filling the room
    std::optional<float> borderWidth;        // a width set from outside (flex lines, absolute insets)
    std::optional<float> borderHeight;       // a height set from outside (stretching, absolute insets)
  };

  // An element's box model in pixels. Widths and heights are of the content
  // box, whatever the box-sizing.
  struct Sizing {
    std::array<float, 4> margin{};
    std::array<bool, 4> marginAuto{};
    std::array<float, 4> border{};
    std::array<float, 4> padding{};
    std::optional<float> width;
    std::optional<float> height;
    float minWidth = 0;
    float maxWidth = kNone;
    float minHeight = 0;
    float maxHeight = kNone;
    float horizontal() const;  // borders and paddings across
    float vertical() const;
  };

  // One piece of inline content: a word or a blank of a text, an atomic box
  // (inline-block, image, text field), or an inline element's start or end.
  struct Piece {
    enum class Kind : std::uint8_t { Word, Space, Atom, Open, Close };
    Kind kind;
    Element* element;
    std::string_view text;  // a word, within the text's value
    float width = 0;
    float x = 0;
    int line = -1;  // -1: not placed (a blank at a line's edge)
  };

  struct InlineResult {
    float height = 0;
    float width = 0;  // of the widest line
    int lines = 0;
    float lastBaseline = 0;
  };

  struct LineMetrics {
    float ascent = 0;
    float descent = 0;
  };

  // An absolute element waiting for its containing block's size, with the
  // place in its parent's flow where it would have stood.
  struct PendingAbsolute {
    Element* element;
    Vector2f staticPosition;
  };

  // layout.cpp: boxes, block flow, absolute and relative positions.
  Sizing resolveSizing(const style::ComputedValues& values, float containingWidth,
                       std::optional<float> containingHeight) const;
  void layoutElement(Element& element, const Constraint& constraint);
  float layoutFlow(Element& element, float contentWidth, std::optional<float> contentHeight, Vector2f origin);
  void layoutField(Element& element, const Sizing& sizing, float contentWidth, std::optional<float>& contentHeight);
  Vector2f imageSize(Element& element);
  void placeAbsolutes(Element& block, std::vector<PendingAbsolute>& pending);
  void applyRelative(Element& element, float containingWidth, std::optional<float> containingHeight) const;
  void measureOverflow(Element& element, float contentHeight) const;
  float intrinsicWidth(Element& element, bool narrowest);
  FontFaceHandle faceFor(const style::ComputedValues& values);
  FontMetrics metricsFor(const style::ComputedValues& values);
  void defer(Element& element, Vector2f staticPosition);

  // layout_inline.cpp: lines of inline content.
  void collectPieces(Element& element, float containingWidth, bool measuring, bool narrowest,
                     std::vector<Piece>& pieces);
  InlineResult layoutInline(Element& container, std::span<Element* const> run, Vector2f origin, float width);
  float inlineIntrinsicWidth(std::span<Element* const> run, bool narrowest);
  void breakLines(std::vector<Piece>& pieces, float width, std::vector<float>& lineWidths) const;
  LineMetrics lineMetrics(const style::ComputedValues& values);
  void placeLine(std::span<Piece> pieces, int line, float left, float baseline);

  // layout_flex.cpp
  float layoutFlex(Element& element, const Sizing& sizing, float contentWidth, std::optional<float> contentHeight,
                   Vector2f origin);
  float layoutFlexRow(Element& element, const Sizing& sizing, std::span<Element* const> items, float contentWidth,
                      std::optional<float> contentHeight, Vector2f origin);
  float layoutFlexColumn(Element& element, const Sizing& sizing, std::span<Element* const> items,
                         float contentWidth, std::optional<float> contentHeight, Vector2f origin);
  void layoutItem(Element& item, const Constraint& constraint);
  float flexIntrinsicWidth(Element& element, bool narrowest);

  const LayoutEnvironment& env_;
  ElementDocument* document_ = nullptr;
  std::vector<std::vector<PendingAbsolute>*> absoluteFrames_;
  struct FaceEntry {
    std::string family;
    int weight;
    int size;
    FontFaceHandle face;
  };
  std::vector<FaceEntry> faces_;
};

}  // namespace veneer
