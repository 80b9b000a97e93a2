#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

#include "veneer/markup/parser.h"

namespace veneer {

class Element;

// Where an element of a tag may stand in a document.
enum class TagPlace : std::uint8_t {
  Root,  // <rml>, the document's root
  Rml,   // directly inside <rml>: <head>, <body>
  Head,  // inside <head>
  Body,  // inside <body>, at any depth
};

struct TagInfo {
  std::string_view name;
  TagPlace place;
  markup::Content content;
};

// The tags the engine knows; null for any other.
const TagInfo* find_tag(std::string_view name);

// A new, detached element for a tag that stands in a body.
std::unique_ptr<Element> make_element(const TagInfo& info);

}  // namespace veneer
