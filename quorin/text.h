#pragma once
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::text {

inline constexpr char kHex[] = "0123456789abcdef";

// Blanks, tabs, line and page breaks and carriage returns at either end.
std::string_view trim(std::string_view text);
// Lower-cases ASCII letters only, whatever the process locale is.
std::string ascii_lower(std::string_view text);

// Reads a real number the same way whatever the process locale is. A leading
// '+' or blank is refused, unlike the stream extraction underneath.
std::from_chars_result from_chars_real(const char* first, const char* last, double& value);
std::from_chars_result from_chars_real(const char* first, const char* last, float& value);

// A JSON string of the text: control bytes escaped, and each byte that is
// not part of well-formed UTF-8 replaced by U+FFFD, so any bytes give JSON.
std::string json_quote(std::string_view text);
// The text as a terminal or a log shows it harmlessly: each control
// character but the tab (C0, DEL, and C1 written in UTF-8) and each
// bidirectional embedding, override or isolate as an escape ("\n", "\r",
// "\x1b", "\u009b", "\u202e"), and each byte that is not part of well-formed
// UTF-8 as "\x" and its value ("\x9b"), so a path holding one can neither
// start a line of its own, move the cursor, clear the screen nor reorder
// the line. A backslash is written "\\", so every escape reads back to one
// byte string. Text is escaped once, where it is shown: the log escapes
// every message itself.
std::string printable(std::string_view text);
// The value of one hex digit of either case, or -1 for any other character.
int hex_digit(char c);
std::string hex(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
std::string url_encode(std::string_view text);

// The candidate a misspelt name most likely meant: the one the fewest edits
// away (a letter added, dropped or changed, or two neighbours swapped; case
// ignored), the first of equals, when the edits are few for the length of
// the name past `prefix` (one from 3 letters on, two from 6). Nothing when
// no candidate is that near.
std::optional<std::string_view> nearest_name(std::string_view name, std::span<const std::string> candidates,
                                             std::string_view prefix = {});

// "1 frame", "2 frames".
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural);
std::string counted(std::uint64_t n, std::string_view noun);

}  // namespace quorin::text
