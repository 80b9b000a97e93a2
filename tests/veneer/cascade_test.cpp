/*
 * Tests the veneer style cascade by loading small documents into a Harness and reading an
 * element's computed values. `documentWith` wraps a style sheet and a body into one rml document.
 * `colourOfTarget` loads that document at a given viewport size and returns the first seven
 * characters of #t's colour, or a short message when the document or the target is missing. The
 * tests cover rule order by specificity and place, element properties over rules, and restyling
 * after class, id, state, attribute and viewport changes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/veneer/harness.h"

namespace {

using namespace veneer;
using veneer_test::Harness;
using veneer_test::hex;

std::string documentWith(std::string_view sheet, std::string_view body) {
  return fmt::format("<rml><head><style>{}</style></head><body>{}</body></rml>", sheet, body);
}

// The colour the element #t ends with.
std::string colourOfTarget(std::string_view sheet, std::string_view body, Vector2i size = {1000, 1000}) {
  // The default 1000 by 1000 size is what the media cases compare with: max-width 2000px matches
  // and 999px does not.
  Harness harness(size);
  ElementDocument* document = harness.loadText(documentWith(sheet, body));
  if (!document) return "not loaded";
  Element* target = document->getElementById("t");
  if (!target) return "no #t";
  // `hex` gives #rrggbbaa, and the substring drops the alpha.
  return hex(target->computedValues().colour).substr(0, 7);
}

TEST(Cascade, OrdersRulesBySpecificityThenPlace) {
  struct Case {
    std::string name;
    std::string sheet;
    std::string body;
    std::string colour;
  };
  // Short colours expand per digit, so #123 reads back as #112233. An element that no rule matches
  // keeps #000000. For ".x .y p", .y must sit inside .x, so only the second nesting matches.
  const Case cases[] = {
      {"an id beats a class", "#t { color: #111 } .c { color: #222 }", "<p id=\"t\" class=\"c\"/>", "#111111"},
      {"an id beats a class after it", ".c { color: #222 } #t { color: #111 }", "<p id=\"t\" class=\"c\"/>", "#111111"},
      {"a class beats a tag", ".c { color: #222 } p { color: #333 }", "<p id=\"t\" class=\"c\"/>", "#222222"},
      {"the later of equals wins", "p { color: #333 } p { color: #444 }", "<p id=\"t\"/>", "#444444"},
      {"two classes beat one", ".a.b { color: #555 } .b { color: #666 }", "<p id=\"t\" class=\"a b\"/>", "#555555"},
      {"a state counts as a class", "p:hover { color: #777 } .c { color: #888 }", "<p id=\"t\" class=\"c\"/>",
       "#888888"},
      {"a tag with a class beats the class", "p.c { color: #999 } .c { color: #aaa }",
       "<p id=\"t\" class=\"c\"/>", "#999999"},
      {"a descendant rule adds its steps", "div p { color: #123 } p { color: #321 }",
       "<div><p id=\"t\"/></div>", "#112233"},
      {"a child rule needs the parent", "div > p { color: #123 }", "<div><span><p id=\"t\"/></span></div>",
       "#000000"},
      {"a descendant rule skips levels", "div p { color: #123 }", "<div><span><p id=\"t\"/></span></div>",
       "#112233"},
      {"ancestors are tried one by one", ".x .y p { color: #abc }",
       "<div class=\"y\"><div class=\"x\"><div class=\"z\"><p id=\"t\"/></div></div></div>", "#000000"},
      {"ancestors are tried one by one, found", ".x .y p { color: #abc }",
       "<div class=\"x\"><div class=\"z\"><div class=\"y\"><p id=\"t\"/></div></div></div>", "#aabbcc"},
      {"colour is inherited", "div { color: #0a0 }", "<div><span><p id=\"t\"/></span></div>", "#00aa00"},
      {"the universal selector matches", "* { color: #0b0 }", "<p id=\"t\"/>", "#00bb00"},
      {"an active media rule counts by place", "@media (max-width: 2000px) { p { color: #c00 } } p { color: #d00 }",
       "<p id=\"t\"/>", "#dd0000"},
      {"an active media rule counts by place, last", "p { color: #d00 } @media (max-width: 2000px) { p { color: #c00 } }",
       "<p id=\"t\"/>", "#cc0000"},
      {"an idle media rule does nothing", "p { color: #d00 } @media (max-width: 999px) { p { color: #c00 } }",
       "<p id=\"t\"/>", "#dd0000"},
      {"a comma list is one rule per selector", "h1, #t { color: #e00 } p { color: #f00 }", "<p id=\"t\"/>",
       "#ee0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colourOfTarget(c.sheet, c.body), c.colour);
  }
}

TEST(Cascade, ElementPropertiesBeatEveryRule) {
  Harness harness;
  ElementDocument* document = harness.loadText(documentWith("#t.c:hover { color: #111; width: 5px }", "<p id=\"t\" class=\"c\"/>"));
  ASSERT_NE(document, nullptr);
  Element& target = harness.byId(*document, "t");
  // Hover makes the sheet's #t.c:hover rule apply, so the element properties below have a rule to
  // beat.
  target.setPseudoClass(PseudoClass::Hover, true);
  std::string error;
  ASSERT_TRUE(target.setProperty("color", "#222", error));
  // With two values, margin's second value sets left and right, so the left margin reads 2px.
  ASSERT_TRUE(target.setProperty("margin", "1px 2px", error));
  EXPECT_EQ(hex(target.computedValues().colour), "#222222ff");
  EXPECT_EQ(target.computedValues().width, style::ComputedLength::px(5));
  EXPECT_EQ(target.computedValues().margin[style::kLeft], style::ComputedLength::px(2));
  // Removing the properties lets the rule's #111 show again and the margin fall back to 0.
  target.removeProperty("color");
  target.removeProperty("margin");
  EXPECT_EQ(hex(target.computedValues().colour), "#111111ff");
  EXPECT_EQ(target.computedValues().margin[style::kLeft], style::ComputedLength::px(0));
  // An unknown name and a width that is not a length are both rejected, with the error text filled
  // in.
  EXPECT_FALSE(target.setProperty("colour", "#222", error));
  EXPECT_EQ(error, "the property 'colour' is not supported");
  EXPECT_FALSE(target.setProperty("width", "wide", error));
  EXPECT_EQ(error, "width: wide is not a length here");
}

TEST(Cascade, StylesFollowChanges) {
  Harness harness({1000, 1000});
  // Each step lifts one rule above the plain .x #333: the .on ancestor rule, focus, the id, and
  // the 500dp media rule, which comes after .x and wins by place when active.
  ElementDocument* document = harness.loadText(documentWith(
      ".on .x { color: #111 } #t:focus { color: #222 } .x { color: #333 } #named { color: #444 } "
      "@media (max-width: 500dp) { .x { color: #555 } }",
      "<div id=\"outer\"><div><p id=\"t\" class=\"x\"/></div></div>"));
  ASSERT_NE(document, nullptr);
  Element& outer = harness.byId(*document, "outer");
  Element& target = harness.byId(*document, "t");
  const auto colour = [&] { return hex(target.computedValues().colour).substr(0, 7); };
  EXPECT_EQ(colour(), "#333333");
  outer.setClass("on", true);  // an ancestor's class reaches below it
  EXPECT_EQ(colour(), "#111111");
  outer.setClass("on", false);
  EXPECT_EQ(colour(), "#333333");
  target.setId("named");
  EXPECT_EQ(colour(), "#444444");
  // Setting the id attribute back to t lets #t rules match again before the focus step.
  target.setAttribute("id", std::string("t"));
  // Shown so that the target can take focus.
  document->show(ModalFlag::None, FocusFlag::None);
  ASSERT_TRUE(target.focus());
  EXPECT_EQ(colour(), "#222222");
  target.blur();
  EXPECT_EQ(colour(), "#333333");
  // A width of 400 px is under the 500dp limit, which activates the media rule.
  harness.context.setDimensions({400, 1000});
  EXPECT_EQ(colour(), "#555555");
  harness.context.setDensityIndependentPixelRatio(3);  // 1000 px are 333 dp: still narrow
  EXPECT_EQ(colour(), "#555555");
  harness.context.setDimensions({1600, 1000});  // 533 dp: wide again
  EXPECT_EQ(colour(), "#333333");
  // Class y matches no rule, leaving the default black.
  target.setAttribute("class", std::string("y"));
  EXPECT_EQ(colour(), "#000000");
  target.setAttribute("class", 5);  // a number names no class
  EXPECT_TRUE(target.classes().empty());
}

}  // namespace
