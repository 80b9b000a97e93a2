#pragma once
#include <string>
#include <variant>

namespace veneer {

// An attribute's or event parameter's value: text, or a number or flag set
// by code.
using Variant = std::variant<std::string, int, double, bool>;

// The value as markup would write it: text as it is, numbers in decimal,
// flags as "true" or "false".
std::string variant_text(const Variant& value);

}  // namespace veneer
