/*
 * Tests parse_selector_list. Specificity is read as (ids, classes and pseudo-classes, tags) and
 * compared as a whole. The parsed compounds and combinators are checked. Every pseudo-class name
 * is looked up and turned back into its name. Forms outside the supported subset must be refused
 * with an exact message that quotes the whole selector.
 */
#include "veneer/style/selector.h"

#include <gtest/gtest.h>

namespace {

using namespace veneer::style;

Specificity specificityOf(std::string_view text) {
  std::string error;
  const auto selectors = parse_selector_list(text, error);
  EXPECT_TRUE(selectors) << error;
  // A failed parse, or one that yields other than a single selector, gives {99,99,99}. No case
  // expects that value, so the comparison fails as well.
  return selectors && selectors->size() == 1 ? selectors->front().specificity() : Specificity{99, 99, 99};
}

TEST(Selector, CountsSpecificity) {
  struct Case {
    std::string selector;
    Specificity specificity;
  };
  const Case cases[] = {
      {"*", {0, 0, 0}},
      {"button", {0, 0, 1}},
      {".caption", {0, 1, 0}},
      {":hover", {0, 1, 0}},
      {"#panel", {1, 0, 0}},
      {".picture img", {0, 1, 1}},
      {"input.text", {0, 1, 1}},
      {"input.text:focus", {0, 2, 1}},
      {"button:hover", {0, 1, 1}},
      {"button#save", {1, 0, 1}},
      {"button#save:hover", {1, 1, 1}},
      {".row.provided .mark", {0, 3, 0}},
      {"tab-bar > tab", {0, 0, 2}},
      {"select-button:focus:focus-visible", {0, 2, 1}},
      {"#status.rejected", {1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(specificityOf(c.selector), c.specificity);
  }
  // Ordering: one id outweighs any number of classes, one class any number of tags.
  EXPECT_LT(specificityOf(".a.b.c.d.e.f.g.h.i.j.k"), specificityOf("#x"));
  EXPECT_LT(specificityOf("a b c d e f g h i j k"), specificityOf(".x"));
}

TEST(Selector, ReadsStepsAndCombinators) {
  std::string error;
  // Spaces around > and the comma, and at the ends, are ignored. The two spaces between
  // .row.provided and .mark form one descendant combinator.
  const auto list = parse_selector_list("  tab-bar>tab:selected , .row.provided  .mark", error);
  ASSERT_TRUE(list) << error;
  ASSERT_EQ(list->size(), 2u);
  const Selector& first = (*list)[0];
  ASSERT_EQ(first.compounds.size(), 2u);
  EXPECT_EQ(first.compounds[0].tag, "tab-bar");
  EXPECT_EQ(first.compounds[1].tag, "tab");
  // pseudoClasses is a set of bits, one per pseudo-class, built with pseudo_class_bit.
  EXPECT_EQ(first.compounds[1].pseudoClasses, pseudo_class_bit(PseudoClass::Selected));
  // There is one combinator for each pair of neighbouring compounds, so always one fewer than the
  // compounds.
  EXPECT_EQ(first.combinators, std::vector<Combinator>{Combinator::Child});
  const Selector& second = (*list)[1];
  ASSERT_EQ(second.compounds.size(), 2u);
  EXPECT_EQ(second.compounds[0].classes, (std::vector<std::string>{"row", "provided"}));
  EXPECT_EQ(second.compounds[1].classes, std::vector<std::string>{"mark"});
  EXPECT_EQ(second.combinators, std::vector<Combinator>{Combinator::Descendant});
}

TEST(Selector, NamesEveryPseudoClass) {
  // Holds for each enumerator from 0 to kPseudoClassCount minus 1.
  for (int i = 0; i < kPseudoClassCount; ++i) {
    const auto pseudo = static_cast<PseudoClass>(i);
    EXPECT_EQ(pseudo_class_named(pseudo_class_name(pseudo)), pseudo);
  }
  EXPECT_EQ(pseudo_class_named("first-child"), std::nullopt);
}

TEST(Selector, RefusesFormsOutsideTheSubset) {
  struct Case {
    std::string selector;
    std::string error;
  };
  const Case cases[] = {
      {"a + b", "selector 'a + b': the sibling combinator '+' is not supported"},
      {"a ~ b", "selector 'a ~ b': the sibling combinator '~' is not supported"},
      {"input[type]", "selector 'input[type]': attribute selectors are not supported"},
      {"li:first-child", "selector 'li:first-child': the pseudo-class :first-child is not supported"},
      {"p::before", "selector 'p::before': pseudo-elements are not supported"},
      {":not(a)", "selector ':not(a)': the pseudo-class :not is not supported"},
      {":hover(x)", "selector ':hover(x)': :hover() takes no arguments"},
      {"#a#b", "selector '#a#b': two ids in one selector step (#b)"},
      {".", "selector '.': a class name must follow '.'"},
      {"", "selector '': a selector is missing"},
      {"a,", "selector 'a,': a selector is missing"},
      {"a > > b", "selector 'a > > b': unexpected > in a selector"},
      {"a {", "selector 'a {': unexpected { in a selector"},
      {"a b c d e f g h i j k l m n o p q", "selector 'a b c d e f g h i j k l m n o p q': a selector of more than 16 steps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    std::string error;
    EXPECT_FALSE(parse_selector_list(c.selector, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
