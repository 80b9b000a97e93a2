#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/style/tokenizer.h"

namespace veneer::style {

// The states code and input set on elements and style sheets can select.
enum class PseudoClass : std::uint8_t {
  Hover,
  Active,
  Focus,
  FocusVisible,
  Checked,
  Disabled,
  Selected,
  Shown,
};
inline constexpr int kPseudoClassCount = 8;
using PseudoClassSet = std::uint16_t;
constexpr PseudoClassSet pseudo_class_bit(PseudoClass pseudo) {
  return static_cast<PseudoClassSet>(1u << static_cast<unsigned>(pseudo));
}
std::optional<PseudoClass> pseudo_class_named(std::string_view name);
std::string_view pseudo_class_name(PseudoClass pseudo);

// Compared field by field: ids outweigh classes and states, which outweigh tags.
struct Specificity {
  std::uint16_t ids = 0;
  std::uint16_t classes = 0;
  std::uint16_t tags = 0;
  friend auto operator<=>(const Specificity&, const Specificity&) = default;
};

// One step of a selector: "button#save:hover", "*", ".row.provided".
struct CompoundSelector {
  std::string tag;  // empty: any tag
  std::string id;   // empty: any id
  std::vector<std::string> classes;
  PseudoClassSet pseudoClasses = 0;
};

enum class Combinator : std::uint8_t {
  Descendant,  // "a b"
  Child,       // "a > b"
};

struct Selector {
  std::vector<CompoundSelector> compounds;  // left to right
  std::vector<Combinator> combinators;      // combinators[i] joins compounds[i] and compounds[i + 1]
  Specificity specificity() const;
};

// A comma-separated list of selectors, for queries by code. Refusals name
// what is outside the supported forms (attribute selectors, sibling
// combinators, other pseudo-classes).
std::optional<std::vector<Selector>> parse_selector_list(std::string_view text, std::string& error);

// The same over a style sheet's tokens between a rule's start and its '{';
// errors are the bare reason, the caller names the line.
bool parse_selector_tokens(std::span<const Token> tokens, std::vector<Selector>& out, std::string& error);

}  // namespace veneer::style
