#pragma once
#include <string>
#include <string_view>

#include "veneer/style/computed_values.h"
#include "veneer/veneer.h"

namespace veneer_test {

// The path of one of the test documents.
std::string documentPath(std::string_view name);
std::string readDocument(std::string_view name);

// "#rrggbbaa", for comparing colours in messages a reader can check by eye.
std::string hex(const veneer::style::Colour& colour);

// An engine with one context of the given size, for loading documents.
class Harness {
 public:
  explicit Harness(veneer::Vector2i size = {1280, 720}, const veneer::EngineInterfaces& interfaces = {});
  veneer::Engine engine;
  veneer::Context& context;
  // Loads a document (a test document by name, or text); fails the test and
  // returns null when it is refused.
  veneer::ElementDocument* load(std::string_view name);
  veneer::ElementDocument* loadText(std::string_view rml, const std::string& sourceUrl = "test.rml");
  // The element of that id, failing the test when there is none.
  veneer::Element& byId(veneer::ElementDocument& document, std::string_view id);
};

}  // namespace veneer_test
