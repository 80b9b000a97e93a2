#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace psx::debug {

// A typed command line split into words. Stand-in: the splitting and the two
// word accessors only; the typed readers come with the command channel.
class CommandArgs {
 public:
  explicit CommandArgs(std::string_view text) : line_(text) {
    std::size_t at = 0;
    while (at < line_.size()) {
      if (isSeparator(line_[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < line_.size() && !isSeparator(line_[end])) ++end;
      words_.push_back(line_.substr(at, end - at));
      at = end;
    }
  }

  std::size_t count() const { return words_.size(); }
  // Empty past the last word.
  std::string_view word(std::size_t i) const { return i < words_.size() ? words_[i] : std::string_view{}; }
  // From word i to the end of the line, trailing separators dropped.
  std::string_view rest(std::size_t i) const {
    if (i >= words_.size()) return {};
    std::string_view text = line_.substr(static_cast<std::size_t>(words_[i].data() - line_.data()));
    while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
    return text;
  }
  std::string_view line() const { return line_; }

 private:
  std::string_view line_;
  std::vector<std::string_view> words_;

  static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
};

}  // namespace psx::debug
