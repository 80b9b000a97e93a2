/*
 * Implements parseJson with Reader, a recursive descent parser over a borrowed string view that
 * keeps a byte position and the first error it meets. document parses one value, skips trailing
 * whitespace and refuses anything left over. parseValue chooses object, array, literal or string
 * by the next byte and recurses for members and items. Strings are checked byte by byte: raw
 * control bytes, bad escapes, lone surrogates and malformed UTF-8 all fail, and escapes are
 * decoded into UTF-8. A failure message carries the byte offset where parsing stopped.
 */
#include "tests/bug_report/json_check.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace bug_report_test {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Empty input fails at the first value: no bracket, literal or quote matches, so the error reads
  // not a JSON value at byte 0.
  std::optional<JsonValue> document(std::string& error) {
    auto value = parseValue();
    skipBlanks();
    // Whitespace after the value is allowed; any other byte, such as a second object, is refused.
    if (value && at_ != text_.size()) fail("text after the value");
    if (!error_.empty()) {
      error = error_ + " at byte " + std::to_string(at_);
      return std::nullopt;
    }
    return value;
  }

 private:
  // Keeps only the first message, because an inner failure is followed by less precise ones from
  // its callers; it returns false so that callers can write return fail(...), std::nullopt with
  // the comma operator.
  bool fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }
  void skipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Skips whitespace before matching, so every structural character may be preceded by blanks.
  bool take(char c) {
    skipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Yields 0 past the end, so lookahead never reads out of range; 0 matches none of the characters
  // tested for.
  unsigned char byte(std::size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0; }

  std::optional<JsonValue> parseValue() {
    skipBlanks();
    JsonValue value;
    if (take('{')) {
      value.kind = JsonValue::Kind::object;
      if (take('}')) return value;
      do {
        skipBlanks();
        std::string key;
        // A member is a quoted key, a colon and a value; an unquoted key or a missing colon is a
        // bad member.
        if (!parseString(key) || !take(':')) return fail("bad member"), std::nullopt;
        auto member = parseValue();
        if (!member) return std::nullopt;
        value.members.emplace_back(std::move(key), std::move(*member));
      } while (take(','));
      if (!take('}')) return fail("object not closed"), std::nullopt;
      return value;
    }
    if (take('[')) {
      value.kind = JsonValue::Kind::array;
      if (take(']')) return value;
      do {
        auto item = parseValue();
        if (!item) return std::nullopt;
        value.items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return fail("array not closed"), std::nullopt;
      return value;
    }
    // Literals and numbers are tried before strings and kept as their source text, not converted.
    if (takeLiteral(value.text)) {
      value.kind = JsonValue::Kind::literal;
      return value;
    }
    // Only a string is left to try; parseString refuses without recording an error when the byte
    // is not a quote, so the message is set here.
    if (!parseString(value.text)) return fail("not a JSON value"), std::nullopt;
    return value;
  }

  // Consumes a run of ASCII digits and reports whether there was at least one.
  bool digits() {
    const std::size_t from = at_;
    while (byte(at_) >= '0' && byte(at_) <= '9') ++at_;
    return at_ > from;
  }

  // null, true, false, or a number as RFC 8259 writes one.
  bool takeLiteral(std::string& out) {
    // Words match by prefix, so nullx takes null and leaves x to fail later as trailing text or a
    // bad separator.
    for (const std::string_view word : {"null", "true", "false"}) {
      if (text_.substr(at_, word.size()) == word) {
        out = word;
        at_ += word.size();
        return true;
      }
    }
    const std::size_t from = at_;
    // A leading zero stands alone: for 012 only 0 is taken and 12 fails later. A minus with no
    // digit after it restores the position and reports no literal.
    if (byte(at_) == '-') ++at_;
    if (byte(at_) == '0') {
      ++at_;
    } else if (!(byte(at_) >= '1' && byte(at_) <= '9') || !digits()) {
      at_ = from;
      return false;
    }
    // A dot or an exponent must be followed by a digit, so 1. and 1e fail as bad numbers, while
    // -0.5e+3 is taken whole.
    if (byte(at_) == '.' && (++at_, !digits())) return fail("bad number");
    if (byte(at_) == 'e' || byte(at_) == 'E') {
      ++at_;
      if (byte(at_) == '+' || byte(at_) == '-') ++at_;
      if (!digits()) return fail("bad number");
    }
    out = text_.substr(from, at_ - from);
    return true;
  }

  // Encodes a code point as one to four UTF-8 bytes; for 0xE9, 0xC0 | 3 and 0x80 | 0x29 give C3
  // A9.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads four hex digits of either case, advancing past each one; a non-hex byte or the end of
  // the text gives no value.
  std::optional<std::uint32_t> hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = static_cast<char>(byte(at_));
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
      else return std::nullopt;
    }
    return value;
  }

  // One scalar value of well-formed UTF-8, decoded by its bit pattern.
  bool takeUtf8(std::string& out) {
    // Continuation bytes (0x80 to 0xBF) give length 0, and leads above 0xF4 are refused. The mask
    // keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for four.
    const unsigned char lead = byte(at_);
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4) return fail("not UTF-8");
    std::uint32_t cp = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned char next = byte(at_ + k);
      if ((next & 0xC0) != 0x80) return fail("not UTF-8");
      cp = (cp << 6) | (next & 0x3F);
    }
    // The smallest code point each length may encode, so overlong forms such as C0 AF (giving
    // 0x2F) fail, as do code points past 0x10FFFF and encoded surrogates. The original bytes are
    // copied, not re-encoded.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("not UTF-8");
    out.append(text_.substr(at_, length));
    at_ += length;
    return true;
  }

  bool parseString(std::string& out) {
    // Refuses without an error when there is no opening quote, so callers can try other forms;
    // callers skip whitespace before calling.
    if (byte(at_) != '"') return false;
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return fail("string not closed");
      const unsigned char c = byte(at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      // Bytes below 0x20 must be escaped, while 0x7F may appear raw.
      if (c < 0x20) return fail("raw control character in a string");
      if (c >= 0x80) {
        if (!takeUtf8(out)) return false;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      // At the end of the text byte() gives 0, which falls to the bad escape case.
      const char e = static_cast<char>(byte(at_++));
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return fail("bad \\u escape");
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (byte(at_) != '\\' || byte(at_ + 1) != 'u') return fail("lone surrogate");
            at_ += 2;
            const auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("lone surrogate");
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return fail("lone surrogate");
          }
          appendUtf8(out, *cp);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  // A borrowed view; the text must outlive the Reader, which parseJson's single-expression use
  // ensures.
  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
};

}  // namespace

// A linear search that returns the first member with the key. When none matches it records a
// non-fatal test failure and returns a shared empty value of kind string, so chained lookups carry
// on.
const JsonValue& JsonValue::operator[](std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return value;
  }
  ADD_FAILURE() << "no member " << key;
  static const JsonValue missing;
  return missing;
}

// A fresh Reader for each call, so no position or error carries over between texts.
std::optional<JsonValue> parseJson(std::string_view text, std::string& error) {
  return Reader(text).document(error);
}

}  // namespace bug_report_test
