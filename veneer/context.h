#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/types.h"

namespace veneer {

class Element;
class ElementDocument;
class Engine;
class RenderInterface;

// A surface of a given size holding documents, one keyboard focus among
// them, and the pixel ratio dp units and media queries are measured by.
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
  // links, as if it had been read from there.
  ElementDocument* loadDocumentFromMemory(std::string_view rml, const std::string& sourceUrl, std::string& error);
  void unloadDocument(ElementDocument* document);
  void unloadAllDocuments();
  int numDocuments() const { return static_cast<int>(documents_.size()); }
  ElementDocument* document(int index) const;

  Element* focusElement() const { return focus_; }

  // Destroys what was closed or removed since the last update, then brings
  // the styles of the shown documents up to date.
  void update();

 private:
  friend class Element;
  friend class ElementDocument;

  void setFocus(Element* element, bool focusVisible);
  bool modalElsewhere(const ElementDocument* document) const;
  void release(std::unique_ptr<Element> element);
  void detach(ElementDocument* document);

  Engine& engine_;
  std::string name_;
  Vector2i dimensions_;
  float dpRatio_ = 1;
  RenderInterface* render_;
  std::vector<std::unique_ptr<ElementDocument>> documents_;
  std::vector<std::unique_ptr<Element>> released_;
  Element* focus_ = nullptr;
};

}  // namespace veneer
