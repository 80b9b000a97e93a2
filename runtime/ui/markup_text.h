#pragma once
#include <string>
#include <string_view>

namespace veneer {
class Element;
}

// Text going into the menu's documents.
namespace psx::ui {

// Plain text made safe as document content: "&", "<", ">" and the double
// quote become entities; every other byte is copied.
std::string rmlTextMarkup(std::string_view text);

// The element's attribute when it holds text, as stored; the fallback when
// it is absent or holds a number or a flag.
std::string rmlAttributeText(const veneer::Element& element, std::string_view name, std::string_view fallback);

}  // namespace psx::ui
