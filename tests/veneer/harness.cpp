/*
 * Helpers shared by the engine tests: they find and read test documents, print colours as hex, and
 * set up a Harness that owns one engine and one context for loading documents. Document names
 * starting with "setup." resolve under SETUP_DOCUMENTS and all others under VENEER_DOCUMENTS. When
 * there is no context or no element to return a reference to, the process aborts. A refused
 * document only fails the current test and comes back as null.
 */
#include "tests/veneer/harness.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace veneer_test {
namespace {

// The context is bound to a reference member, so a failed creation has no null to return and the
// process aborts instead.
veneer::Context& makeContext(veneer::Engine& engine, veneer::Vector2i size) {
  std::string error;
  veneer::Context* context = engine.createContext("test", size, nullptr, error);
  if (!context) {
    std::fprintf(stderr, "no test context: %s\n", error.c_str());
    std::abort();
  }
  return *context;
}

}  // namespace

// The setup screen's document is built into setup_ui from its sources there.
std::string documentPath(std::string_view name) {
  // For example, "setup.rml" becomes SETUP_DOCUMENTS + "/setup.rml", and "menu.rml" becomes
  // VENEER_DOCUMENTS + "/menu.rml".
  return fmt::format("{}/{}", name.starts_with("setup.") ? SETUP_DOCUMENTS : VENEER_DOCUMENTS, name);
}

std::string readDocument(std::string_view name) {
  std::ifstream in(documentPath(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex(const veneer::style::Colour& colour) {
  // Each channel becomes two lowercase hex digits in r, g, b, a order, so {255, 0, 128, 255}
  // prints as "#ff0080ff".
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b, colour.a);
}

// The engine is declared before the context, so it is built first, as makeContext needs.
Harness::Harness(veneer::Vector2i size, const veneer::EngineInterfaces& interfaces)
    : engine(interfaces), context(makeContext(engine, size)) {}

veneer::ElementDocument* Harness::load(std::string_view name) {
  std::string error;
  veneer::ElementDocument* document = context.loadDocument(documentPath(name), error);
  // EXPECT_NE does not stop the test, so callers must still check for null.
  EXPECT_NE(document, nullptr) << error;
  return document;
}

veneer::ElementDocument* Harness::loadText(std::string_view rml, const std::string& sourceUrl) {
  std::string error;
  veneer::ElementDocument* document = context.loadDocumentFromMemory(rml, sourceUrl, error);
  EXPECT_NE(document, nullptr) << error;
  return document;
}

veneer::Element& Harness::byId(veneer::ElementDocument& document, std::string_view id) {
  veneer::Element* element = document.getElementById(id);
  if (!element) {
    // A string_view need not end in a null, so its length is passed explicitly with %.*s.
    std::fprintf(stderr, "%s has no element #%.*s\n", document.sourceUrl().c_str(), static_cast<int>(id.size()), id.data());
    std::abort();
  }
  return *element;
}

}  // namespace veneer_test
