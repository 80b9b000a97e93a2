/*
 * Parses selector text or tokens into Selector values and computes their specificity.
 * SelectorReader walks a token span with one cursor: readList splits on commas, readSelector reads
 * compound steps and the combinators between them, and readCompound reads a tag or '*' followed by
 * ids, classes and pseudo-classes. The first unsupported form stops the whole list with one error
 * written to the caller's string. Pseudo-class names map to enum values by their position in
 * kPseudoClassNames, and each is stored as a bit in a compound's set.
 */
#include "veneer/style/selector.h"

#include <fmt/format.h>

#include <array>
#include <bit>

namespace veneer::style {
namespace {

// Must list names in PseudoClass order, since the array index is the enumerator value in both
// lookups.
constexpr std::array<std::string_view, kPseudoClassCount> kPseudoClassNames = {
    "hover", "active", "focus", "focus-visible", "checked", "disabled", "selected", "shown",
};

// Matching walks ancestors once per descendant step; a bound keeps a hostile
// sheet from making that walk explode.
constexpr std::size_t kMaxSteps = 16;

class SelectorReader {
 public:
  SelectorReader(std::span<const Token> tokens, std::string& error) : tokens_(tokens), error_(error) {}

  // Each selector after a comma is read afresh, so a trailing comma reaches readCompound at the
  // end and fails with "a selector is missing".
  bool readList(std::vector<Selector>& out) {
    for (;;) {
      skipSpace();
      Selector selector;
      if (!readSelector(selector)) return false;
      out.push_back(std::move(selector));
      if (atEnd()) return true;
      ++pos_;  // the comma readSelector stopped at
    }
  }

 private:
  bool atEnd() const { return pos_ >= tokens_.size() || tokens_[pos_].kind == TokenKind::End; }
  const Token& token() const { return tokens_[pos_]; }
  bool isDelim(char c) const { return !atEnd() && token().kind == TokenKind::Delim && token().text[0] == c; }
  void skipSpace() {
    while (!atEnd() && token().kind == TokenKind::Whitespace) ++pos_;
  }

  bool fail(std::string what) {
    error_ = std::move(what);
    return false;
  }

  bool readSelector(Selector& selector) {
    for (;;) {
      // Checked before each step, so a selector holds at most kMaxSteps compounds.
      if (selector.compounds.size() == kMaxSteps) return fail(fmt::format("a selector of more than {} steps", kMaxSteps));
      CompoundSelector compound;
      if (!readCompound(compound)) return false;
      selector.compounds.push_back(std::move(compound));
      // White space is noted before it is skipped, and '>' is tested before it counts, so "a > b"
      // gives a child step while "a b" gives a descendant step.
      const bool spaced = !atEnd() && token().kind == TokenKind::Whitespace;
      skipSpace();
      if (atEnd() || token().kind == TokenKind::Comma) return true;
      if (isDelim('>')) {
        ++pos_;
        skipSpace();
        selector.combinators.push_back(Combinator::Child);
      } else if (isDelim('+') || isDelim('~')) {
        return fail(fmt::format("the sibling combinator '{}' is not supported", token().text));
      } else if (spaced) {
        selector.combinators.push_back(Combinator::Descendant);
      } else {
        return fail(fmt::format("unexpected {} in a selector", describe(token())));
      }
    }
  }

  bool readCompound(CompoundSelector& compound) {
    // If neither a tag, '*' nor any qualifier moved the cursor, the step is empty and refused
    // below.
    const std::size_t start = pos_;
    if (!atEnd() && token().kind == TokenKind::Ident) {
      compound.tag = token().text;
      ++pos_;
    } else if (isDelim('*')) {
      ++pos_;
    }
    for (;;) {
      if (atEnd()) break;
      const Token& t = token();
      if (t.kind == TokenKind::Hash) {
        if (!compound.id.empty()) return fail(fmt::format("two ids in one selector step (#{})", t.text));
        compound.id = t.text;
        ++pos_;
      } else if (isDelim('.')) {
        ++pos_;
        if (atEnd() || token().kind != TokenKind::Ident) return fail("a class name must follow '.'");
        compound.classes.emplace_back(token().text);
        ++pos_;
      } else if (t.kind == TokenKind::Colon) {
        ++pos_;
        if (!atEnd() && token().kind == TokenKind::Colon) return fail("pseudo-elements are not supported");
        if (atEnd() || token().kind != TokenKind::Ident) return fail("a pseudo-class name must follow ':'");
        const auto pseudo = pseudo_class_named(token().text);
        if (!pseudo) return fail(fmt::format("the pseudo-class :{} is not supported", token().text));
        // Looks one token ahead for '(' so that :hover() is refused here rather than leaving the
        // '(' to readSelector.
        if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == TokenKind::OpenParen) {
          return fail(fmt::format(":{}() takes no arguments", token().text));
        }
        // Bits are ORed, so a repeated pseudo-class counts once in specificity.
        compound.pseudoClasses |= pseudo_class_bit(*pseudo);
        ++pos_;
      } else if (isDelim('[')) {
        return fail("attribute selectors are not supported");
      } else {
        break;
      }
    }
    if (pos_ == start) {
      if (atEnd()) return fail("a selector is missing");
      return fail(fmt::format("unexpected {} in a selector", describe(token())));
    }
    return true;
  }

  std::span<const Token> tokens_;
  std::string& error_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PseudoClass> pseudo_class_named(std::string_view name) {
  for (std::size_t i = 0; i < kPseudoClassNames.size(); ++i) {
    if (kPseudoClassNames[i] == name) return static_cast<PseudoClass>(i);
  }
  return std::nullopt;
}

std::string_view pseudo_class_name(PseudoClass pseudo) { return kPseudoClassNames[static_cast<std::size_t>(pseudo)]; }

// For "button#save:hover .row", ids is 1, classes is 2 (one class and one pseudo-class bit) and
// tags is 1; '*' adds nothing.
Specificity Selector::specificity() const {
  Specificity s;
  for (const CompoundSelector& compound : compounds) {
    s.ids += compound.id.empty() ? 0 : 1;
    s.classes += static_cast<std::uint16_t>(compound.classes.size() + std::popcount(compound.pseudoClasses));
    s.tags += compound.tag.empty() ? 0 : 1;
  }
  return s;
}

bool parse_selector_tokens(std::span<const Token> tokens, std::vector<Selector>& out, std::string& error) {
  return SelectorReader(tokens, error).readList(out);
}

// Tokenizer errors are passed on unchanged; reader errors are prefixed with the selector text.
std::optional<std::vector<Selector>> parse_selector_list(std::string_view text, std::string& error) {
  std::vector<Token> tokens;
  if (!tokenize(text, "selector", 1, tokens, error)) return std::nullopt;
  std::vector<Selector> selectors;
  std::string reason;
  if (!parse_selector_tokens(tokens, selectors, reason)) {
    error = fmt::format("selector '{}': {}", text, reason);
    return std::nullopt;
  }
  return selectors;
}

}  // namespace veneer::style
