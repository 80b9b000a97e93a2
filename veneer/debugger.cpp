/*
 * Builds the visual debugger's overlay in two calls per frame. prepare fills the private Frame
 * with three things: one-pixel outlines for the laid-out elements of the shown documents, a
 * translucent fill over the hovered element, and a dark panel at the top left holding that
 * element's describe() lines as text meshes from the font engine. draw then compiles, renders and
 * releases each piece of geometry through the context's render interface and empties the Frame.
 * This means a draw with no prepare before it draws nothing. The outlines are rebuilt every frame
 * and stop after kMostOutlines boxes.
 */
#include "veneer/debugger.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "veneer/box_geometry.h"
#include "veneer/context.h"
#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/font_engine_interface.h"
#include "veneer/render_interface.h"

namespace veneer {

struct Debugger::Frame {
  Geometry boxes;
  std::vector<TextMesh> text;
};

namespace {

constexpr ColourPremultiplied kOutline{0, 160, 255, 255};
constexpr ColourPremultiplied kHovered{0, 48, 80, 80};
constexpr ColourPremultiplied kPanel{0, 0, 0, 200};
constexpr ColourPremultiplied kText{255, 255, 255, 255};
constexpr int kTextSize = 14;
constexpr float kPanelPadding = 6;
// A document with more elements than this is outlined only so far: the
// outlines are made anew every frame.
constexpr int kMostOutlines = 4096;

// The side widths in the order top, right, bottom, left.
std::string sides(const std::array<float, 4>& widths) {
  // {:g} drops trailing zeros, so widths {2.5, 0, 4, 0} read "2.5 0 4 0".
  return fmt::format("{:g} {:g} {:g} {:g}", widths[style::kTop], widths[style::kRight], widths[style::kBottom],
                     widths[style::kLeft]);
}

// Four one-pixel strips lie inside the box's edges (top, bottom, left, right), so the outline
// never grows past the border box.
void outline(Geometry& geometry, const Rectanglef& box) {
  const Vector2f p = box.position;
  const Vector2f s = box.size;
  append_rectangle(geometry, {p, {s.x, 1}}, kOutline);
  append_rectangle(geometry, {{p.x, p.y + s.y - 1}, {s.x, 1}}, kOutline);
  append_rectangle(geometry, {p, {1, s.y}}, kOutline);
  append_rectangle(geometry, {{p.x + s.x - 1, p.y}, {1, s.y}}, kOutline);
}

Rectanglef borderBox(const Element& element) { return {element.absoluteOffset(), element.layoutBox().size}; }

// Every laid-out element box below `root`, in document order.
void outlineAll(Geometry& geometry, const Element& root, int& budget) {
  // An explicit stack replaces recursion. Children are pushed last to first, so the first child is
  // popped next and the walk keeps document order. The budget is shared across every call of one
  // prepare, so once it is spent the later documents get no outlines.
  std::vector<const Element*> pending{&root};
  while (!pending.empty() && budget > 0) {
    const Element* element = pending.back();
    pending.pop_back();
    const LayoutBox& box = element->layoutBox();
    // Text nodes and undisplayed elements are skipped along with their whole subtree, since their
    // children are never pushed.
    if (element->isText() || !box.displayed) continue;
    // Zero-sized boxes draw nothing and use no budget, but their children are still visited.
    if (box.size.x > 0 && box.size.y > 0) {
      outline(geometry, borderBox(*element));
      --budget;
    }
    for (int i = element->numChildren() - 1; i >= 0; --i) pending.push_back(element->child(i));
  }
}

}  // namespace

Debugger::Debugger() : frame_(std::make_unique<Frame>()) {}
Debugger::~Debugger() = default;

std::vector<std::string> Debugger::describe(const Element& element) {
  std::string name = element.tagName();
  if (!element.id().empty()) name += "#" + element.id();
  for (const std::string& className : element.classes()) name += "." + className;
  const LayoutBox& box = element.layoutBox();
  const Vector2f at = element.absoluteOffset();
  // Content size is the border box minus both borders and paddings; e.g. width 100, borders 2+2
  // and paddings 10+10 give 76. It is clamped at 0 when they overrun the box.
  const float contentWidth = box.size.x - box.border[style::kLeft] - box.border[style::kRight] -
                             box.padding[style::kLeft] - box.padding[style::kRight];
  const float contentHeight = box.size.y - box.border[style::kTop] - box.border[style::kBottom] -
                              box.padding[style::kTop] - box.padding[style::kBottom];
  return {name,
          fmt::format("box {:g} x {:g} at {:g}, {:g}", box.size.x, box.size.y, at.x, at.y),
          "margin " + sides(box.margin),
          "border " + sides(box.border),
          "padding " + sides(box.padding),
          fmt::format("content {:g} x {:g}", std::max(0.0f, contentWidth), std::max(0.0f, contentHeight))};
}

void Debugger::prepare(Context& context) {
  Frame& frame = *frame_;
  // Clearing first means leftovers from a prepare whose draw never ran are dropped.
  frame.boxes.clear();
  frame.text.clear();
  int budget = kMostOutlines;
  for (int i = 0; i < context.numDocuments(); ++i) {
    const ElementDocument* document = context.document(i);
    if (document != nullptr && document->isVisible()) outlineAll(frame.boxes, *document, budget);
  }
  const Element* hovered = context.hoverElement();
  while (hovered != nullptr && hovered->isText()) hovered = hovered->parentNode();
  if (hovered == nullptr) return;
  append_rectangle(frame.boxes, borderBox(*hovered), kHovered);

  // Without a face (no font loaded) the panel stays empty: the outlines
  // still show.
  FontEngineInterface* fonts = context.engine().fontEngine();
  // A face handle of 0 means no face. The request is for the default family at weight 400 and
  // kTextSize.
  const FontFaceHandle face = fonts != nullptr ? fonts->fontFaceHandle("", FontStyle::Normal, 400, kTextSize) : 0;
  const std::vector<std::string> lines = describe(*hovered);
  const FontMetrics metrics = face != 0 ? fonts->fontMetrics(face) : FontMetrics{};
  float width = 0;
  for (const std::string& line : lines) width = std::max(width, face != 0 ? fonts->stringWidth(face, line) : 0.0f);
  // A line is never shorter than kTextSize, even with zero metrics from a missing face.
  const float lineHeight = std::max(metrics.lineHeight, static_cast<float>(kTextSize));
  // E.g. a widest line of 131.2 gives ceil 132 plus 6 on each side, a panel 144 wide.
  const Vector2f panel{std::ceil(width) + 2 * kPanelPadding,
                       lineHeight * static_cast<float>(lines.size()) + 2 * kPanelPadding};
  append_rectangle(frame.boxes, {{0, 0}, panel}, kPanel);
  if (face == 0) return;
  // Each baseline sits one ascent below the top of its line and is rounded to whole pixels before
  // the glyphs are generated.
  float baseline = kPanelPadding + metrics.ascent;
  for (const std::string& line : lines) {
    fonts->generateString(face, line, {kPanelPadding, std::round(baseline)}, kText, frame.text);
    baseline += lineHeight;
  }
}

void Debugger::draw(Context& context, std::span<const TextureHandle> glyphPages) {
  RenderInterface* render = context.renderInterface();
  Frame& frame = *frame_;
  if (render == nullptr) return;
  // Scissoring is turned off so the overlay is not clipped by whatever region a document's drawing
  // left set.
  render->enableScissorRegion(false);
  if (!frame.boxes.empty()) {
    CompiledGeometryHandle boxes = render->compileGeometry(frame.boxes.vertices, frame.boxes.indices);
    render->renderGeometry(boxes, {0, 0}, 0);
    render->releaseGeometry(boxes);
  }
  for (const TextMesh& mesh : frame.text) {
    // A mesh whose glyph page is not among the uploaded pages, or which is empty, is skipped
    // rather than drawn with a wrong texture.
    if (mesh.indices.empty() || static_cast<std::size_t>(mesh.page) >= glyphPages.size()) continue;
    CompiledGeometryHandle text = render->compileGeometry(mesh.vertices, mesh.indices);
    render->renderGeometry(text, {0, 0}, glyphPages[static_cast<std::size_t>(mesh.page)]);
    render->releaseGeometry(text);
  }
  // Emptying the frame keeps a second draw without a fresh prepare from repeating the overlay.
  frame.boxes.clear();
  frame.text.clear();
}

}  // namespace veneer
