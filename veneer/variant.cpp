/*
 * Turns a Variant into its markup text, checking text, int and double in turn, with bool as the
 * last case.
 */
#include "veneer/variant.h"

#include <fmt/format.h>

namespace veneer {

std::string variant_text(const Variant& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<int>(&value)) return fmt::format("{}", *number);
  if (const auto* real = std::get_if<double>(&value)) return fmt::format("{}", *real);
  // Only a bool is left here, so "true" or "false" is returned.
  return std::get<bool>(value) ? "true" : "false";
}

}  // namespace veneer
