/*
 * Escapes text for the markup reader, turns entities back into characters, and checks and walks
 * UTF-8. encode_rml writes only the four named entities and the decimal numbers that
 * decode_rml_into accepts. decode_rml_into writes numeric entities out through append_utf8.
 * decode_rml wraps decode_rml_into with a fresh buffer and drops the failure offset.
 * find_invalid_utf8 and next_codepoint share decodeSequence, so both refuse the same overlong
 * forms, surrogates and values past U+10FFFF.
 */
#include "veneer/markup/entities.h"

#include <fmt/format.h>

#include <array>
#include <iterator>

namespace veneer::markup {
namespace {

// One of the five names decode_rml_into accepts, with the single byte it decodes to; the whole
// body is compared, so "ampx" matches nothing.
struct NamedEntity {
  std::string_view name;
  char value;
};
constexpr std::array<NamedEntity, 5> kNamed = {{
    {"amp", '&'},
    {"lt", '<'},
    {"gt", '>'},
    {"quot", '"'},
    {"apos", '\''},
}};

// Longest entity text between '&' and ';' worth looking at: "&#x10FFFF;"
// needs eight, a name five; a longer run is a stray ampersand.
constexpr std::size_t kMaxEntityBody = 10;

// Reads the body of a numeric entity, which still holds its leading '#', as in "#xB7" or "#183";
// an 'x' or 'X' in second place switches to hexadecimal.
std::optional<char32_t> numericValue(std::string_view body) {
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Allowing at most eight digits keeps the value within char32_t before the range check:
  // "FFFFFFFF" in hex and "99999999" in decimal both fit.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t value = 0;
  for (const char c : digits) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
  }
  // Zero, surrogates and anything past U+10FFFF name no character, so append_utf8 only gets code
  // points from this function that it can encode.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

}  // namespace

// Reserves the input size because most bytes are copied as they are; each escape only grows the
// string.
std::string encode_rml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: {
        // The reader refuses raw control characters, so they go as numbers;
        // NUL has no number it accepts and becomes the replacement character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
          out += "&#xFFFD;";
        } else if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
          // Written in decimal, so byte 0x1B becomes "&#27;", which numericValue reads back as the
          // same value.
          fmt::format_to(std::back_inserter(out), "&#{};", byte);
        } else {
          // Bytes 0x80 and above pass through untouched, so UTF-8 sequences stay whole.
          out += c;
        }
        break;
      }
    }
  }
  return out;
}

bool decode_rml_into(std::string& out, std::string_view text, std::string& error, std::size_t& failedAt) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      return true;
    }
    out.append(text.substr(pos, amp - pos));
    // Only the next kMaxEntityBody + 1 bytes are searched, so a ';' further on is not taken as
    // this entity's end; semi is the body's length, and 0 means "&;".
    const std::size_t semi = text.substr(amp + 1, kMaxEntityBody + 1).find(';');
    if (semi == std::string_view::npos || semi == 0) {
      // On refusal, out keeps whatever was appended before the offending '&'.
      error = "'&' begins no entity; write &amp; for an ampersand";
      failedAt = amp;
      return false;
    }
    const std::string_view body = text.substr(amp + 1, semi);
    // The body has at least one byte here, since a semi of 0 was refused.
    if (body[0] == '#') {
      const auto value = numericValue(body);
      if (!value) {
        error = fmt::format("&{}; names no character", body);
        failedAt = amp;
        return false;
      }
      append_utf8(out, *value);
    } else {
      const NamedEntity* found = nullptr;
      for (const NamedEntity& entity : kNamed) {
        // The names are distinct, so at most one entry matches.
        if (entity.name == body) found = &entity;
      }
      if (!found) {
        error = fmt::format("unknown entity &{};", body);
        failedAt = amp;
        return false;
      }
      out += found->value;
    }
    // Skips the '&', the semi bytes of the body and the ';'.
    pos = amp + 1 + semi + 1;
  }
  return true;
}

std::optional<std::string> decode_rml(std::string_view text, std::string& error) {
  std::string out;
  std::size_t failedAt = 0;
  if (!decode_rml_into(out, text, error, failedAt)) return std::nullopt;
  return out;
}

// Expects a value no greater than U+10FFFF. For U+00B7, 0xC0 | (0xB7 >> 6) gives 0xC2 and 0x80 |
// (0xB7 & 0x3F) gives 0xB7.
void append_utf8(std::string& out, char32_t codepoint) {
  if (codepoint < 0x80) {
    out += static_cast<char>(codepoint);
  } else if (codepoint < 0x800) {
    out += static_cast<char>(0xC0 | (codepoint >> 6));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else if (codepoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codepoint >> 12));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codepoint >> 18));
    out += static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codepoint & 0x3F));
  }
}

namespace {

// The length of the well-formed sequence starting at `at`, with its value;
// 0 when none starts there.
std::size_t decodeSequence(std::string_view text, std::size_t at, char32_t& value) {
  // Expects at < text.size(); the lead byte is read without a bounds check.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = bytes[at];
  if (lead < 0x80) {
    value = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t least = 0;
  // Each branch keeps the lead's payload bits and the smallest value that needs this length. An
  // overlong form such as C0 80 builds 0, falls below least and is refused.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    // Continuation bytes 0x80 to 0xBF, and bytes 0xF8 and above, begin no sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((bytes[at + k] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[at + k] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::size_t find_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  char32_t value = 0;
  while (i < text.size()) {
    const std::size_t length = decodeSequence(text, i, value);
    // Points at the lead byte of the failing sequence, even when a later continuation byte is what
    // broke it.
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

char32_t next_codepoint(std::string_view text, std::size_t& pos) {
  char32_t value = 0;
  const std::size_t length = decodeSequence(text, pos, value);
  // Advancing at least one byte, even past a malformed lead, ensures that a loop over the text
  // always ends.
  pos += length == 0 ? 1 : length;
  return length == 0 ? char32_t{0xFFFD} : value;
}

}  // namespace veneer::markup
