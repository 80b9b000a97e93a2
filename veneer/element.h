#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/event.h"
#include "veneer/layout_box.h"
#include "veneer/style/computed_values.h"
#include "veneer/style/property.h"
#include "veneer/style/selector.h"
#include "veneer/text_field.h"
#include "veneer/variant.h"

namespace veneer {

class ElementDocument;
struct ImageTexture;
using style::PseudoClass;

struct ElementAttribute {
  std::string name;
  Variant value;
};

// A node of a document: an element with a tag, attributes, classes, states
// and children, or a run of text (ElementText). Elements are owned by their
// parent; a document's context keeps removed elements alive until its next
// update, so pointers held across an event stay valid that long.
class Element {
 public:
  explicit Element(std::string tag);
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const std::string& tagName() const { return tag_; }
  bool isText() const { return text_; }

  // The "id" attribute when it is text, else empty.
  const std::string& id() const { return id_; }
  void setId(std::string_view id);

  // Classes are kept in the "class" attribute, separated by blanks.
  bool isClassSet(std::string_view name) const;
  void setClass(std::string_view name, bool on);
  const std::vector<std::string>& classes() const { return classes_; }

  bool isPseudoClassSet(PseudoClass pseudo) const;
  void setPseudoClass(PseudoClass pseudo, bool on);
  style::PseudoClassSet pseudoClasses() const { return pseudoClasses_; }

  // Attributes in the order they were first set. Setting "id" or "class"
  // also sets the id or the classes.
  const Variant* attribute(std::string_view name) const;
  bool hasAttribute(std::string_view name) const { return attribute(name) != nullptr; }
  // The attribute when it holds text, else the fallback.
  std::string attributeText(std::string_view name, std::string_view fallback) const;
  void setAttribute(std::string_view name, Variant value);
  void removeAttribute(std::string_view name);
  std::span<const ElementAttribute> attributes() const { return attributes_; }

  Element* parentNode() const { return parent_; }
  // The document whose tree holds this element; null while outside one.
  ElementDocument* ownerDocument() const { return document_; }
  int numChildren() const { return static_cast<int>(children_.size()); }
  Element* child(int index) const;
  // Text, img, input and textarea take no children: appending to them is a
  // programming error and ends the process.
  Element* appendChild(std::unique_ptr<Element> child);
  // This element is `other` or one of its ancestors.
  bool contains(const Element* other) const;

  // Queries below this element (not the element itself), in document order.
  // Selector lists use the forms style sheets may use; a malformed one is a
  // programming error and ends the process.
  Element* getElementById(std::string_view id) const;
  std::vector<Element*> getElementsByTagName(std::string_view tag) const;
  Element* querySelector(std::string_view selectors) const;
  std::vector<Element*> querySelectorAll(std::string_view selectors) const;

  // The children written as markup: text encoded, attributes quoted,
  // childless elements as <tag></tag>, and img and input as <tag .../>.
  std::string innerRml() const;
  // Replaces the children with the elements and text of `rml`; markup outside
  // the supported subset leaves the element as it was and says why.
  bool setInnerRml(std::string_view rml, std::string& error);

  // A property of this element alone, above every rule of the style sheet.
  bool setProperty(std::string_view name, std::string_view value, std::string& error);
  void removeProperty(std::string_view name);
  // The element's values after the cascade, brought up to date first. Outside
  // a document they stay as they were when it left one.
  const style::ComputedValues& computedValues();

  // Takes the keyboard focus. Refused for an element outside a shown
  // document, outside a shown modal document while one is shown, with the
  // "disabled" attribute, or not displayed (display: none here or above).
  bool focus(bool focusVisible = false);
  // Gives the focus up to the document (or nobody, for the document itself).
  void blur();

  void addEventListener(EventId id, EventListener* listener, bool inCapturePhase = false);
  void removeEventListener(EventId id, EventListener* listener, bool inCapturePhase = false);
  // Sends an event with this element as target; false when a listener
  // stopped its propagation.
  bool dispatchEvent(EventId id, EventParameters parameters = {});

  // Where the last layout of its document put the element.
  const LayoutBox& layoutBox() const { return layout_; }
  // The border box's top left in the context, with every scrolling
  // ancestor's scroll applied.
  Vector2f absoluteOffset() const;
  // Scrolling of the content of an element whose overflow is not visible.
  // Set values are kept between 0 and what the content overflows by.
  float scrollTop() const { return layout_.scroll.y; }
  void setScrollTop(float top);
  float scrollHeight() const { return layout_.scrollableSize.y; }
  // The padding box's height.
  float clientHeight() const;
  // Scrolls each scrolling ancestor the least that shows the element whole
  // (its top, when it is taller than the view), laying the document out
  // first when it changed.
  void scrollIntoView();

 protected:
  Element(std::string tag, bool text);
  // An attribute was set or removed.
  virtual void attributeChanged(std::string_view name);
  // Its document must be laid out again before it is drawn.
  void markLayoutDirty();

 private:
  friend class Context;
  friend class DocumentRenderer;
  friend class ElementDocument;
  friend class Layout;

  struct Listener {
    EventId id;
    EventListener* listener;
    bool inCapturePhase;
  };

  void markStyleDirty();
  void setDocument(ElementDocument* document);
  void releaseChildren();
  void dropListeners();  // of this element and everything below it
  void writeRml(std::string& out) const;
  void callListeners(Event& event, bool targetPhase);
  template <typename Visit>
  bool visitBelow(Visit&& visit) const;

  std::string tag_;
  bool text_ = false;
  std::string id_;
  std::vector<std::string> classes_;
  std::vector<ElementAttribute> attributes_;
  style::PseudoClassSet pseudoClasses_ = 0;
  std::vector<style::Declaration> localProperties_;
  Element* parent_ = nullptr;
  ElementDocument* document_ = nullptr;
  std::vector<std::unique_ptr<Element>> children_;
  std::vector<Listener> listeners_;
  style::ComputedValues computed_;
  LayoutBox layout_;
  bool styleDirty_ = true;       // this element and everything below needs computing
  bool childStyleDirty_ = false;  // something below does
};

// A run of text between elements, entities decoded. Its tag is "#text".
// Layout collapses its white space and breaks it into lines.
class ElementText : public Element {
 public:
  explicit ElementText(std::string text);
  const std::string& text() const { return value_; }
  void setText(std::string text);
  // The lines of the last layout, from the text's own position.
  const std::vector<TextLine>& lines() const { return lines_; }

 private:
  friend class DocumentRenderer;
  friend class Layout;
  std::string value_;
  std::vector<TextLine> lines_;
  FontFaceHandle face_ = 0;
};

// An input or textarea: a text field whose value lives in the "value"
// attribute. Setting the value puts the caret at its end.
class ElementFormControl : public Element {
 public:
  explicit ElementFormControl(std::string tag) : Element(std::move(tag)) {}
  std::string value() const { return attributeText("value", ""); }
  void setValue(std::string_view value) { setAttribute("value", std::string(value)); }
  TextFieldKind kind() const;
  // The "maxlength" attribute as a count of characters; 0 for none.
  std::size_t maxLength() const;
  // Sets the value an edit made, keeping the caret where the edit left it.
  void applyEdit(std::string value);
  const TextField& field() const { return field_; }
  TextField& field() { return field_; }

 protected:
  void attributeChanged(std::string_view name) override;

 private:
  TextField field_;
  bool editing_ = false;
};

// An img: the texture of its "src", loaded by the context when it is laid
// out, and held while the element lives.
class ElementImage : public Element {
 public:
  ElementImage() : Element("img") {}
  ~ElementImage() override;
  // Null before the first layout or without a render interface.
  const ImageTexture* texture() const { return texture_.get(); }

 protected:
  void attributeChanged(std::string_view name) override;

 private:
  friend class Layout;
  std::shared_ptr<const ImageTexture> texture_;
};

}  // namespace veneer
