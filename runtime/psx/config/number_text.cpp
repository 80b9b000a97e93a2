/*
 * Turns knob and command text into numbers. resolveBase strips a hex prefix and settles the radix,
 * parseUnsigned64 hands the rest to std::from_chars through readWhole, and the 32-bit, signed,
 * pair and list parsers all build on it and narrow its result. Each parser answers nothing unless
 * every character is read, so empty text, trailing junk and out-of-range values are refused rather
 * than cut short.
 */
#include "runtime/psx/config/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace psx::config {
namespace {

template <typename Int>
std::optional<Int> readWhole(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  Int value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // A conversion error, including overflow of Int, and unread characters both give nothing: "12ab"
  // stops at 'a', so it fails.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::uint32_t resolveBase(std::string_view& text, std::uint32_t base) {
  // A bare "0x" keeps its prefix: base 0 then picks octal from the leading '0', from_chars reads
  // only "0" and the 'x' makes it fail. "0x1F" drops the prefix and reads as 31.
  if ((base == 0 || base == 16) && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    return 16;
  }
  // A lone "0" stays decimal, and "010" is octal 8. Any other base passes through unchanged, and
  // the caller refuses one outside 2 to 36.
  if (base == 0) return text.size() >= 2 && text[0] == '0' ? 8 : 10;
  return base;
}

std::optional<std::uint64_t> parseUnsigned64(std::string_view text, std::uint32_t base) {
  const std::uint32_t resolved = resolveBase(text, base);
  // std::from_chars takes only bases 2 to 36.
  if (resolved < 2 || resolved > 36) return std::nullopt;
  return readWhole<std::uint64_t>(text, static_cast<int>(resolved));
}

std::optional<std::uint32_t> parseUnsigned(std::string_view text, std::uint32_t base) {
  const auto value = parseUnsigned64(text, base);
  // "0x100000000" parses as 64-bit but is refused here rather than wrapped to 0.
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> parseSigned(std::string_view text, std::uint32_t base) {
  // Only one '-' is taken off, and the magnitude is read unsigned, so "--5" fails, and so does
  // "+5". With base 0, "-0x10" gives -16.
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto magnitude = parseUnsigned64(text, base);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!negative) {
    if (*magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
  }
  // The negative range is one wider. A magnitude of 2^63 maps straight to INT64_MIN, because
  // negating it as an int64 would overflow.
  if (*magnitude > kMax + 1) return std::nullopt;
  if (*magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

// from_chars for a signed type accepts a leading '-', but not '+' or a hex prefix.
std::optional<std::int32_t> parseInt(std::string_view text) { return readWhole<std::int32_t>(text, 10); }

std::optional<float> parseFloat(std::string_view text) {
  std::istringstream in{std::string(text)};
  // The classic locale makes '.' the decimal mark whatever locale the process has.
  in.imbue(std::locale::classic());
  // With whitespace skipping off, " 1.5" fails instead of reading as 1.5.
  in.unsetf(std::ios::skipws);
  float value = 0;
  in >> value;
  // The stream must be fully consumed, so "1.5x" fails. Empty text fails the read, and a value
  // that is not finite is refused.
  if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<NumberPair> parsePair(std::string_view text, PairFormat format) {
  // The text is split at the first separator only, so in "1:2:3" the second half "2:3" fails. With
  // base 0 each half picks its own base: "0x10,8" gives {16, 8}.
  const std::size_t at = text.find(format.separator);
  if (at == std::string_view::npos) return std::nullopt;
  const auto first = parseUnsigned(text.substr(0, at), format.base);
  const auto second = parseUnsigned(text.substr(at + 1), format.base);
  if (!first || !second) return std::nullopt;
  return NumberPair{*first, *second};
}

std::vector<std::string_view> splitList(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> items;
  std::size_t at = 0;
  while (at < text.size()) {
    // Runs of separators collapse, and leading or trailing ones make no empty items: ", 1,,2 "
    // gives {"1", "2"}. The views point into text, which must outlive them.
    const std::size_t start = text.find_first_not_of(separators, at);
    if (start == std::string_view::npos) break;
    // For the last item find_first_of answers npos, which is clamped to the text's end.
    const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
    items.push_back(text.substr(start, end - start));
    at = end;
  }
  return items;
}

std::optional<std::vector<std::uint32_t>> parseUnsignedList(std::string_view text, std::uint32_t base) {
  std::vector<std::uint32_t> values;
  // Empty text, or text of separators only, gives an empty list, not nothing.
  for (const std::string_view item : splitList(text, ", \t")) {
    const auto value = parseUnsigned(item, base);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

}  // namespace psx::config
