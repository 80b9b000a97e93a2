#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veneer/image_cache.h"
#include "veneer/input.h"
#include "veneer/types.h"

namespace veneer {

class Element;
class ElementDocument;
class ElementFormControl;
class Engine;
class RenderInterface;

// A surface of a given size holding documents, one keyboard focus among
// them, the pointer's place and the pixel ratio dp units and media queries
// are measured by. A host feeds it input, calls update() and then render()
// once a frame.
class Context {
 public:
  Context(Engine& engine, std::string name, Vector2i dimensions, RenderInterface* render);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const std::string& name() const { return name_; }
  Engine& engine() const { return engine_; }
  RenderInterface* renderInterface() const { return render_; }

  Vector2i dimensions() const { return dimensions_; }
  // Negative sizes count as 0.
  void setDimensions(Vector2i dimensions);
  float densityIndependentPixelRatio() const { return dpRatio_; }
  // A ratio that is not above 0 is ignored.
  void setDensityIndependentPixelRatio(float ratio);

  // Reads a document through the engine's file interface; its linked style
  // sheets are found beside it (the system interface's joinPath).
  ElementDocument* loadDocument(const std::string& path, std::string& error);
  // A document from text; `sourceUrl` names it in errors and places its
  // links and images, as if it had been read from there.
  ElementDocument* loadDocumentFromMemory(std::string_view rml, const std::string& sourceUrl, std::string& error);
  void unloadDocument(ElementDocument* document);
  void unloadAllDocuments();
  int numDocuments() const { return static_cast<int>(documents_.size()); }
  ElementDocument* document(int index) const;

  Element* focusElement() const { return focus_; }
  Element* hoverElement() const { return hover_; }
  Vector2i mousePosition() const { return mouse_; }
  // The element drawn topmost at a point of the context, among the shown
  // documents (only the modal one and those above it while one is shown).
  Element* elementAtPoint(Vector2f point);

  // Destroys what was closed or removed since the last update, then brings
  // the styles and the layout of the shown documents up to date.
  void update();
  // Draws the shown documents, in the order they were loaded, through the
  // render interface; nothing without one.
  void render();

  // Input, in pixels of the context, with the modifier keys held
  // (KeyModifier bits). Events go to the element under the pointer or to
  // the focus; each call is false when a listener stopped its event. What
  // listeners leave alone takes the engine's own action: the primary button
  // focuses and clicks, the wheel scrolls, Tab and Shift+Tab move the focus,
  // and a focused text field is edited.
  bool processMouseMove(int x, int y, int modifiers);
  bool processMouseButtonDown(int button, int modifiers);
  bool processMouseButtonUp(int button, int modifiers);
  // Positive deltas scroll down, in steps of three lines.
  bool processMouseWheel(float delta, int modifiers);
  // The pointer left the context: nothing is hovered any more.
  void processMouseLeave();
  bool processKeyDown(KeyIdentifier key, int modifiers);
  bool processKeyUp(KeyIdentifier key, int modifiers);
  // Text the player typed (UTF-8), for the focused text field.
  bool processTextInput(std::string_view text);

 private:
  friend class Element;
  friend class ElementDocument;

  void setFocus(Element* element, bool focusVisible);
  bool modalElsewhere(const ElementDocument* document) const;
  void release(std::unique_ptr<Element> element);
  void detach(ElementDocument* document);
  // Drops the pointer's hold on an element leaving its document or hidden
  // with it.
  void forget(const Element& element);
  void syncGlyphPages();
  void updateHover();
  void setHoverChain(Element* element);
  void setActiveChain(Element* element, bool on);
  ElementDocument* keyTarget() const;
  void moveFocus(int direction);
  void editField(ElementFormControl& field, KeyIdentifier key, int modifiers);
  void commitEdit(ElementFormControl& field, std::string value);

  Engine& engine_;
  std::string name_;
  Vector2i dimensions_;
  float dpRatio_ = 1;
  RenderInterface* render_;
  ImageCache images_;
  std::vector<std::unique_ptr<ElementDocument>> documents_;
  std::vector<std::unique_ptr<Element>> released_;
  Element* focus_ = nullptr;
  Element* hover_ = nullptr;
  Element* active_ = nullptr;  // under the primary button when it went down
  Vector2i mouse_{-1, -1};
  std::string cursor_;
  std::vector<std::pair<TextureHandle, std::uint32_t>> glyphPages_;  // texture and atlas version
  std::vector<TextureHandle> pageHandles_;
};

}  // namespace veneer
