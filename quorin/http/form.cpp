/*
 * Splits application/x-www-form-urlencoded text at '&' and each piece at its first '='. It then
 * decodes the name and the value separately with decode, which turns '+' into a space and %XX into
 * one byte.
 */
#include "quorin/http/form.h"

#include <optional>

#include "quorin/text.h"

namespace quorin::http {
namespace {

std::optional<std::string> decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Two hex digits must follow, so "%4" at the end or "%G1" yields nullopt.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = quorin::text::hex_digit(text[i + 1]);
      const int low = quorin::text::hex_digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool parse_form_urlencoded(std::string_view text, std::vector<FormField>& fields, std::string& error) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // "a=1&&b=2" skips the empty piece, and "flag" with no '=' gives an empty value.
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    // Decoding happens after the split, so a "%3D" in a name stays part of the name as '='.
    const std::optional<std::string> name = decode(piece.substr(0, equals));
    const std::optional<std::string> value =
        decode(equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
    if (!name || !value) {
      error = "invalid percent-encoding in form data";
      return false;
    }
    fields.push_back({*name, *value});
  }
  return true;
}

}  // namespace quorin::http
