#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veneer/style/media_query.h"
#include "veneer/style/property.h"
#include "veneer/style/selector.h"

namespace veneer::style {

struct Rule {
  Selector selector;
  Specificity specificity;
  std::uint32_t block;  // its declarations
  std::int32_t media;   // its media query, or -1
  std::uint32_t order;  // position in the sheet: later wins among equals
};

// The rules of one document: every sheet it links or holds, in order.
class StyleSheet {
 public:
  // Appends the rules of one sheet text. On failure nothing is added and
  // `error` reads "<source>:<line>: <what>"; `firstLine` is the line the text
  // starts on in its source.
  bool parse(std::string_view text, std::string_view source, int firstLine, std::string& error);

  const std::vector<Rule>& rules() const { return rules_; }
  std::span<const Declaration> declarations(const Rule& rule) const { return blocks_[rule.block]; }
  const std::vector<MediaQuery>& mediaQueries() const { return media_; }

  // Appends the indices of the rules that can match an element with this
  // tag, id and classes: those whose last step names that id, one of those
  // classes or that tag, or names none of them. The rest cannot match.
  void candidateRules(std::string_view tag, std::string_view id, std::span<const std::string> classes,
                      std::vector<std::uint32_t>& out) const;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Index = std::unordered_map<std::string, std::vector<std::uint32_t>, NameHash, std::equal_to<>>;

  static void appendFrom(const Index& index, std::string_view key, std::vector<std::uint32_t>& out);
  void addToIndex(std::uint32_t rule);

  std::vector<Rule> rules_;
  std::vector<std::vector<Declaration>> blocks_;
  std::vector<MediaQuery> media_;
  Index byId_;
  Index byClass_;
  Index byTag_;
  std::vector<std::uint32_t> universal_;
};

}  // namespace veneer::style
