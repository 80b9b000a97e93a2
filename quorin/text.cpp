#include "quorin/text.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <system_error>

namespace quorin::text {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Real>
std::from_chars_result readReal(const char* first, const char* last, Real& value) {
  if (first == last || *first == '+' || isSpace(*first)) return {first, std::errc::invalid_argument};
  std::istringstream in(std::string(first, last));
  in.imbue(std::locale::classic());
  Real read{};
  in >> read;
  if (in.fail()) return {first, std::errc::invalid_argument};
  const std::streamoff consumed = in.eof() ? (last - first) : static_cast<std::streamoff>(in.tellg());
  value = read;
  return {first + consumed, std::errc{}};
}

// The length of the well-formed UTF-8 sequence starting at `i`, or 0 when
// the byte there starts none (a stray continuation byte, an overlong form,
// a surrogate, a value past U+10FFFF or a sequence cut short).
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the second byte's range; later ones are always 80..BF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// The code point of one well-formed sequence, as utf8Length measured it.
char32_t codePoint(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  char32_t point = lead & (0x7F >> sequence.size());
  for (std::size_t k = 1; k < sequence.size(); ++k) {
    point = point << 6 | (static_cast<unsigned char>(sequence[k]) & 0x3F);
  }
  return point;
}

// What printable passes through as it is. Nearly every log line is made
// of nothing else, so a run of it is copied whole, not decoded byte by byte.
// The backslash begins every escape, so it is escaped itself.
bool isPlainAscii(unsigned char c) { return ((c >= 0x20 && c < 0x7F) || c == '\t') && c != '\\'; }

bool isC1Control(char32_t point) { return point >= 0x80 && point <= 0x9F; }

// The embeddings, overrides and isolates, and the two that close them: one
// left open reorders the text after it up to the end of its line, so a path
// holding one could show a line's words in another order than written.
bool isBidiControl(char32_t point) {
  return (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

// A backslash, the kind and the value in lower-case hex digits.
void appendEscape(std::string& out, char kind, char32_t value, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string_view> nearest_name(std::string_view name, std::span<const std::string> candidates,
                                             std::string_view prefix) {
  // Names come from the environment and files: a long one is no slip of the
  // keyboard, and its table would cost for nothing.
  constexpr std::size_t kLongestName = 128;
  if (name.size() > kLongestName) return std::nullopt;
  const std::size_t own = name.size() - (name.starts_with(prefix) ? prefix.size() : 0);
  const std::size_t allowed = std::min<std::size_t>(2, own / 3);
  const std::string wanted = ascii_lower(name);
  std::optional<std::string_view> best;
  std::size_t bestEdits = allowed + 1;
  // Three rows of the edit table: two back for a swap of neighbours.
  std::vector<std::size_t> before(kLongestName + 1), previous(kLongestName + 1), current(kLongestName + 1);
  for (const std::string& candidate : candidates) {
    if (candidate.size() > kLongestName) continue;
    const std::size_t lengths = candidate.size() > wanted.size() ? candidate.size() - wanted.size()
                                                                 : wanted.size() - candidate.size();
    if (lengths >= bestEdits) continue;
    const std::string other = ascii_lower(candidate);
    for (std::size_t j = 0; j <= other.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= wanted.size(); ++i) {
      current[0] = i;
      for (std::size_t j = 1; j <= other.size(); ++j) {
        const std::size_t change = wanted[i - 1] == other[j - 1] ? 0 : 1;
        current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
        if (i > 1 && j > 1 && wanted[i - 1] == other[j - 2] && wanted[i - 2] == other[j - 1]) {
          current[j] = std::min(current[j], before[j - 2] + 1);
        }
      }
      std::swap(before, previous);
      std::swap(previous, current);
    }
    const std::size_t edits = previous[other.size()];
    if (edits < bestEdits) {
      bestEdits = edits;
      best = candidate;
    }
  }
  return best;
}

std::from_chars_result from_chars_real(const char* first, const char* last, double& value) {
  return readReal(first, last, value);
}

std::from_chars_result from_chars_real(const char* first, const char* last, float& value) {
  return readReal(first, last, value);
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    switch (c) {
      case '\b': out += "\\b"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      appendEscape(out, 'u', static_cast<unsigned char>(c), 4);
      ++i;
      continue;
    }
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
      // JSON is UTF-8: a stray byte becomes U+FFFD, so the text still parses
      // and shows where the byte was.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  out += '"';
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t plain = i;
    while (i < text.size() && isPlainAscii(static_cast<unsigned char>(text[i]))) ++i;
    out.append(text.substr(plain, i - plain));
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\\') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\\\";
      ++i;
      continue;
    }
    // The ASCII left is the C0 controls and DEL. A byte outside well-formed
    // UTF-8 is escaped on its own too: a terminal taking 8-bit controls
    // obeys a lone 0x9B as it obeys ESC [.
    const std::size_t length = c < 0x80 ? 0 : utf8Length(text, i);
    if (length == 0) {
      appendEscape(out, 'x', c, 2);
      ++i;
      continue;
    }
    const char32_t point = codePoint(text.substr(i, length));
    if (isC1Control(point) || isBidiControl(point)) {
      appendEscape(out, 'u', point, 4);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string url_encode(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    }
  }
  return out;
}

std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
  std::string out = std::to_string(n);
  out += ' ';
  out += n == 1 ? singular : plural;
  return out;
}

std::string counted(std::uint64_t n, std::string_view noun) {
  return counted(n, noun, std::string(noun) + "s");
}

}  // namespace quorin::text
