#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veneer::style {

enum class TokenKind : std::uint8_t {
  Ident,       // text: the name
  Hash,        // text: the name after '#'
  Number,      // number, unit: "", "%" or a unit name
  String,      // text: between the quotes
  AtKeyword,   // text: the name after '@'
  Colon,
  Semicolon,
  Comma,
  OpenBrace,
  CloseBrace,
  OpenParen,
  CloseParen,
  Delim,       // any other single character, in text
  Whitespace,  // a run of blanks and comments
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string_view text;
  std::string_view unit;
  float number = 0;
  int line = 0;
};

// Splits style text into tokens; the last one is End. Backslash escapes,
// unterminated strings or comments and bytes outside printable ASCII (other
// than inside strings) are refused with "<source>:<line>: <what>".
bool tokenize(std::string_view text, std::string_view source, int firstLine, std::vector<Token>& tokens,
              std::string& error);

// The token as it was written, for messages.
std::string describe(const Token& token);

}  // namespace veneer::style
