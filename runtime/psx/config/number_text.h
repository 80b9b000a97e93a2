#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Knob values and command arguments as numbers. Every parser answers nothing
// rather than guess when the text is not exactly a number of its kind.
namespace psx::config {

struct PairFormat {
  char separator;
  std::uint32_t base;  // 0 picks the base from the text
};

struct NumberPair {
  std::uint32_t first;
  std::uint32_t second;
  bool operator==(const NumberPair&) const = default;
};

// Base 0 or 16 drops a "0x"/"0X" prefix; base 0 reads a leading '0' as
// octal. Returns the base to read the rest of the text in.
std::uint32_t resolveBase(std::string_view& text, std::uint32_t base);

std::optional<std::uint64_t> parseUnsigned64(std::string_view text, std::uint32_t base);
std::optional<std::uint32_t> parseUnsigned(std::string_view text, std::uint32_t base);
// An optional '-' (never '+') before the digits.
std::optional<std::int64_t> parseSigned(std::string_view text, std::uint32_t base);
// Decimal only.
std::optional<std::int32_t> parseInt(std::string_view text);
// Finite floats only, read the same way whatever the process locale is.
std::optional<float> parseFloat(std::string_view text);
std::optional<NumberPair> parsePair(std::string_view text, PairFormat format);
// The maximal runs of characters outside the separator set.
std::vector<std::string_view> splitList(std::string_view text, std::string_view separators);
// Items separated by commas, blanks or tabs; one bad item spoils the list.
std::optional<std::vector<std::uint32_t>> parseUnsignedList(std::string_view text, std::uint32_t base);

}  // namespace psx::config
