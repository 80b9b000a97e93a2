#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/element.h"
#include "veneer/style/style_sheet.h"
#include "veneer/types.h"

namespace veneer {

class Context;
class DocumentRenderer;

enum class ModalFlag : std::uint8_t {
  None,   // not modal
  Modal,  // while shown, nothing outside it takes the focus
  Keep,   // as it was
};

enum class FocusFlag : std::uint8_t {
  None,      // the focus stays where it is
  Document,  // the document takes it
  Auto,      // the element focused last in this document, else the document
};

// A loaded document: the element of its <body>, with the style sheets it
// links or holds. Its context owns it.
class ElementDocument : public Element {
 public:
  ElementDocument(Context& context, std::string sourceUrl);
  ~ElementDocument() override;

  Context& context() const { return context_; }
  const std::string& title() const { return title_; }
  const std::string& sourceUrl() const { return sourceUrl_; }
  const style::StyleSheet& styleSheet() const { return sheet_; }

  // Documents load hidden.
  void show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto);
  void hide();
  // Takes the document out of its context at once; it is destroyed on the
  // context's next update.
  void close();
  bool isVisible() const { return visible_; }
  bool isModal() const { return modal_; }

  // An element of a tag the subset has for a document's body, not yet in
  // the tree.
  std::unique_ptr<Element> createElement(std::string_view tag, std::string& error) const;
  std::unique_ptr<ElementText> createTextNode(std::string_view text) const;

  // Computes what changed since the last pass: elements whose classes,
  // states, id or properties changed, with everything below them, and all of
  // them when the context's size or pixel ratio moved a media query or dp.
  void updateStyle();
  // Brings the styles up to date, then lays the document out again when
  // anything changed since the last pass (its elements, their styles or
  // values, the context's size or pixel ratio).
  void updateLayout();
  // Counts the layout passes made.
  std::uint64_t layoutGeneration() const { return layoutGeneration_; }

 private:
  friend class Context;
  friend class DocumentBuilder;
  friend class Element;

  void elementLeaving(Element& element);
  void refreshMedia();
  void computeSubtree(Element& element, const style::ComputedValues* parent, bool force);
  void computeElement(Element& element, const style::ComputedValues* parent);

  Context& context_;
  std::string sourceUrl_;
  std::string title_;
  style::StyleSheet sheet_;
  bool visible_ = false;
  bool modal_ = false;
  Element* lastFocus_ = nullptr;
  std::vector<bool> mediaActive_;
  Vector2i mediaSize_{-1, -1};
  float mediaRatio_ = 0;
  std::vector<std::uint32_t> candidates_;  // scratch of the style pass
  bool layoutDirty_ = true;
  Vector2i layoutSize_{-1, -1};
  std::uint64_t layoutGeneration_ = 0;
  std::unique_ptr<DocumentRenderer> renderer_;
};

}  // namespace veneer
