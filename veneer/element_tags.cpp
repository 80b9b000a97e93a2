/*
 * Holds the fixed table of tags the engine knows, each with where it may stand and what content it
 * takes, and builds fresh elements from table entries. find_tag returns a pointer into the static
 * table, so it stays valid for the life of the program. make_element chooses the element class by
 * the tag's name: input and textarea become form controls, img becomes an image, and every other
 * tag becomes a plain Element.
 */
#include "veneer/element_tags.h"

#include <array>
#include <string>

#include "veneer/element.h"

namespace veneer {
namespace {

using markup::Content;

// The array size must equal the number of entries listed.
constexpr std::array<TagInfo, 22> kTags = {{
    {"rml", TagPlace::Root, Content::Elements},
    {"head", TagPlace::Rml, Content::Elements},
    {"body", TagPlace::Rml, Content::Elements},
    {"title", TagPlace::Head, Content::Text},
    {"link", TagPlace::Head, Content::Empty},
    {"style", TagPlace::Head, Content::RawText},
    {"div", TagPlace::Body, Content::Elements},
    {"p", TagPlace::Body, Content::Elements},
    {"span", TagPlace::Body, Content::Elements},
    {"h1", TagPlace::Body, Content::Elements},
    {"label", TagPlace::Body, Content::Elements},
    {"button", TagPlace::Body, Content::Elements},
    {"img", TagPlace::Body, Content::Empty},
    {"input", TagPlace::Body, Content::Empty},
    {"textarea", TagPlace::Body, Content::Text},
    {"tab-bar", TagPlace::Body, Content::Elements},
    {"tab", TagPlace::Body, Content::Elements},
    {"pane", TagPlace::Body, Content::Elements},
    {"select-button", TagPlace::Body, Content::Elements},
    {"key", TagPlace::Body, Content::Elements},
    {"value", TagPlace::Body, Content::Elements},
    {"glyph", TagPlace::Body, Content::Elements},
}};

}  // namespace

const TagInfo* find_tag(std::string_view name) {
  // A linear scan by exact, case-sensitive name.
  for (const TagInfo& info : kTags) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// This does not check info.place, so a caller must first make sure the tag belongs in a body, as
// createElement does.
std::unique_ptr<Element> make_element(const TagInfo& info) {
  if (info.name == "input" || info.name == "textarea") return std::make_unique<ElementFormControl>(std::string(info.name));
  if (info.name == "img") return std::make_unique<ElementImage>();
  return std::make_unique<Element>(std::string(info.name));
}

}  // namespace veneer
