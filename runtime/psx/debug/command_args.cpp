/*
 * Splits one typed line into word views, reads typed values from them through the config number
 * parsers, and maps pad button words to bits. Every accessor answers empty, nullopt or false for
 * an index past the last word, so callers never check count() first.
 */
#include "runtime/psx/debug/command_args.h"

#include <algorithm>

#include "runtime/psx/config/number_text.h"
#include "runtime/psx/input/pad_bindings.h"

namespace psx::debug {
namespace {

constexpr std::string_view kSeparators = " \t\n\r";

bool isSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }

}  // namespace

// Separators are skipped one at a time; a word runs to the next separator, or to the end of the
// text when find_first_of gives npos, which min clamps. For "step  3\n" the words are "step" and
// "3".
CommandArgs::CommandArgs(std::string_view text) : line_(text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (isSeparator(text[at])) {
      ++at;
      continue;
    }
    const std::size_t end = std::min(text.find_first_of(kSeparators, at), text.size());
    words_.push_back(text.substr(at, end - at));
    at = end;
  }
}

std::string_view CommandArgs::word(std::size_t i) const { return i < words_.size() ? words_[i] : std::string_view{}; }

std::string_view CommandArgs::rest(std::size_t i) const {
  if (i >= words_.size()) return {};
  // Each word is a view into line_, so the pointer difference is its offset in the line.
  std::string_view text = line_.substr(static_cast<std::size_t>(words_[i].data() - line_.data()));
  while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> CommandArgs::hex(std::size_t i) const {
  if (i >= words_.size()) return std::nullopt;
  return psx::config::parseUnsigned(words_[i], 16);
}

std::optional<std::uint32_t> CommandArgs::number(std::size_t i) const {
  if (i >= words_.size()) return std::nullopt;
  return psx::config::parseUnsigned(words_[i], 10);
}

std::optional<std::int32_t> CommandArgs::integer(std::size_t i) const {
  if (i >= words_.size()) return std::nullopt;
  return psx::config::parseInt(words_[i]);
}

std::optional<float> CommandArgs::decimal(std::size_t i) const {
  if (i >= words_.size()) return std::nullopt;
  return psx::config::parseFloat(words_[i]);
}

bool CommandArgs::numberLike(std::size_t i) const {
  if (i >= words_.size()) return false;
  // The constructor never stores an empty word, so front() always has a character.
  const char first = words_[i].front();
  return (first >= '0' && first <= '9') || first == '-' || first == '+';
}

std::uint16_t padButtonBit(std::string_view text) {
  // A button name is tried first, so hex is read only for words that name no button; a wider mask
  // keeps its low 16 bits, e.g. 12345 gives 0x2345.
  if (const std::uint16_t bit = psx::input::buttonNamed(text)) return bit;
  if (const std::optional<std::uint32_t> mask = psx::config::parseUnsigned(text, 16)) {
    return static_cast<std::uint16_t>(*mask);
  }
  return 0;
}

}  // namespace psx::debug
