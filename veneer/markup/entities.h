#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veneer::markup {

// "&", "<", ">", the double quote and the control characters but tab, line
// feed and carriage return as entities; every other byte as it is. Text
// written this way reads back unchanged as content or attribute value (a NUL
// reads back as U+FFFD).
std::string encode_rml(std::string_view text);

// Decodes the named entities amp, lt, gt, quot and apos and numeric ones
// (&#183; or &#xB7;). Any other use of '&' is refused, with the reason.
std::optional<std::string> decode_rml(std::string_view text, std::string& error);

// As decode_rml, appending to `out`; on refusal `failedAt` is the offset of
// the offending '&' within `text`, so a reader can name its line.
bool decode_rml_into(std::string& out, std::string_view text, std::string& error, std::size_t& failedAt);

void append_utf8(std::string& out, char32_t codepoint);

// The offset of the first byte that does not belong to well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included), or npos.
std::size_t find_invalid_utf8(std::string_view text);

// The code point at `pos` (before the end), moving `pos` past it. A byte that
// starts no well-formed sequence reads as U+FFFD and is passed alone.
char32_t next_codepoint(std::string_view text, std::size_t& pos);

}  // namespace veneer::markup
