/*
 * A Context owns a list of loaded documents and drives them each frame. update lays out the
 * visible documents. render rebuilds a document's renderer only when its layout generation has
 * changed, uploads the font atlas pages as textures, and then draws. The context also tracks the
 * focus, hover and active elements. Released elements and detached documents are held in released_
 * and destroyed at the next update or when the context is destroyed, not at once.
 */
#include "veneer/context.h"

#include <fmt/format.h>

#include <algorithm>

#include "veneer/document_builder.h"
#include "veneer/document_renderer.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/file_interface.h"
#include "veneer/font_engine_interface.h"
#include "veneer/render_interface.h"
#include "veneer/system_interface.h"

namespace veneer {
namespace {

// Size limits passed to read_file: 4 MiB for a document and 1 MiB for each linked style sheet.
constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxStyleSheetBytes = 1024 * 1024;

}  // namespace

Context::Context(Engine& engine, std::string name, Vector2i dimensions, RenderInterface* render)
    : engine_(engine), name_(std::move(name)), render_(render), images_(render) {
  setDimensions(dimensions);
}

// Documents release their geometry and images before the glyph textures go.
Context::~Context() {
  // The element pointers are cleared first. Released elements and documents go next, then the
  // glyph textures, which need the render interface.
  focus_ = hover_ = active_ = nullptr;
  released_.clear();
  documents_.clear();
  if (render_) {
    for (const auto& [texture, version] : glyphPages_) {
      // Only non-zero handles were generated, so only those are released.
      if (texture) render_->releaseTexture(texture);
    }
  }
}

// Negative sizes are clamped to 0.
void Context::setDimensions(Vector2i dimensions) { dimensions_ = {std::max(dimensions.x, 0), std::max(dimensions.y, 0)}; }

void Context::setDensityIndependentPixelRatio(float ratio) {
  // A zero or negative ratio is ignored and the previous ratio is kept.
  if (ratio > 0) dpRatio_ = ratio;
}

ElementDocument* Context::loadDocument(const std::string& path, std::string& error) {
  std::string text;
  if (!read_file(engine_.files(), path, kMaxDocumentBytes, text, error)) return nullptr;
  // The path is passed on as the source URL, so linked style sheets resolve relative to the file.
  return loadDocumentFromMemory(text, path, error);
}

ElementDocument* Context::loadDocumentFromMemory(std::string_view rml, const std::string& sourceUrl,
                                                 std::string& error) {
  // An empty URL is shown as "document" in messages, but the document itself keeps the empty URL.
  const std::string source = sourceUrl.empty() ? std::string("document") : sourceUrl;
  auto document = std::make_unique<ElementDocument>(*this, sourceUrl);
  DocumentBuilder builder(*document);
  // On any failure the new document is destroyed, nothing is added, and null is returned with
  // error set.
  if (!markup::parse(rml, source, markup::Shape::Document, builder, error) || !builder.finish(source, error)) {
    return nullptr;
  }
  for (const DocumentBuilder::StyleSource& style : builder.styleSources()) {
    if (style.href.empty()) {
      if (!document->sheet_.parse(style.text, source, style.line, error)) return nullptr;
      continue;
    }
    const std::string path = engine_.system().joinPath(sourceUrl, style.href);
    std::string text;
    std::string reason;
    if (!read_file(engine_.files(), path, kMaxStyleSheetBytes, text, reason)) {
      error = fmt::format("{}:{}: the style sheet '{}' was not read: {}", source, style.line, style.href, reason);
      return nullptr;
    }
    if (!document->sheet_.parse(text, path, 1, error)) return nullptr;
  }
  // The caller gets a raw pointer; the context keeps ownership until the document is closed and
  // detached.
  documents_.push_back(std::move(document));
  return documents_.back().get();
}

void Context::unloadDocument(ElementDocument* document) {
  // Null documents and documents of another context are ignored.
  if (document && &document->context() == this) document->close();
}

// The loop ends only if each close removes the last document from documents_.
void Context::unloadAllDocuments() {
  while (!documents_.empty()) documents_.back()->close();
}

ElementDocument* Context::document(int index) const {
  // Out-of-range indices give null.
  if (index < 0 || index >= numDocuments()) return nullptr;
  return documents_[static_cast<std::size_t>(index)].get();
}

void Context::update() {
  // Elements and documents released since the last update are destroyed here.
  released_.clear();
  for (const auto& document : documents_) {
    if (document->isVisible()) document->updateLayout();
  }
}

// Each atlas page becomes a texture, made again when glyphs were added to it.
void Context::syncGlyphPages() {
  FontEngineInterface* fonts = engine_.fontEngine();
  // Without a font engine the page count is 0 and both vectors shrink to empty. New slots start
  // with handle 0 and version 0.
  const int pages = fonts ? fonts->atlasPageCount() : 0;
  glyphPages_.resize(static_cast<std::size_t>(pages), {0, 0});
  pageHandles_.resize(glyphPages_.size());
  for (int i = 0; i < pages; ++i) {
    auto& [texture, version] = glyphPages_[static_cast<std::size_t>(i)];
    const AtlasPageView page = fonts->atlasPage(i);
    // A page is uploaded when it has no texture yet or its version has moved on; the old texture
    // is released first.
    if (!texture || version != page.version) {
      if (texture) render_->releaseTexture(texture);
      texture = render_->generateTexture(page.rgba, page.dimensions);
      version = page.version;
    }
    // pageHandles_ is indexed like the atlas pages and is what the renderers and the debugger draw
    // with.
    pageHandles_[static_cast<std::size_t>(i)] = texture;
  }
}

void Context::render() {
  if (!render_) return;
  for (const auto& document : documents_) {
    if (!document->isVisible()) continue;
    // Layout is brought up to date before the generation check, so build always sees the current
    // layout.
    document->updateLayout();
    DocumentRenderer& renderer = *document->renderer_;
    if (renderer.generation() != document->layoutGeneration()) {
      renderer.build(*document, *render_, engine_.fontEngine());
      renderer.setGeneration(document->layoutGeneration());
    }
  }
  Debugger& debugger = engine_.debugger();
  const bool debugging = debugger.showsOn(this);
  // The debugger is prepared after the documents are built and before the pages are synced, and it
  // draws after every document.
  if (debugging) debugger.prepare(*this);
  // Building made the glyphs its text needs; their pages go up before drawing.
  syncGlyphPages();
  // A single timestamp is shared by every document drawn this frame.
  const double now = engine_.system().elapsedTime();
  for (const auto& document : documents_) {
    if (document->isVisible()) document->renderer_->draw(pageHandles_, now);
  }
  if (debugging) debugger.draw(*this, pageHandles_);
}

void Context::setFocus(Element* element, bool focusVisible) {
  Element* old = focus_;
  // Refocusing the same element only updates its focus-visible flag and dispatches no events.
  if (old == element) {
    if (element) element->setPseudoClass(PseudoClass::FocusVisible, focusVisible);
    return;
  }
  focus_ = element;
  // This is taken from the old element before focus changes, so closing the keyboard depends on
  // what held focus before.
  const bool typingBefore = dynamic_cast<ElementFormControl*>(old) != nullptr;
  auto* field = dynamic_cast<ElementFormControl*>(element);
  // The old element gets Blur before the new one gets Focus.
  if (old) {
    old->setPseudoClass(PseudoClass::Focus, false);
    old->setPseudoClass(PseudoClass::FocusVisible, false);
    old->dispatchEvent(EventId::Blur);
  }
  if (element) {
    element->setPseudoClass(PseudoClass::Focus, true);
    element->setPseudoClass(PseudoClass::FocusVisible, focusVisible);
    element->dispatchEvent(EventId::Focus);
  }
  // A text field taking the keyboard may bring up the host's on-screen one.
  if (field && focus_ == field) {
    field->field().touch(engine_.system().elapsedTime());
    const Vector2f at = field->absoluteOffset();
    // The keyboard is placed at the field's absolute offset plus the caret position, with the line
    // height passed as well.
    engine_.system().activateKeyboard({at.x + field->field().caretPosition().x, at.y + field->field().caretPosition().y},
                                      field->field().metrics().lineHeight);
  } else if (typingBefore) {
    // The keyboard closes when focus leaves a form control for something that did not keep it.
    engine_.system().deactivateKeyboard();
  }
}

bool Context::modalElsewhere(const ElementDocument* document) const {
  // True when any visible modal document other than the given one exists.
  return std::any_of(documents_.begin(), documents_.end(), [&](const auto& other) {
    return other.get() != document && other->isVisible() && other->isModal();
  });
}

// Destruction is deferred until the next update or until the context is destroyed.
void Context::release(std::unique_ptr<Element> element) { released_.push_back(std::move(element)); }

void Context::forget(const Element& element) {
  // A hover or active chain inside the element is cleared; focus is not touched here.
  if (element.contains(hover_)) setHoverChain(nullptr);
  if (element.contains(active_)) {
    setActiveChain(active_, false);
    active_ = nullptr;
  }
}

void Context::detach(ElementDocument* document) {
  // The document is forgotten before the search, even when it is not found. When it is found it is
  // moved into released_, so it lives until the next update.
  forget(*document);
  const auto found = std::find_if(documents_.begin(), documents_.end(),
                                  [&](const auto& held) { return held.get() == document; });
  if (found == documents_.end()) return;
  released_.push_back(std::move(*found));
  documents_.erase(found);
}

}  // namespace veneer
