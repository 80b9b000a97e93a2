#include "setup_ui/typed_path.h"

#include <algorithm>

#include "quorin/text.h"

namespace setup_ui {
namespace {

// %XX escapes decoded; a broken one, or one of a NUL byte (which no path
// holds), stays as it was typed.
std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      const int high = quorin::text::hex_digit(text[at + 1]);
      const int low = quorin::text::hex_digit(text[at + 2]);
      if (high >= 0 && low >= 0 && (high | low) != 0) {
        out += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    out += text[at];
  }
  return out;
}

// "file:///a/b", "file://localhost/a/b" and "file:/a/b" name /a/b; a URI
// of another host names nothing here and stays as it is.
std::string from_uri(std::string_view text) {
  constexpr std::string_view kScheme = "file:";
  constexpr std::string_view kLocalHost = "//localhost/";
  std::string_view rest = text.substr(kScheme.size());
  if (rest.starts_with(kLocalHost)) {
    rest.remove_prefix(kLocalHost.size() - 1);
  } else if (rest.starts_with("///")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with("//")) {
    return std::string(text);
  }
  return decoded(rest);
}

}  // namespace

std::string path_from_text(std::string_view text) {
  std::string_view line;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string_view candidate = quorin::text::trim(text.substr(at, end - at));
    at = end + 1;
    if (!candidate.empty() && !candidate.starts_with('#')) {
      line = candidate;
      break;
    }
  }
  if (line.size() >= 2 && (line.front() == '\'' || line.front() == '"') && line.back() == line.front()) {
    line = quorin::text::trim(line.substr(1, line.size() - 2));
  }
  if (line.starts_with("file:")) return from_uri(line);
  return std::string(line);
}

}  // namespace setup_ui
