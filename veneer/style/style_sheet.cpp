/*
 * Parses one style sheet text into rules, declaration blocks and media queries and appends them to
 * a StyleSheet, filing each rule in a lookup index by the last compound of its selector.
 * StyleSheet::parse checks the size, tokenizes, then runs a SheetReader over the tokens into a
 * local Parsed. Only after the whole text succeeds are its local indices rebased and merged, so a
 * failure leaves the sheet as it was. SheetReader moves one cursor through the tokens, hands each
 * prelude or value to parse_selector_tokens, parse_media_query or parse_declaration, and writes
 * the first error into the caller's string.
 */
#include "veneer/style/style_sheet.h"

#include <fmt/format.h>

namespace veneer::style {
namespace {

// 1024 * 1024 = 1048576 bytes, checked before any tokenizing work is done.
constexpr std::size_t kMaxSheetBytes = 1024 * 1024;

// The block, media and order values in these rules count from zero within this one text until
// StyleSheet::parse rebases them.
struct Parsed {
  std::vector<Rule> rules;
  std::vector<std::vector<Declaration>> blocks;
  std::vector<MediaQuery> media;
};

class SheetReader {
 public:
  SheetReader(const std::vector<Token>& tokens, std::string_view source, std::string& error)
      : tokens_(tokens), source_(source), error_(error) {}

  // Only @media is accepted at the top level; a stray '}' fails; anything else is read as a rule
  // outside any media query (-1). Succeeds only on reaching End.
  bool run(Parsed& out) {
    for (;;) {
      skipSpace();
      const Token& t = token();
      if (t.kind == TokenKind::End) return true;
      if (t.kind == TokenKind::AtKeyword) {
        if (t.text != "media") return fail(t.line, fmt::format("@{} rules are not supported", t.text));
        if (!readMedia(out)) return false;
      } else if (t.kind == TokenKind::CloseBrace) {
        return fail(t.line, "'}' closes nothing");
      } else if (!readRule(out, -1)) {
        return false;
      }
    }
  }

 private:
  // Reading never runs past the list, because tokenize ends it with End and every loop here stops
  // at End before advancing.
  const Token& token() const { return tokens_[pos_]; }
  bool at(TokenKind kind) const { return token().kind == kind; }
  void skipSpace() {
    while (at(TokenKind::Whitespace)) ++pos_;
  }
  // Overwrites the error string and returns false, so callers can write `return fail(...)`.
  bool fail(int line, std::string_view what) {
    error_ = fmt::format("{}:{}: {}", source_, line, what);
    return false;
  }

  // Moves to the '{' that ends a prelude; fails at ';', '}' or the end.
  bool seekOpenBrace(int line, std::string_view what) {
    // Leaves pos_ on the '{', so the prelude is the tokens from the caller's start up to but not
    // including pos_.
    while (!at(TokenKind::OpenBrace)) {
      if (at(TokenKind::End) || at(TokenKind::Semicolon) || at(TokenKind::CloseBrace)) {
        return fail(line, fmt::format("{} is not followed by '{{'", what));
      }
      ++pos_;
    }
    return true;
  }

  bool readMedia(Parsed& out) {
    const int line = token().line;
    // The prelude starts after the keyword and may include Whitespace tokens.
    const std::size_t start = ++pos_;
    if (!seekOpenBrace(line, "@media")) return false;
    MediaQuery query;
    std::string reason;
    if (!parse_media_query(std::span(tokens_).subspan(start, pos_ - start), query, reason)) return fail(line, reason);
    out.media.push_back(std::move(query));
    // The position of this query within Parsed; each rule nested in the block stores it.
    const auto media = static_cast<std::int32_t>(out.media.size() - 1);
    // Steps over the '{' that seekOpenBrace stopped on.
    ++pos_;
    for (;;) {
      skipSpace();
      if (at(TokenKind::CloseBrace)) {
        ++pos_;
        return true;
      }
      if (at(TokenKind::End)) return fail(line, "the @media block is never closed");
      // Nested at-rules are refused; a media block holds only plain rules.
      if (at(TokenKind::AtKeyword)) return fail(token().line, fmt::format("@{} inside @media is not supported", token().text));
      if (!readRule(out, media)) return false;
    }
  }

  // A selector list shares one declaration block: "a, .b { color: red }" stores one block and
  // pushes two rules that both point at it, with consecutive order values.
  bool readRule(Parsed& out, std::int32_t media) {
    const int line = token().line;
    const std::size_t start = pos_;
    if (!seekOpenBrace(line, "the selector")) return false;
    std::vector<Selector> selectors;
    std::string reason;
    if (!parse_selector_tokens(std::span(tokens_).subspan(start, pos_ - start), selectors, reason)) {
      return fail(line, reason);
    }
    ++pos_;
    std::vector<Declaration> declarations;
    if (!readDeclarations(line, declarations)) return false;
    out.blocks.push_back(std::move(declarations));
    const auto block = static_cast<std::uint32_t>(out.blocks.size() - 1);
    for (Selector& selector : selectors) {
      const Specificity specificity = selector.specificity();
      // order is the rule's position in out.rules at push time, so a later rule always has a
      // higher order.
      out.rules.push_back({std::move(selector), specificity, block, media, static_cast<std::uint32_t>(out.rules.size())});
    }
    return true;
  }

  // Stray ';' are skipped, so "a { ; color: red;; }" reads one declaration. A value runs up to
  // ';', '}' or End; its terminator is left for the next pass of the loop, which consumes it.
  bool readDeclarations(int ruleLine, std::vector<Declaration>& out) {
    for (;;) {
      skipSpace();
      if (at(TokenKind::CloseBrace)) {
        ++pos_;
        return true;
      }
      if (at(TokenKind::End)) return fail(ruleLine, "the rule is never closed");
      if (at(TokenKind::Semicolon)) {
        ++pos_;
        continue;
      }
      const Token& name = token();
      if (name.kind != TokenKind::Ident) {
        return fail(name.line, fmt::format("a property name is expected, not {}", describe(name)));
      }
      ++pos_;
      skipSpace();
      if (!at(TokenKind::Colon)) return fail(name.line, fmt::format("':' must follow the property name '{}'", name.text));
      // The value span starts right after the colon and can begin with Whitespace.
      const std::size_t start = ++pos_;
      while (!at(TokenKind::Semicolon) && !at(TokenKind::CloseBrace) && !at(TokenKind::End)) {
        if (at(TokenKind::OpenBrace)) return fail(token().line, fmt::format("'{{' inside the value of '{}'", name.text));
        ++pos_;
      }
      std::string reason;
      if (!parse_declaration(name.text, std::span(tokens_).subspan(start, pos_ - start), out, reason)) {
        return fail(name.line, reason);
      }
    }
  }

  const std::vector<Token>& tokens_;
  std::string_view source_;
  std::string& error_;
  std::size_t pos_ = 0;
};

}  // namespace

// The error comes from exactly one place: the size check, tokenize or SheetReader.
bool StyleSheet::parse(std::string_view text, std::string_view source, int firstLine, std::string& error) {
  if (text.size() > kMaxSheetBytes) {
    error = fmt::format("{}:{}: the style sheet is {} bytes; at most {} are read", source, firstLine, text.size(),
                        kMaxSheetBytes);
    return false;
  }
  std::vector<Token> tokens;
  if (!tokenize(text, source, firstLine, tokens, error)) return false;
  Parsed parsed;
  // Parsed is local, so a failure here discards everything read from this text.
  if (!SheetReader(tokens, source, error).run(parsed)) return false;

  // Rebasing: if the sheet already holds 10 rules, 4 blocks and 1 media query, a parsed rule with
  // block 0, order 0 and media 0 becomes block 4, order 10 and media 1; media -1 stays -1.
  const auto firstRule = static_cast<std::uint32_t>(rules_.size());
  const auto firstBlock = static_cast<std::uint32_t>(blocks_.size());
  const auto firstMedia = static_cast<std::int32_t>(media_.size());
  for (Rule& rule : parsed.rules) {
    rule.block += firstBlock;
    rule.order += firstRule;
    if (rule.media >= 0) rule.media += firstMedia;
    rules_.push_back(std::move(rule));
    // The rule's index is its position in rules_ right after the push.
    addToIndex(static_cast<std::uint32_t>(rules_.size() - 1));
  }
  // Appending blocks and queries after the rules is fine, because the bases were taken from the
  // sizes before anything was added.
  for (auto& block : parsed.blocks) blocks_.push_back(std::move(block));
  for (auto& query : parsed.media) media_.push_back(std::move(query));
  return true;
}

// Files each rule under exactly one key, the narrowest name in the last compound: its id, else its
// first class, else its tag, else the universal list. compounds.back() requires at least one
// compound.
void StyleSheet::addToIndex(std::uint32_t rule) {
  const CompoundSelector& last = rules_[rule].selector.compounds.back();
  if (!last.id.empty()) {
    byId_[last.id].push_back(rule);
  } else if (!last.classes.empty()) {
    // A compound such as ".a.b" matches only elements carrying both classes, so filing it under
    // "a" alone still lets candidateRules find it when it scans the element's classes.
    byClass_[last.classes.front()].push_back(rule);
  } else if (!last.tag.empty()) {
    byTag_[last.tag].push_back(rule);
  } else {
    universal_.push_back(rule);
  }
}

// An empty key is skipped, so an element without an id looks nothing up. The transparent hash and
// equal_to<> let a string_view key search without building a std::string.
void StyleSheet::appendFrom(const Index& index, std::string_view key, std::vector<std::uint32_t>& out) {
  if (key.empty()) return;
  const auto found = index.find(key);
  if (found != index.end()) out.insert(out.end(), found->second.begin(), found->second.end());
}

// out is neither cleared nor sorted: indices come grouped by id, classes, tag, then universal, and
// a class name repeated in `classes` adds its rules twice.
void StyleSheet::candidateRules(std::string_view tag, std::string_view id, std::span<const std::string> classes,
                                std::vector<std::uint32_t>& out) const {
  appendFrom(byId_, id, out);
  for (const std::string& name : classes) appendFrom(byClass_, name, out);
  appendFrom(byTag_, tag, out);
  out.insert(out.end(), universal_.begin(), universal_.end());
}

}  // namespace veneer::style
