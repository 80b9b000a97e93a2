/*
 * Checks how CommandArgs splits a debug command line into words and reads a word back as text, the
 * rest of the line, or a hex, unsigned, signed or finite decimal value, and how padButtonBit maps
 * a word to a button mask. Each test walks a table under SCOPED_TRACE so a failure names its
 * input; number cases sit behind a verb word and are read at index 1, as a verb's first argument
 * is.
 */
#include "runtime/psx/debug/command_args.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using psx::debug::CommandArgs;

// Reads word(0) to word(count() - 1) so a split can be compared whole.
std::vector<std::string_view> wordsOf(const CommandArgs& args) {
  std::vector<std::string_view> words;
  for (std::size_t i = 0; i < args.count(); ++i) words.push_back(args.word(i));
  return words;
}

TEST(CommandArgs, SplitsAtTheFourSeparatorsOnly) {
  struct Case {
    std::string_view line;
    std::vector<std::string_view> words;
  };
  // Only space, tab, CR and LF separate words, so empty or all-separator lines have none and quote
  // marks stay inside words.
  const Case cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"  r\t 100 \r\n", {"r", "100"}},
      {"w8\x0B" "1 2", {"w8\x0B" "1", "2"}},  // a vertical tab belongs to the word
      {"a\"b c\"", {"a\"b", "c\""}},          // no quoting
      {"regs", {"regs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("line '{}'", c.line));
    const CommandArgs args(c.line);
    EXPECT_EQ(wordsOf(args), c.words);
    // Reading one past the last word gives an empty view, not a failure.
    EXPECT_EQ(args.word(c.words.size()), "");
  }
}

TEST(CommandArgs, RestKeepsInnerSeparatorsAndDropsTrailingOnes) {
  struct Case {
    std::string_view line;
    std::size_t from;
    std::string_view rest;
  };
  // rest(from) starts at word from, drops the separators before it and after the last word, keeps
  // those in between, and gives empty when from is past the end.
  const Case cases[] = {
      {"cvar KNOB  a  b \n", 2, "a  b"},
      {"  r\t 100 \r\n", 1, "100"},
      {"r 100", 2, ""},
      {"", 0, ""},
      {"say hi", 0, "say hi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("line '{}' from {}", c.line, c.from));
    EXPECT_EQ(CommandArgs(c.line).rest(c.from), c.rest);
  }
}

TEST(CommandArgs, ReadsNumbersOfEachKind) {
  struct Case {
    std::string_view word;
    std::optional<std::uint32_t> hex;
    std::optional<std::uint32_t> number;
    std::optional<std::int32_t> integer;
  };
  // hex takes an optional 0x or 0X prefix, number and integer take plain decimal with no plus
  // sign, and each rejects values beyond its 32-bit range: 1FFFFFFFF for hex, 4294967296 for
  // number, 2147483648 for integer.
  const Case cases[] = {
      {"1f", 0x1F, std::nullopt, std::nullopt},
      {"0x1F", 0x1F, std::nullopt, std::nullopt},
      {"0X1f", 0x1F, std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt, std::nullopt},
      {"x1f", std::nullopt, std::nullopt, std::nullopt},
      {"1g", std::nullopt, std::nullopt, std::nullopt},
      {"100000000", std::nullopt, 100000000, 100000000},
      {"1FFFFFFFF", std::nullopt, std::nullopt, std::nullopt},
      {"007", 7, 7, 7},
      {"+5", std::nullopt, std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt, -5},
      {"1.5", std::nullopt, std::nullopt, std::nullopt},
      {"4294967295", std::nullopt, 4294967295u, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"2147483647", std::nullopt, 2147483647u, 2147483647},
      {"-2147483648", std::nullopt, std::nullopt, -2147483647 - 1},
      {"2147483648", std::nullopt, 2147483648u, std::nullopt},
      {"-0", std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("word '{}'", c.word));
    const std::string line = fmt::format("verb {}", c.word);
    const CommandArgs args(line);
    EXPECT_EQ(args.hex(1), c.hex);
    EXPECT_EQ(args.number(1), c.number);
    EXPECT_EQ(args.integer(1), c.integer);
  }
}

TEST(CommandArgs, ReadsFiniteDecimalsOnly) {
  struct Case {
    std::string_view word;
    std::optional<float> value;
  };
  // Only finite floats pass: 1e40 is beyond float range and fails like nan and inf.
  const Case cases[] = {
      {"1.5", 1.5f}, {"-2", -2.0f},         {"1e3", 1000.0f},       {"nan", std::nullopt},
      {"inf", std::nullopt}, {"1e40", std::nullopt}, {"1.5x", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("word '{}'", c.word));
    const std::string line = fmt::format("verb {}", c.word);
    EXPECT_EQ(CommandArgs(line).decimal(1), c.value);
  }
}

TEST(CommandArgs, AbsentWordsReadAsNothing) {
  const CommandArgs args("r");
  EXPECT_FALSE(args.hex(1));
  EXPECT_FALSE(args.number(1));
  EXPECT_FALSE(args.integer(1));
  EXPECT_FALSE(args.decimal(1));
  EXPECT_EQ(args.rest(1), "");
}

TEST(PadButtonBit, NamesThenHexMasksThenNothing) {
  struct Case {
    std::string_view word;
    std::uint16_t bit;
  };
  // Names are lower case only, so X gives 0; a word that is no name is read as hex, so a gives
  // 0x000A, while 10000 is beyond 16 bits and gives 0.
  const Case cases[] = {
      {"x", 0x4000},   {"cross", 0x4000}, {"X", 0},      {"start", 0x0008}, {"4001", 0x4001},
      {"10000", 0},    {"a", 0x000A},     {"0x20", 0x20}, {"nothing", 0},   {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("word '{}'", c.word));
    EXPECT_EQ(psx::debug::padButtonBit(c.word), c.bit);
  }
}

}  // namespace
