/*
 * Checks the entity helpers used by the markup reader: encode_rml escapes markup and control
 * characters, decode_rml and decode_rml_into turn named and numeric references back into UTF-8 or
 * refuse them with a reason and a byte offset, and find_invalid_utf8 reports where a byte run
 * stops being UTF-8. Each table test loops over cases under SCOPED_TRACE so a failure names its
 * input.
 */
#include "veneer/markup/entities.h"

#include <gtest/gtest.h>

namespace {

using namespace veneer::markup;

TEST(Entities, EncodesMarkupAndControlCharacters) {
  EXPECT_EQ(encode_rml("a<b&c"), "a&lt;b&amp;c");
  EXPECT_EQ(encode_rml("say \"hi\" > 'there'"), "say &quot;hi&quot; &gt; 'there'");
  // Bytes at or above 0x80 pass through unchanged, so text that is already UTF-8 is never escaped
  // twice.
  EXPECT_EQ(encode_rml("\xc2\xb7 plain"), "\xc2\xb7 plain");
  EXPECT_EQ(encode_rml(""), "");
  // The length is given explicitly so the trailing NUL is kept. Bytes 0x13 and 0x7F become decimal
  // references 19 and 127, tab, newline and carriage return stay literal, and NUL becomes the
  // reference for U+FFFD.
  EXPECT_EQ(encode_rml(std::string_view("\x13\x7F\t\n\r\0", 6)), "&#19;&#127;\t\n\r&#xFFFD;");
}

TEST(Entities, DecodesNamedAndNumericEntities) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"a&lt;b&amp;c&gt;d", "a<b&c>d"},
      {"&quot;&apos;", "\"'"},
      {"Esc cancel &#183; save", "Esc cancel \xc2\xb7 save"},
      {"&#x41;&#X42;&#39;", "AB'"},
      {"&#x2192;", "\xe2\x86\x92"},
      {"&#x1F600;", "\xf0\x9f\x98\x80"},
      {"no entities at all", "no entities at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_EQ(decode_rml(c.text, error), c.decoded);
  }
}

TEST(Entities, RoundTripsEncodedText) {
  const std::string text = "<tag attr=\"v\"> & \xe2\x86\x92 'q'";
  std::string error;
  // Any text, including quotes and multibyte characters, must come back byte for byte after encode
  // then decode.
  EXPECT_EQ(decode_rml(encode_rml(text), error), text);
}

TEST(Entities, RefusesWhatNamesNoCharacter) {
  struct Case {
    std::string text;
    std::string reason;
    std::size_t at;
  };
  // The expected offset is the byte index of the '&' that starts the refused reference; in "fish &
  // chips" that is 5.
  const Case cases[] = {
      {"fish & chips", "'&' begins no entity; write &amp; for an ampersand", 5},
      {"a&b", "'&' begins no entity; write &amp; for an ampersand", 1},
      {"&;", "'&' begins no entity; write &amp; for an ampersand", 0},
      {"x&nbsp;", "unknown entity &nbsp;", 1},
      {"&AMP;", "unknown entity &AMP;", 0},
      {"&#0;", "&#0; names no character", 0},
      {"&#xD800;", "&#xD800; names no character", 0},
      {"&#x110000;", "&#x110000; names no character", 0},
      {"&#12a;", "&#12a; names no character", 0},
      {"&#x;", "&#x; names no character", 0},
      {"&#;", "&#; names no character", 0},
      {"ok &#000000065;", "&#000000065; names no character", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    std::string error;
    // The sentinel 99 makes the check on `at` fail if the call returns false without writing an
    // offset.
    std::size_t at = 99;
    EXPECT_FALSE(decode_rml_into(out, c.text, error, at));
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(at, c.at);
  }
}

TEST(Entities, FindsMalformedUtf8) {
  struct Case {
    std::string text;
    std::size_t at;
  };
  const Case cases[] = {
      {"plain ascii", std::string::npos},
      {"\xc2\xb7\xe2\x86\x92\xf0\x9f\x98\x80", std::string::npos},
      {"ab\x80", 2},                 // stray continuation byte
      {"a\xc2", 1},                  // cut short
      {"\xc0\xaf", 0},               // overlong '/'
      {"x\xed\xa0\x80", 1},          // a surrogate
      {"\xf4\x90\x80\x80", 0},       // past U+10FFFF
      {"ok\xe2\x28\xa1", 2},         // bad continuation
      {"\xff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The result is the offset of the first byte of the bad sequence, not of the byte where the
    // fault shows, or npos when all of the text is valid.
    EXPECT_EQ(find_invalid_utf8(c.text), c.at);
  }
}

}  // namespace
