/*
 * Thin wrappers that route the menu's text encoding and attribute reads through the veneer markup
 * library.
 */
#include "runtime/ui/markup_text.h"

#include "veneer/element.h"
#include "veneer/markup/entities.h"

namespace psx::ui {

std::string rmlTextMarkup(std::string_view text) { return veneer::markup::encode_rml(text); }

std::string rmlAttributeText(const veneer::Element& element, std::string_view name, std::string_view fallback) {
  return element.attributeText(name, fallback);
}

}  // namespace psx::ui
