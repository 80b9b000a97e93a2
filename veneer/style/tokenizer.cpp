/*
 * Splits style text into a flat token vector that always ends in End when the scan succeeds.
 * Scanner moves one byte cursor and a line counter, picks a reader from the current byte and up to
 * two bytes ahead, and records the starting line in each token. Token texts and units are views
 * into the input, so the tokens are usable only while that text lives. The first error writes
 * "<source>:<line>: <what>" and stops the scan, leaving the tokens read so far.
 */
#include "veneer/style/tokenizer.h"

#include <fmt/format.h>

#include <charconv>

namespace veneer::style {
namespace {

// ASCII only: bytes of 0x80 and above are never name characters, and run refuses them outside
// strings.
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Scanner {
 public:
  Scanner(std::string_view text, std::string_view source, int firstLine, std::vector<Token>& tokens, std::string& error)
      : text_(text), source_(source), line_(firstLine), tokens_(tokens), error_(error) {}

  // Numbers are tested before names, so "-5" and "+.5" are numbers while "-x" is an identifier; a
  // lone '-', '+' or '.' becomes a Delim, so ".x" is Delim '.' followed by Ident "x".
  bool run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (isSpace(c) || startsComment()) {
        if (!readSpace()) return false;
      } else if (isDigit(c) || (c == '.' && isDigit(at(1))) ||
                 ((c == '-' || c == '+') && (isDigit(at(1)) || (at(1) == '.' && isDigit(at(2)))))) {
        if (!readNumber()) return false;
      } else if (isNameStart(c) || (c == '-' && isNameStart(at(1)))) {
        // "--x" is not one identifier: the first '-' is followed by '-', which is not a name
        // start, so it becomes a Delim and "-x" is read next.
        push(TokenKind::Ident, readName());
      } else if (c == '#' && isNameChar(at(1))) {
        ++pos_;
        push(TokenKind::Hash, readName());
      } else if (c == '@' && isNameStart(at(1))) {
        ++pos_;
        push(TokenKind::AtKeyword, readName());
      } else if (c == '"' || c == '\'') {
        if (!readString()) return false;
      } else if (c == '\\') {
        return fail("backslash escapes are not supported");
      } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        return fail(fmt::format("byte 0x{:02X} is not allowed outside a string", static_cast<unsigned char>(c)));
      } else {
        push(single(c), text_.substr(pos_, 1));
        ++pos_;
      }
    }
    // End has empty text and carries the line the text ends on.
    push(TokenKind::End, {});
    return true;
  }

 private:
  // Returns '\0' past the end, which fails every character test, so lookahead needs no separate
  // bounds check.
  char at(std::size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  bool startsComment() const { return text_[pos_] == '/' && at(1) == '*'; }

  static TokenKind single(char c) {
    switch (c) {
      case ':': return TokenKind::Colon;
      case ';': return TokenKind::Semicolon;
      case ',': return TokenKind::Comma;
      case '{': return TokenKind::OpenBrace;
      case '}': return TokenKind::CloseBrace;
      case '(': return TokenKind::OpenParen;
      case ')': return TokenKind::CloseParen;
      default: return TokenKind::Delim;
    }
  }

  bool fail(std::string_view what) {
    error_ = fmt::format("{}:{}: {}", source_, line_, what);
    return false;
  }

  // The returned reference stays valid only until the next push, since the vector may reallocate;
  // readNumber finishes with it before pushing again.
  Token& push(TokenKind kind, std::string_view text) {
    tokens_.push_back(Token{kind, text, {}, 0, line_});
    return tokens_.back();
  }

  std::string_view readName() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Absorbs a whole run of blanks and comments into one Whitespace token that carries the line the
  // run started on.
  bool readSpace() {
    const int line = line_;
    while (pos_ < text_.size()) {
      if (isSpace(text_[pos_])) {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
      } else if (startsComment()) {
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fail("the comment is never closed");
        // Newlines inside the comment are counted, so tokens after it keep their correct line.
        for (std::size_t i = pos_; i < end; ++i) line_ += text_[i] == '\n';
        pos_ = end + 2;
      } else {
        break;
      }
    }
    if (tokens_.empty() || tokens_.back().kind != TokenKind::Whitespace) {
      tokens_.push_back(Token{TokenKind::Whitespace, {}, {}, 0, line});
    }
    return true;
  }

  // Reads an optional sign, digits, and a fraction only when a digit follows the '.'; there is no
  // exponent. "1.5em" gives number 1.5, unit "em" and text "1.5em"; "50%" has unit "%"; "2e3"
  // becomes 2 with unit "e3".
  bool readNumber() {
    const std::size_t start = pos_;
    if (text_[pos_] == '+' || text_[pos_] == '-') ++pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '.' && isDigit(at(1))) {
      ++pos_;
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    }
    const std::string_view digits = text_.substr(start, pos_ - start);
    float value = 0;
    // from_chars refuses a leading '+'; the sign is applied by hand.
    const std::string_view unsigned_digits = digits[0] == '+' ? digits.substr(1) : digits;
    const auto [end, ec] = std::from_chars(unsigned_digits.data(), unsigned_digits.data() + unsigned_digits.size(), value);
    // A digit string too large for a float makes from_chars report an error, so the text fails
    // here instead of holding a wrong value.
    if (ec != std::errc() || end != unsigned_digits.data() + unsigned_digits.size()) {
      return fail(fmt::format("'{}' is not a number that can be held", digits));
    }
    Token& token = push(TokenKind::Number, digits);
    token.number = value;
    if (pos_ < text_.size() && text_[pos_] == '%') {
      token.unit = text_.substr(pos_++, 1);
    } else if (pos_ < text_.size() && isNameStart(text_[pos_])) {
      token.unit = readName();
    }
    // The token's text grows to include the unit only after the number view was taken.
    token.text = text_.substr(start, pos_ - start);
    return true;
  }

  // The token text excludes the quotes; the other quote character may appear inside. A line break
  // before the closing quote fails, so a string never spans lines.
  bool readString() {
    const char quote = text_[pos_];
    const std::size_t start = pos_ + 1;
    for (std::size_t i = start; i < text_.size(); ++i) {
      if (text_[i] == quote) {
        push(TokenKind::String, text_.substr(start, i - start));
        pos_ = i + 1;
        return true;
      }
      if (text_[i] == '\n') break;
      if (text_[i] == '\\') return fail("backslash escapes are not supported");
    }
    return fail("the string is never closed on its line");
  }

  std::string_view text_;
  std::string_view source_;
  std::size_t pos_ = 0;
  int line_;
  std::vector<Token>& tokens_;
  std::string& error_;
};

}  // namespace

// tokens is cleared first; on failure it holds the tokens read before the error.
bool tokenize(std::string_view text, std::string_view source, int firstLine, std::vector<Token>& tokens,
              std::string& error) {
  tokens.clear();
  return Scanner(text, source, firstLine, tokens, error).run();
}

// Numbers show digits with their unit, and punctuation shows its own character.
std::string describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::Hash: return fmt::format("#{}", token.text);
    case TokenKind::String: return fmt::format("\"{}\"", token.text);
    case TokenKind::AtKeyword: return fmt::format("@{}", token.text);
    case TokenKind::Whitespace: return "white space";
    case TokenKind::End: return "the end of the text";
    default: return std::string(token.text);
  }
}

}  // namespace veneer::style
