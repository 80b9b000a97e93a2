/*
 * Tests StyleSheet parsing, which takes text, a source name and the number of its first line, and
 * on failure writes "name:line: message". The cases cover rule counts of the real sheets, and rule
 * order and media indices across several parse calls. They also cover candidate rules looked up by
 * tag, id and classes, media queries matched in pixels and dp, and exact error messages. Finally
 * they check that a refused sheet adds nothing, that a size limit holds, and that a random
 * mutation run over the real sheets only ever succeeds or reports a line.
 */
#include "veneer/style/style_sheet.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace {

using namespace veneer::style;

// A sheet by its path in the source tree.
std::string readDocument(const std::string& name) {
  // SOURCE_ROOT comes from the build. A file that cannot be opened gives an empty string, so the
  // case then fails on its counts.
  std::ifstream in(std::string(SOURCE_ROOT) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StyleSheet, ReadsTheDocumentsSheets) {
  struct Case {
    std::string file;
    std::size_t rules;
    std::size_t media;
  };
  // Rules count one per selector of a comma list.
  const Case cases[] = {{"setup_ui/setup.rcss", 82, 3}, {"tests/veneer/documents/menu.rcss", 24, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    StyleSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.parse(readDocument(c.file), c.file, 1, error)) << error;
    EXPECT_EQ(sheet.rules().size(), c.rules);
    EXPECT_EQ(sheet.mediaQueries().size(), c.media);
  }
}

TEST(StyleSheet, KeepsOrderAcrossSheetsAndMedia) {
  StyleSheet sheet;
  std::string error;
  ASSERT_TRUE(sheet.parse("a { color: #111 }\n@media (max-width: 10px) { b, c { color: #222 } }", "one", 1, error));
  ASSERT_TRUE(sheet.parse("@media (min-height: 5dp) and (max-height: 9dp) { d { width: 1px } }", "two", 1, error));
  ASSERT_EQ(sheet.rules().size(), 4u);
  const auto& rules = sheet.rules();
  // -1 marks a rule outside any @media. The media index counts queries across parse calls, so the
  // second sheet's query is 1.
  EXPECT_EQ(rules[0].media, -1);
  EXPECT_EQ(rules[1].media, 0);
  EXPECT_EQ(rules[2].media, 0);
  EXPECT_EQ(rules[3].media, 1);
  // Order keeps counting across the two parse calls, from 0 to 3.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(rules[i].order, i);
  // "b, c" share one block of declarations.
  EXPECT_EQ(rules[1].block, rules[2].block);
  EXPECT_EQ(sheet.declarations(rules[3]).front().id, PropertyId::Width);
  // "and" joins two features into one query.
  EXPECT_EQ(sheet.mediaQueries()[1].features.size(), 2u);
}

TEST(StyleSheet, OffersOnlyRulesThatCanMatch) {
  StyleSheet sheet;
  std::string error;
  ASSERT_TRUE(sheet.parse("#save {} .picture img {} button:hover {} .row.provided .mark {} * {} :focus {} div#x.y {}",
                          "s", 1, error))
      << error;
  // Rule indices follow the written order, from #save at 0 to div#x.y at 6.
  const auto candidates = [&](std::string_view tag, std::string_view id, std::vector<std::string> classes) {
    std::vector<std::uint32_t> out;
    sheet.candidateRules(tag, id, classes, out);
    std::sort(out.begin(), out.end());
    return out;
  };
  // #save is offered by id, button:hover by tag, and * and :focus, which name no tag, id or class,
  // are offered for every element.
  EXPECT_EQ(candidates("button", "save", {}), (std::vector<std::uint32_t>{0, 2, 4, 5}));
  // ".picture img" is filed under its last compound, img, not under .picture.
  EXPECT_EQ(candidates("img", "", {}), (std::vector<std::uint32_t>{1, 4, 5}));
  EXPECT_EQ(candidates("span", "", {"mark", "other"}), (std::vector<std::uint32_t>{3, 4, 5}));
  // div#x.y is offered to a span with id x and class y. The rule is filed under its id or class,
  // not its tag, and the tag is left for full matching.
  EXPECT_EQ(candidates("span", "x", {"y"}), (std::vector<std::uint32_t>{4, 5, 6}));
}

TEST(StyleSheet, MatchesMediaQueriesInPixelsAndDp) {
  struct Case {
    std::string query;
    float width, height, ratio;
    bool matches;
  };
  const Case cases[] = {
      {"(max-height: 560dp)", 960, 540, 1, true},
      {"(max-height: 560dp)", 960, 560, 1, true},  // limits hold at the limit
      {"(max-height: 560dp)", 960, 561, 1, false},
      {"(max-height: 560dp)", 1920, 1080, 2, true},  // 540 dp high
      {"(max-width: 640dp)", 1280, 720, 2, true},
      {"(max-width: 640dp)", 1280, 720, 1.5f, false},
      {"(min-width: 100px) and (max-width: 200px)", 150, 0, 3, true},
      {"(min-width: 100px) and (max-width: 200px)", 250, 0, 1, false},
      {"(min-height: 0)", 0, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} at {}x{} ratio {}", c.query, c.width, c.height, c.ratio));
    StyleSheet sheet;
    std::string error;
    ASSERT_TRUE(sheet.parse("@media " + c.query + " { a { color: #fff } }", "m", 1, error)) << error;
    EXPECT_EQ(sheet.mediaQueries()[0].matches(c.width, c.height, c.ratio), c.matches);
  }
}

TEST(StyleSheet, RefusesNamingSourceAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"a {\n  color: #fff;\n  text-shadow: none;\n}", "s.rcss:3: the property 'text-shadow' is not supported"},
      {"a {\n  display: grid;\n}", "s.rcss:2: display: grid is not one of: none, block, inline, inline-block, flex"},
      {"\n\n@font-face { font-family: x; }", "s.rcss:3: @font-face rules are not supported"},
      {"@import \"x.rcss\";", "s.rcss:1: @import rules are not supported"},
      {"@media screen { a {} }", "s.rcss:1: media queries are '(feature: length)' joined by 'and'; screen is not supported"},
      {"@media (orientation: landscape) { }", "s.rcss:1: a media feature reads '(name: length)'"},
      {"@media (max-aspect: 2px) { }", "s.rcss:1: the media feature 'max-aspect' is not supported (min-width, max-width, min-height, max-height)"},
      {"@media (max-width: 40em) { }", "s.rcss:1: media feature 'max-width' takes px or dp, not 40em"},
      {"@media (max-width: 4px), (min-width: 9px) { }", "s.rcss:1: media features are joined by 'and', not ,"},
      {"@media (max-width: 4px) {\n  @media (min-width: 1px) { }\n}", "s.rcss:2: @media inside @media is not supported"},
      {"@media (max-width: 4px) {\n a { }", "s.rcss:1: the @media block is never closed"},
      {"a {\n  color: #fff;\n", "s.rcss:1: the rule is never closed"},
      {"a, b\n", "s.rcss:1: the selector is not followed by '{'"},
      {"a; b { }", "s.rcss:1: the selector is not followed by '{'"},
      {"}", "s.rcss:1: '}' closes nothing"},
      {"a {\n  color #fff;\n}", "s.rcss:2: ':' must follow the property name 'color'"},
      {"a {\n  #fff;\n}", "s.rcss:2: a property name is expected, not #fff"},
      {"a { color: { } }", "s.rcss:1: '{' inside the value of 'color'"},
      {"\n\na + b { }", "s.rcss:3: the sibling combinator '+' is not supported"},
      {"a:nth-child { }", "s.rcss:1: the pseudo-class :nth-child is not supported"},
      {"a { color: \\66f }", "s.rcss:1: backslash escapes are not supported"},
      {"a { }\n/* open", "s.rcss:2: the comment is never closed"},
      {"a { font-family: \"x\n}", "s.rcss:1: the string is never closed on its line"},
      {"a { color: #fff }\n\xc3\xa9 { }", "s.rcss:2: byte 0xC3 is not allowed outside a string"},
      {"a { width: 1" + std::string(50, '0') + "px }", "s.rcss:1: '1" + std::string(50, '0') + "' is not a number that can be held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    StyleSheet sheet;
    std::string error;
    EXPECT_FALSE(sheet.parse(c.text, "s.rcss", 1, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(StyleSheet, AddsNothingFromARefusedSheet) {
  StyleSheet sheet;
  std::string error;
  ASSERT_TRUE(sheet.parse("a { color: #fff }", "good", 1, error));
  EXPECT_FALSE(sheet.parse("b { color: #000 }\nc { bogus: 1 }", "bad", 10, error));
  EXPECT_EQ(error, "bad:11: the property 'bogus' is not supported");
  // Rule b from the refused sheet is kept neither in the rules nor in the candidate index.
  EXPECT_EQ(sheet.rules().size(), 1u);
  std::vector<std::uint32_t> out;
  sheet.candidateRules("b", "", {}, out);
  EXPECT_TRUE(out.empty());
}

TEST(StyleSheet, RefusesAnOversizedSheet) {
  StyleSheet sheet;
  std::string error;
  // One byte over the limit of 1048576. The message gives both counts.
  EXPECT_FALSE(sheet.parse(std::string(1024 * 1024 + 1, ' '), "big", 1, error));
  EXPECT_EQ(error, "big:1: the style sheet is 1048577 bytes; at most 1048576 are read");
}

// Mutated copies of the real sheets: every one either parses or is refused
// with a message naming its line, and nothing crashes or hangs.
TEST(StyleSheet, SurvivesMutatedSheets) {
  const std::vector<std::string> seeds = {readDocument("setup_ui/setup.rcss"),
                                          readDocument("tests/veneer/documents/menu.rcss")};
  // Characters that matter to the grammar, plus a few letters and digits.
  const std::string alphabet = "{}();:,.#>*@/\"' \n-%0123456789abcdefpx";
  // A fixed seed makes every run apply the same mutations.
  std::mt19937 random(20240611);
  int refused = 0;
  for (int round = 0; round < 8000; ++round) {
    std::string text = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    // The empty check keeps the modulo below from dividing by zero once deletions have used up the
    // text.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      // Four kinds of edit: replace one character, delete a run of up to 16, insert one character,
      // or insert a copied slice of up to 63 characters.
      switch (random() % 4) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 16); break;
        case 2: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        case 3: text.insert(at, text.substr(random() % text.size(), random() % 64)); break;
      }
    }
    StyleSheet sheet;
    std::string error;
    if (!sheet.parse(text, "fuzz.rcss", 1, error)) {
      ++refused;
      // ASSERT stops at the first message that lacks the source name and line.
      ASSERT_TRUE(error.starts_with("fuzz.rcss:")) << error;
    }
  }
  // At least one refusal shows that the mutations reach the error paths.
  EXPECT_GT(refused, 0);
}

}  // namespace
