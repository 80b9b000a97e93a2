#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace psx::debug {

// One typed command line, split into words at blanks, tabs, line feeds and
// carriage returns; there is no quoting. Nothing is copied: the caller's text
// must outlive this, and every answer is a view into it. An absent or
// malformed word answers empty, so each handler decides between its usage
// line and a default.
class CommandArgs {
 public:
  explicit CommandArgs(std::string_view text);

  std::size_t count() const { return words_.size(); }
  // Empty past the last word.
  std::string_view word(std::size_t i) const;
  // From word i to the end of the line, inner separators kept as typed,
  // trailing ones dropped.
  std::string_view rest(std::size_t i) const;
  std::optional<std::uint32_t> hex(std::size_t i) const;
  std::optional<std::uint32_t> number(std::size_t i) const;
  std::optional<std::int32_t> integer(std::size_t i) const;
  std::optional<float> decimal(std::size_t i) const;
  // Whether word i begins as a number would (a digit or a sign), so that a
  // verb whose count may be left out can tell a count it cannot take (-1,
  // 4294967296, 5x) from a word that is no count at all.
  bool numberLike(std::size_t i) const;

  std::string_view line() const { return line_; }

 private:
  std::string_view line_;
  std::vector<std::string_view> words_;
};

// The button bit a pad word names ("x", "start", ...), else the low 16 bits
// of a hexadecimal mask, else 0.
std::uint16_t padButtonBit(std::string_view text);

}  // namespace psx::debug
