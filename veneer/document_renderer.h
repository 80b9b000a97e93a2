#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "veneer/box_geometry.h"
#include "veneer/font_engine_interface.h"
#include "veneer/types.h"

namespace veneer {

class Element;
class ElementDocument;
class RenderInterface;

// The compiled geometry of one laid-out document and how to draw it: each
// piece belongs to an element whose place (scrolling included) moves it at
// draw time and, when some ancestor clips, to the element whose clip applies.
// Pieces are drawn in document order, each element's box before what it holds.
class DocumentRenderer {
 public:
  DocumentRenderer() = default;
  ~DocumentRenderer();
  DocumentRenderer(const DocumentRenderer&) = delete;
  DocumentRenderer& operator=(const DocumentRenderer&) = delete;

  // Compiles the geometry of the document as laid out, releasing what was
  // compiled before. `render` must outlive this renderer.
  void build(ElementDocument& document, RenderInterface& render, FontEngineInterface* fonts);
  // `glyphPages` holds the context's texture of each atlas page; `now` is
  // the system clock, for the caret's blinking.
  void draw(std::span<const TextureHandle> glyphPages, double now);
  void release();

  // The layout pass the geometry was built from.
  std::uint64_t generation() const { return generation_; }
  void setGeneration(std::uint64_t generation) { generation_ = generation; }

 private:
  enum class Source : std::uint8_t { Untextured, GlyphPage, Image, Caret };
  struct Item {
    CompiledGeometryHandle geometry;
    Element* owner;  // the geometry is in its border box's coordinates
    Element* clip;   // whose clip rectangle applies; null for none
    Source source;
    int page;
    TextureHandle texture;
  };

  void visit(Element& element, Element* clip);
  void emit(Element& owner, Element* clip, Source source, int page = 0, TextureHandle texture = 0);
  void emitText(Element& owner, Element* clip, std::span<const TextMesh> meshes);
  void visitField(Element& element);
  std::optional<Rectanglei> clipRectangle(Element* clip) const;

  RenderInterface* render_ = nullptr;
  FontEngineInterface* fonts_ = nullptr;
  std::vector<Item> items_;
  std::uint64_t generation_ = ~std::uint64_t{0};
  Geometry geometry_;
  std::vector<TextMesh> meshes_;
};

}  // namespace veneer
