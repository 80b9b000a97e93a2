/*
 * Checks the text-to-number helpers directly, without a child process. Under base 0 the text picks
 * its base: 0x or 0X for hex, a leading 0 for octal, otherwise decimal. No blank is accepted
 * anywhere in the text, and a value outside the result type's range gives nullopt instead of
 * wrapping. The pair and list helpers split text on given separators and parse each part, failing
 * as a whole when any part fails.
 */
#include "runtime/psx/config/number_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace psx::config;

// 08 fails under base 0 because its leading 0 selects octal, which has no digit 8. An explicit
// base 16 still accepts a 0x prefix, while base 10 and base 8 refuse it, and 010 in base 10 is
// ten. Neither sign is accepted, not even +1.
TEST(NumberText, ParsesUnsigned) {
  struct Case {
    std::string text;
    std::uint32_t base;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"0x10", 0, 16},        {"0X1f", 0, 31},          {"010", 0, 8},           {"0", 0, 0},
      {"08", 0, std::nullopt}, {"0x", 0, std::nullopt},  {"", 0, std::nullopt},   {"4294967295", 0, 4294967295u},
      {"4294967296", 0, std::nullopt}, {"10", 16, 16},   {"0x10", 16, 16},        {"0x10", 10, std::nullopt},
      {"ff", 16, 255},        {"FF", 16, 255},          {"-1", 0, std::nullopt}, {"+1", 0, std::nullopt},
      {" 1", 0, std::nullopt}, {"1 ", 0, std::nullopt}, {"101", 2, 5},           {"z", 36, 35},
      {"010", 10, 10},        {"0x10", 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " base " + std::to_string(c.base));
    EXPECT_EQ(parseUnsigned(c.text, c.base), c.value);
  }
  // The 64-bit form keeps the same rules; one hex digit past sixteen F's overflows to nullopt.
  EXPECT_EQ(parseUnsigned64("0xFFFFFFFFFFFFFFFF", 0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parseUnsigned64("0x10000000000000000", 0), std::nullopt);
}

// Only a leading minus is taken, never a plus or a second minus. Both ends of the int64 range are
// accepted exactly and one past either end is refused. The base rules of the unsigned parser still
// hold after the sign, so -010 is octal, -8.
TEST(NumberText, ParsesSigned) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"-0x10", -16},
      {"+5", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"-010", -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseSigned(c.text, 0), c.value);
  }
}

// parseInt is decimal only: leading zeros stay decimal (007 is 7), 0x10 is refused, and the value
// must fit int32, so 2147483648 fails while its negative is accepted.
TEST(NumberText, ParsesDecimalInts) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {{"007", 7},
                        {"-0", 0},
                        {"2147483647", 2147483647},
                        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
                        {"2147483648", std::nullopt},
                        {"", std::nullopt},
                        {"-", std::nullopt},
                        {"+1", std::nullopt},
                        {"0x10", std::nullopt},
                        {" 1", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseInt(c.text), c.value);
  }
}

// Only finite values that fill the whole text are taken: 1e39 overflows float and is refused, as
// are nan, inf, surrounding blanks and a comma as decimal mark.
TEST(NumberText, ParsesFiniteFloats) {
  struct Case {
    std::string text;
    std::optional<float> value;
  };
  const Case cases[] = {{"1.5", 1.5f},       {" 1.5", std::nullopt}, {"1.5 ", std::nullopt}, {"1e39", std::nullopt},
                        {"-2.5e-1", -0.25f}, {"", std::nullopt},     {"nan", std::nullopt},  {"inf", std::nullopt},
                        {"3", 3.0f},         {"1,5", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseFloat(c.text), c.value);
  }
}

// The pair's base applies to both halves, and base 0 lets each half choose its own (0x10 is 16,
// 010 is 8). A missing second half or a third part gives nullopt.
TEST(NumberText, ParsesPairs) {
  EXPECT_EQ(parsePair("1F,2F", {',', 16}), (NumberPair{31, 47}));
  EXPECT_EQ(parsePair("0x1F,0x2F", {',', 16}), (NumberPair{31, 47}));
  EXPECT_EQ(parsePair("640x480", {'x', 10}), (NumberPair{640, 480}));
  EXPECT_EQ(parsePair("640", {'x', 10}), std::nullopt);
  EXPECT_EQ(parsePair("640x", {'x', 10}), std::nullopt);
  EXPECT_EQ(parsePair("0x10,010", {',', 0}), (NumberPair{16, 8}));
  EXPECT_EQ(parsePair("1,2,3", {',', 10}), std::nullopt);
}

// Every character of the separator set splits, and empty pieces are dropped, so text of separators
// only yields an empty list. parseUnsignedList splits on commas, blanks and tabs and fails whole
// on one bad item, but empty text is an empty list, not nullopt.
TEST(NumberText, SplitsLists) {
  EXPECT_EQ(splitList(",,a,,b c,", ", "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(splitList("", ",").empty());
  EXPECT_TRUE(splitList(",,,", ",").empty());
  EXPECT_EQ(parseUnsignedList("1, 2,,3\t 4", 0), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(parseUnsignedList("", 0), std::vector<std::uint32_t>{});
  EXPECT_EQ(parseUnsignedList("1,x,3", 0), std::nullopt);
  EXPECT_EQ(parseUnsignedList("0x10 10", 0), (std::vector<std::uint32_t>{16, 10}));
}

}  // namespace
