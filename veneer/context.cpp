#include "veneer/context.h"

#include <fmt/format.h>

#include <algorithm>

#include "veneer/document_builder.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/file_interface.h"
#include "veneer/system_interface.h"

namespace veneer {
namespace {

constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxStyleSheetBytes = 1024 * 1024;

}  // namespace

Context::Context(Engine& engine, std::string name, Vector2i dimensions, RenderInterface* render)
    : engine_(engine), name_(std::move(name)), render_(render) {
  setDimensions(dimensions);
}

Context::~Context() {
  focus_ = nullptr;
  released_.clear();
  documents_.clear();
}

void Context::setDimensions(Vector2i dimensions) { dimensions_ = {std::max(dimensions.x, 0), std::max(dimensions.y, 0)}; }

void Context::setDensityIndependentPixelRatio(float ratio) {
  if (ratio > 0) dpRatio_ = ratio;
}

ElementDocument* Context::loadDocument(const std::string& path, std::string& error) {
  std::string text;
  if (!read_file(engine_.files(), path, kMaxDocumentBytes, text, error)) return nullptr;
  return loadDocumentFromMemory(text, path, error);
}

ElementDocument* Context::loadDocumentFromMemory(std::string_view rml, const std::string& sourceUrl,
                                                 std::string& error) {
  const std::string source = sourceUrl.empty() ? std::string("document") : sourceUrl;
  auto document = std::make_unique<ElementDocument>(*this, sourceUrl);
  DocumentBuilder builder(*document);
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
  documents_.push_back(std::move(document));
  return documents_.back().get();
}

void Context::unloadDocument(ElementDocument* document) {
  if (document && &document->context() == this) document->close();
}

void Context::unloadAllDocuments() {
  while (!documents_.empty()) documents_.back()->close();
}

ElementDocument* Context::document(int index) const {
  if (index < 0 || index >= numDocuments()) return nullptr;
  return documents_[static_cast<std::size_t>(index)].get();
}

void Context::update() {
  released_.clear();
  for (const auto& document : documents_) {
    if (document->isVisible()) document->updateStyle();
  }
}

void Context::setFocus(Element* element, bool focusVisible) {
  Element* old = focus_;
  if (old == element) {
    if (element) element->setPseudoClass(PseudoClass::FocusVisible, focusVisible);
    return;
  }
  focus_ = element;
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
}

bool Context::modalElsewhere(const ElementDocument* document) const {
  return std::any_of(documents_.begin(), documents_.end(), [&](const auto& other) {
    return other.get() != document && other->isVisible() && other->isModal();
  });
}

void Context::release(std::unique_ptr<Element> element) { released_.push_back(std::move(element)); }

void Context::detach(ElementDocument* document) {
  const auto found = std::find_if(documents_.begin(), documents_.end(),
                                  [&](const auto& held) { return held.get() == document; });
  if (found == documents_.end()) return;
  released_.push_back(std::move(*found));
  documents_.erase(found);
}

}  // namespace veneer
