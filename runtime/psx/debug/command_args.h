#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace psx::debug {

// A typed command line split into words. Stand-in: the splitting and the two
// word accessors only; the typed readers come with the command channel.
class CommandArgs {
 public:
  explicit CommandArgs(std::string_view text) : line(text) {
    std::size_t at = 0;
    while (at < line.size()) {
      if (isSeparator(line[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < line.size() && !isSeparator(line[end])) ++end;
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }

  std::string_view word(std::size_t i) const { return i < words.size() ? words[i] : std::string_view{}; }
  // From word i to the end of the line, trailing separators dropped.
  std::string_view rest(std::size_t i) const {
    if (i >= words.size()) return {};
    std::string_view text = line.substr(static_cast<std::size_t>(words[i].data() - line.data()));
    while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
    return text;
  }

  std::string_view line;
  std::vector<std::string_view> words;

 private:
  static bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
};

}  // namespace psx::debug
