#pragma once
#include "veneer/style/selector.h"

namespace veneer {

class Element;

// Whether the element is one the selector names; text nodes match nothing.
bool selector_matches(const style::Selector& selector, const Element& element);

}  // namespace veneer
