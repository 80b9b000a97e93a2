/*
 * Tests the text helpers: ASCII trimming, JSON quoting that replaces invalid UTF-8, display
 * escaping of terminal controls and bidirectional controls, hex and URL encoding, misspelling
 * suggestions, noun counts and locale-free number parsing. Each helper is checked against a table
 * of inputs and the exact output expected. Most inputs are raw byte strings, so malformed UTF-8 is
 * exercised byte by byte.
 */
#include "quorin/text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using namespace quorin::text;

TEST(Text, TrimsWhiteSpace) {
  EXPECT_EQ(trim(" \t\r\n\v\fword with blanks \r\n"), "word with blanks");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");  // only ASCII white space
}

TEST(Text, QuotesJson) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {"a/b\x7f\xc3\xa9", "\"a/b\x7f\xc3\xa9\""},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\"\xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD one by one: a stray
      // continuation, a cut sequence, an overlong form, a surrogate, a lead
      // past U+10FFFF.
      {"a\x80" "b", "\"a\xef\xbf\xbd" "b\""},
      {"\xc3(", "\"\xef\xbf\xbd(\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xf5\x80\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_quote(c.text), c.quoted);
}

// What a terminal would obey, or what would reorder a line, is written as
// an escape; text a player can read is left alone.
TEST(Text, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"line breaks", "a\nb\r", "a\\nb\\r"},
      // Text that reads as an escape is not the byte it would name.
      {"backslashes", "a\\nb\\", "a\\\\nb\\\\"},
      {"an escape's text after a backslash", "\\\\x1b", "\\\\\\\\x1b"},
      {"C0 and DEL, not the tab", std::string("\x1b[2J\x01\x7f\t\0", 8), "\\x1b[2J\\x01\\x7f\t\\x00"},
      {"C1 written in UTF-8", "\xc2\x80\xc2\x9b\xc2\x9f", "\\u0080\\u009b\\u009f"},
      {"the 8-bit CSI alone", "\x9b" "2J", "\\x9b2J"},
      {"a lone continuation byte", "a\x80" "b", "a\\x80b"},
      {"bytes UTF-8 never holds", "\xff\xfe", "\\xff\\xfe"},
      {"a sequence broken by ASCII", "\xc3(", "\\xc3("},
      {"a sequence cut short at the end", "x\xe2\x82", "x\\xe2\\x82"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"embeddings and their end", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac", "\\u202a\\u202b\\u202c"},
      {"overrides", "a\xe2\x80\xad" "b\xe2\x80\xae" "c", "a\\u202db\\u202ec"},
      {"isolates and their end", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      // Marks reorder nothing of their own: they only lean the neutral
      // characters beside them, as a letter of that direction would.
      {"readable text", "/games/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.chd~",
       "/games/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.chd~"},
      {"next to the controls", "\xc2\xa0\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xc2\xa0\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
      {"direction marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c"},
      {"the largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printable(c.text), c.shown);
  }
}

TEST(Text, WritesAndReadsHex) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  // Output is lower case, while from_hex accepts either case.
  EXPECT_EQ(hex(bytes), "000fa5ff");
  EXPECT_EQ(from_hex("000FA5ff"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  // An odd length, a non-hex digit or a 0x prefix gives nullopt, while empty text gives an empty
  // byte list.
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("zz"), std::nullopt);
  EXPECT_EQ(from_hex("0x"), std::nullopt);
}

TEST(Text, EncodesUrls) {
  // Letters, digits and - . _ ~ stay. Every other byte becomes %XX in upper-case hex, one escape
  // per UTF-8 byte.
  EXPECT_EQ(url_encode("a-z.A_Z~09"), "a-z.A_Z~09");
  EXPECT_EQ(url_encode(" "), "%20");
  EXPECT_EQ(url_encode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(url_encode("a/b?c=d"), "a%2Fb%3Fc%3Dd");
}

TEST(Text, SuggestsTheNameAMisspellingMeant) {
  const std::vector<std::string> knobs = {"CORVANE_CW", "CORVANE_DISC", "CORVANE_WATCHDOG", "CORVANE_ZOLTE2_DISC",
                                          "CORVANE_ZOLTE_DISC"};
  const std::vector<std::string> settings = {"aspect", "fullscreen", "ires"};
  struct Case {
    std::string name;
    const std::vector<std::string>& candidates;
    std::string_view prefix;
    std::optional<std::string_view> meant;
  };
  // Matching ignores case and counts a swap of neighbours as one edit, and on a tie the earlier
  // candidate in the list wins. Only the part after the prefix is compared, and short remainders
  // get no suggestion: CV is one edit from CW yet gets nothing, while the three-letter ire finds
  // ires.
  const Case cases[] = {
      {"CORVANE_WATCHDGO", knobs, "CORVANE_", "CORVANE_WATCHDOG"},    // two neighbours swapped
      {"CORVANE_WATCHDG", knobs, "CORVANE_", "CORVANE_WATCHDOG"},     // a letter dropped
      {"CORVANE_WATCHDOGG", knobs, "CORVANE_", "CORVANE_WATCHDOG"},   // a letter added
      {"corvane_watchdog", knobs, "CORVANE_", "CORVANE_WATCHDOG"},    // case alone
      {"CORVANE_DSIC", knobs, "CORVANE_", "CORVANE_DISC"},
      {"CORVANE_ZOLTE1_DISC", knobs, "CORVANE_", "CORVANE_ZOLTE2_DISC"},  // the first of equals
      {"CORVANE_WATCHDOGS_X", knobs, "CORVANE_", std::nullopt},        // three edits
      {"CORVANE_", knobs, "CORVANE_", std::nullopt},                   // nothing past the prefix
      {"CORVANE_CV", knobs, "CORVANE_", std::nullopt},                 // too short for an edit
      {"CORVANE_CWX", knobs, "CORVANE_", "CORVANE_CW"},
      {"fulscreen", settings, "", "fullscreen"},
      {"ire", settings, "", "ires"},
      {"ir", settings, "", std::nullopt},
      {"speed", settings, "", std::nullopt},
      {std::string(200, 'A'), knobs, "CORVANE_", std::nullopt},
      {"anything", {}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nearest_name(c.name, c.candidates, c.prefix), c.meant);
  }
}

TEST(Text, CountsNouns) {
  // Zero takes the plural. Without an explicit plural, an s is appended.
  EXPECT_EQ(counted(1, "frame"), "1 frame");
  EXPECT_EQ(counted(2, "frame"), "2 frames");
  EXPECT_EQ(counted(0, "frame"), "0 frames");
  EXPECT_EQ(counted(3, "entry", "entries"), "3 entries");
  EXPECT_EQ(counted(1, "entry", "entries"), "1 entry");
}

TEST(Text, ReadsRealsWithoutLocale) {
  struct Case {
    std::string text;
    bool ok;
    double value;
    std::size_t consumed;
  };
  // Parsing stops at the first character that cannot continue a number and reports how far it got.
  // "3,5" reads 3 and consumes one character, while a leading + or blank fails at once.
  const Case cases[] = {
      {"1.5", true, 1.5, 3},     {"-2.25e2x", true, -225.0, 7}, {"+1", false, 0, 0},
      {" 1", false, 0, 0},       {"", false, 0, 0},             {"abc", false, 0, 0},
      {"3,5", true, 3.0, 1},
  };
  // A comma-decimal locale must not change the answers.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -7;
    const auto result = from_chars_real(c.text.data(), c.text.data() + c.text.size(), value);
    EXPECT_EQ(result.ec == std::errc{}, c.ok);
    EXPECT_EQ(static_cast<std::size_t>(result.ptr - c.text.data()), c.consumed);
    // On failure the output keeps -7, its value before the call.
    EXPECT_EQ(value, c.ok ? c.value : -7);
    float single = -7;
    // The float overload must give the same answers, rounded to float.
    from_chars_real(c.text.data(), c.text.data() + c.text.size(), single);
    EXPECT_EQ(single, c.ok ? static_cast<float>(c.value) : -7.0f);
  }
  // setlocale returns null when that locale is not installed, and then there is nothing to undo.
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
