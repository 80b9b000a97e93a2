/*
 * Layout tests that load small documents and compare element border boxes, rounded to hundredths,
 * with expected values for flex, absolute, block and inline layout and for scrolling. document()
 * wraps a style and a body into RML in which every div is a block. laidOut loads that text into a
 * Harness, shows it and updates the context so boxes are computed. Table cases each build a fresh
 * Harness and trace their expected numbers from the styles. Text tests use a Scene instead, so a
 * measured font is available.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "tests/veneer/harness.h"
#include "tests/veneer/scene.h"

namespace {

using namespace veneer;
using veneer_test::Harness;
using veneer_test::Scene;

struct Box {
  float x, y, width, height;
  // The defaulted == compares floats exactly, which is why boxOf rounds before comparing.
  friend bool operator==(const Box&, const Box&) = default;
};

// googletest picks this up by argument-dependent lookup, so failures print a Box as {x, y, width,
// height}.
void PrintTo(const Box& box, std::ostream* out) {
  *out << fmt::format("{{{}, {}, {}, {}}}", box.x, box.y, box.width, box.height);
}

// The border box in the context, rounded to hundredths.
Box boxOf(const Element& element) {
  // For example, 12.3456 becomes 1234.56, rounds to 1235 and returns 12.35.
  auto round = [](float v) { return std::round(v * 100) / 100; };
  const Vector2f at = element.absoluteOffset();
  const Vector2f size = element.layoutBox().size;
  return {round(at.x), round(at.y), round(size.x), round(size.y)};
}

std::string document(std::string_view style, std::string_view body) {
  // The doubled braces are fmt escapes for literal braces around the div rule.
  return fmt::format("<rml><head><style>div {{ display: block; }} {}</style></head><body>{}</body></rml>", style, body);
}

ElementDocument* laidOut(Harness& harness, const std::string& rml) {
  ElementDocument* loaded = harness.loadText(rml);
  // loadText has already failed the test, so there is nothing to show or lay out.
  if (!loaded) return nullptr;
  loaded->show();
  harness.context.update();
  return loaded;
}

struct ItemsCase {
  const char* name;
  const char* container;
  const char* a;
  const char* b;
  const char* c;
  Box boxA;
  Box boxB;
  Box boxC;  // {0, 0, 0, 0} when c is not displayed
};

TEST(FlexLayout, PlacesItemsByDirectionJustifyAndAlign) {
  constexpr const char* kNone = "display: none;";
  // Traces in a 400x100 box: space-between leaves 240px over 160px of items, split 120 per gap, so
  // b is at 100+120=220 and c at 220+50+120=390. Centring across gives (100-20)/2=40 and
  // (100-30)/2=35. Three 150px items wrap the third onto a line at y=30, the first line's tallest
  // item. Percentages resolve against 400 and 100, so a is 100x50 and b is 40 wide, stretched to
  // 100. For the centred column, 50px of items leave 50px, so they start at y=25.
  const ItemsCase cases[] = {
      {"row from the start", "", "width: 100px; height: 20px;", "width: 50px; height: 30px;", kNone,
       {0, 0, 100, 20}, {100, 0, 50, 30}, {}},
      {"row to the end", "justify-content: flex-end;", "width: 100px; height: 20px;", "width: 50px; height: 30px;",
       kNone, {250, 0, 100, 20}, {350, 0, 50, 30}, {}},
      {"row centred", "justify-content: center;", "width: 100px; height: 20px;", "width: 50px; height: 30px;", kNone,
       {125, 0, 100, 20}, {225, 0, 50, 30}, {}},
      {"row spaced", "justify-content: space-between;", "width: 100px; height: 20px;",
       "width: 50px; height: 30px;", "width: 10px; height: 10px;", {0, 0, 100, 20}, {220, 0, 50, 30},
       {390, 0, 10, 10}},
      {"row aligned to the centre", "align-items: center;", "width: 100px; height: 20px;",
       "width: 50px; height: 30px;", kNone, {0, 40, 100, 20}, {100, 35, 50, 30}, {}},
      {"row aligned to the end", "align-items: flex-end;", "width: 100px; height: 20px;",
       "width: 50px; height: 30px;", kNone, {0, 80, 100, 20}, {100, 70, 50, 30}, {}},
      {"row stretched", "", "width: 100px;", "width: 50px; height: 30px;", kNone, {0, 0, 100, 100},
       {100, 0, 50, 30}, {}},
      {"row wrapped", "flex-wrap: wrap; height: auto;", "width: 150px; height: 20px;", "width: 150px; height: 30px;",
       "width: 150px; height: 10px;", {0, 0, 150, 20}, {150, 0, 150, 30}, {0, 30, 150, 10}},
      {"row in percentages", "", "width: 25%; height: 50%;", "width: 10%;", kNone, {0, 0, 100, 50},
       {100, 0, 40, 100}, {}},
      {"row with margins", "", "width: 100px; height: 20px; margin-left: 10px; margin-top: 5px;",
       "width: 50px; height: 30px; margin: 0 20px;", kNone, {10, 5, 100, 20}, {130, 0, 50, 30}, {}},
      {"column centred both ways", "flex-direction: column; justify-content: center; align-items: center;",
       "width: 100px; height: 20px;", "width: 50px; height: 30px;", kNone, {150, 25, 100, 20}, {175, 45, 50, 30}, {}},
      {"column stretched", "flex-direction: column;", "height: 20px;", "width: 50px; height: 30px;", kNone,
       {0, 0, 400, 20}, {0, 20, 50, 30}, {}},
      {"column spaced", "flex-direction: column; justify-content: space-between; align-items: flex-end;",
       "width: 100px; height: 20px;", "width: 50px; height: 30px;", kNone, {300, 0, 100, 20}, {350, 70, 50, 30}, {}},
      {"column with an auto height", "flex-direction: column; height: auto; padding: 5px;", "height: 20px;",
       "height: 30px; margin-top: 4px;", kNone, {5, 5, 400, 20}, {5, 29, 400, 30}, {}},
  };
  for (const ItemsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    const std::string rml = document(
        fmt::format("#box {{ display: flex; width: 400px; height: 100px; {} }} #a {{ {} }} #b {{ {} }} #c {{ {} }}",
                    c.container, c.a, c.b, c.c),
        "<div id=\"box\"><div id=\"a\"></div><div id=\"b\"></div><div id=\"c\"></div></div>");
    ElementDocument* loaded = laidOut(harness, rml);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(boxOf(harness.byId(*loaded, "a")), c.boxA);
    EXPECT_EQ(boxOf(harness.byId(*loaded, "b")), c.boxB);
    Element& third = harness.byId(*loaded, "c");
    // An undisplayed c is compared as the all-zero Box.
    EXPECT_EQ(third.layoutBox().displayed ? boxOf(third) : Box{}, c.boxC);
  }
}

struct AbsoluteCase {
  const char* name;
  const char* style;
  Box box;
};

// The containing block's border box starts at (30, 0); its padding box is
// 420 by 220 from (32, 2).
TEST(AbsoluteLayout, PlacesBoxesAgainstTheirContainingBlock) {
  // Traces: right 10 gives 32+420-10-50=392, and bottom 20 gives 2+220-20-40=162. 10% of 420 is
  // 42, so x=74, and 50% of 220 is 110, so y=112. Margins of 5 give x=32+10+5=47 and width
  // 420-20-10=390. With no insets, the box stays at the content start, 32+10 and 2+10. #inner is
  // not positioned, so #cb still contains the box: 32+5 and 2+5.
  const AbsoluteCase cases[] = {
      {"left and top", "left: 10px; top: 20px; width: 50px; height: 40px;", {42, 22, 50, 40}},
      {"right and bottom", "right: 10px; bottom: 20px; width: 50px; height: 40px;", {392, 162, 50, 40}},
      {"width from both insets", "left: 10px; right: 10px; top: 0; height: 5px;", {42, 2, 400, 5}},
      {"percentages of the padding box", "left: 10%; top: 50%; width: 10%; height: 10%;", {74, 112, 42, 22}},
      {"all insets with margins", "left: 10px; right: 10px; top: 10px; bottom: 10px; margin: 5px;", {47, 17, 390, 190}},
      {"no insets: where the flow was", "width: 5px; height: 5px;", {42, 12, 5, 5}},
      {"border box sizing", "left: 0; top: 0; width: 100px; height: 50px; padding: 5px; border: 1px #fff; "
                            "box-sizing: border-box;", {32, 2, 100, 50}},
      {"below a static parent", "left: 5px; top: 5px; width: 5px; height: 5px;", {37, 7, 5, 5}},
  };
  for (const AbsoluteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    const std::string rml = document(
        fmt::format("#cb {{ position: relative; width: 400px; height: 200px; padding: 10px; border: 2px #fff; "
                    "margin-left: 30px; }} #inner {{ margin-top: 30px; padding: 3px; }} #a {{ position: absolute; {} }}",
                    c.style),
        std::string_view(c.name) == "below a static parent"
            ? "<div id=\"cb\"><div id=\"inner\"><div id=\"a\"></div></div></div>"
            : "<div id=\"cb\"><div id=\"a\"></div></div>");
    ElementDocument* loaded = laidOut(harness, rml);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(boxOf(harness.byId(*loaded, "a")), c.box);
  }
}

TEST(AbsoluteLayout, UsesTheDocumentWithoutAPositionedAncestor) {
  Harness harness({800, 600});
  ElementDocument* loaded = laidOut(harness, document("body { width: 100%; height: 100%; } #p { position: absolute; "
                                                       "left: 3%; right: 3%; top: 3%; bottom: 3%; }",
                                                       "<div><div id=\"p\"></div></div>"));
  ASSERT_NE(loaded, nullptr);
  // The outer div is static, so the 800x600 document is the reference: 3% gives 24 and 18, and
  // 800-48=752, 600-36=564.
  EXPECT_EQ(boxOf(harness.byId(*loaded, "p")), (Box{24, 18, 752, 564}));
}

struct BlockCase {
  const char* name;
  const char* style;
  Box box;
};

TEST(BlockLayout, SizesBoxesByTheirProperties) {
  // Traces inside a 300px parent: content-box gives 100+2*5+2*2=114 by 10+10+4=24. For border-box,
  // the 14px of padding and border outgrow a 10px height. Width is 50% of 300=150 plus 10% of
  // 300=30 of padding, so 180. 90% is 270, clamped to 100. min-width 40 beats 10 and max-height 0
  // cuts 1 to 0. At a ratio of 2, 10dp=20 and 4dp=8. Auto margins give (300-100)/2=100.
  const BlockCase cases[] = {
      {"fills the width", "height: 10px;", {0, 0, 300, 10}},
      {"content box", "width: 100px; height: 10px; padding: 5px; border: 2px #fff;", {0, 0, 114, 24}},
      {"border box", "width: 100px; height: 10px; padding: 5px; border: 2px #fff; box-sizing: border-box;",
       {0, 0, 100, 14}},
      {"percentages of the parent", "width: 50%; height: 10px; padding-left: 10%;", {0, 0, 180, 10}},
      {"clamped by max-width", "width: 90%; max-width: 100px; min-height: 12px;", {0, 0, 100, 12}},
      {"clamped by min-width", "width: 10px; min-width: 40px; height: 1px; max-height: 0;", {0, 0, 40, 0}},
      {"dp at twice the ratio", "width: 10dp; height: 4dp; margin-left: 1dp;", {2, 0, 20, 8}},
      {"em of the font size", "font-size: 10px; width: 3em; height: 1.5em;", {0, 0, 30, 15}},
      {"centred by auto margins", "width: 100px; height: 1px; margin: 0 auto;", {100, 0, 100, 1}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness;
    // The ratio is set before loading, so dp units resolve at 2 only in the case that names it.
    harness.context.setDensityIndependentPixelRatio(std::string_view(c.name) == "dp at twice the ratio" ? 2 : 1);
    ElementDocument* loaded =
        laidOut(harness, document(fmt::format("#outer {{ width: 300px; }} #a {{ {} }}", c.style),
                                  "<div id=\"outer\"><div id=\"a\"></div></div>"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(boxOf(harness.byId(*loaded, "a")), c.box);
  }
}

TEST(BlockLayout, StacksChildrenAndKeepsRoomForHiddenOnes) {
  Harness harness;
  ElementDocument* loaded = laidOut(
      harness, document("#a { height: 10px; margin-bottom: 5px; } #b { height: 20px; visibility: hidden; } "
                        "#c { height: 7px; display: none; } #d { height: 3px; margin-top: 2px; } "
                        "#box { padding: 4px; border: 1px #fff; }",
                        "<div id=\"box\"><div id=\"a\"></div><div id=\"b\"></div><div id=\"c\"></div>"
                        "<div id=\"d\"></div></div>"));
  ASSERT_NE(loaded, nullptr);
  // With a 1px border and 4px padding, a starts at 5. b starts at 5+10+5=20 and still takes 20px
  // while hidden. c takes nothing. d starts at 40+2=42. The box is 45+4+1=50 tall.
  EXPECT_EQ(boxOf(harness.byId(*loaded, "a")).y, 5);
  EXPECT_EQ(boxOf(harness.byId(*loaded, "b")).y, 20);
  EXPECT_FALSE(harness.byId(*loaded, "c").layoutBox().displayed);
  EXPECT_EQ(boxOf(harness.byId(*loaded, "d")).y, 42);
  EXPECT_EQ(boxOf(harness.byId(*loaded, "box")).height, 50);
}

TEST(BlockLayout, FollowsTheContextSize) {
  Harness harness({200, 100});
  ElementDocument* loaded = laidOut(harness, document("body { width: 100%; height: 50%; }", ""));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(boxOf(*loaded), (Box{0, 0, 200, 50}));
  // After a resize, percentages only resolve against the new size on the next update.
  harness.context.setDimensions({300, 400});
  harness.context.update();
  EXPECT_EQ(boxOf(*loaded), (Box{0, 0, 300, 200}));
}

// Text laid out with DejaVu Sans: widths are measured, not fixed here.
TEST(InlineLayout, BreaksTextIntoLinesAtBlanks) {
  Scene scene;
  ElementDocument* loaded = scene.harness.loadText(
      document("#p { width: 120px; font-family: setup; font-size: 16px; }",
               "<div id=\"p\">one   two\n three four five six</div>"));
  ASSERT_NE(loaded, nullptr);
  loaded->show();
  scene.context.update();
  Element& p = scene.harness.byId(*loaded, "p");
  const auto& text = static_cast<const ElementText&>(*p.child(0));
  ASSERT_GE(text.lines().size(), 2u);
  std::string joined;
  float previousBaseline = -1;
  // Each line must fit 120px, sit below the previous baseline and carry no blank at either edge.
  // Joined with single blanks, the lines give back the text with its runs of blanks and its
  // newline collapsed.
  for (const TextLine& line : text.lines()) {
    EXPECT_LE(line.width, 120.0f) << line.text;
    EXPECT_GT(line.origin.y, previousBaseline);
    previousBaseline = line.origin.y;
    EXPECT_EQ(line.text.front() == ' ' || line.text.back() == ' ', false) << "blank at an edge: '" << line.text << "'";
    joined += (joined.empty() ? "" : " ") + line.text;
  }
  EXPECT_EQ(joined, "one two three four five six");
  // The block is as tall as its line count times the line height of the setup face at weight 400
  // and 16px.
  EXPECT_FLOAT_EQ(p.layoutBox().size.y,
                  static_cast<float>(text.lines().size()) * scene.fonts.fontMetrics(scene.fonts.fontFaceHandle("setup", FontStyle::Normal, 400, 16)).lineHeight);
}

TEST(InlineLayout, AlignsLinesAndInlineBlocks) {
  Scene scene;
  ElementDocument* loaded = scene.harness.loadText(document(
      "body { font-family: setup; font-size: 16px; } #c { width: 300px; text-align: center; } "
      "#r { width: 300px; text-align: right; } button { display: inline-block; padding: 10px; } "
      "span { display: inline; padding: 0 6px; background-color: #ff0000; }",
      "<div id=\"c\">mid</div><div id=\"r\">end</div><div id=\"row\">a <button id=\"b\">go</button> "
      "<span id=\"s\">z</span></div>"));
  ASSERT_NE(loaded, nullptr);
  loaded->show();
  scene.context.update();
  const TextLine& mid = static_cast<const ElementText&>(*scene.harness.byId(*loaded, "c").child(0)).lines().at(0);
  // Centring puts the line's midpoint at 150 of 300, and right alignment puts its end at 300, each
  // within half a pixel.
  EXPECT_NEAR(mid.origin.x + mid.width / 2, 150, 0.5);
  const TextLine& end = static_cast<const ElementText&>(*scene.harness.byId(*loaded, "r").child(0)).lines().at(0);
  EXPECT_NEAR(end.origin.x + end.width, 300, 0.5);

  // The button's text sits on the line's baseline; its padding grows the line.
  Element& row = scene.harness.byId(*loaded, "row");
  Element& button = scene.harness.byId(*loaded, "b");
  const TextLine& before = static_cast<const ElementText&>(*row.child(0)).lines().at(0);
  const TextLine& inside = static_cast<const ElementText&>(*button.child(0)).lines().at(0);
  EXPECT_FLOAT_EQ(button.absoluteOffset().y + inside.origin.y, row.absoluteOffset().y + before.origin.y);
  EXPECT_FLOAT_EQ(row.layoutBox().size.y, button.layoutBox().size.y);
  EXPECT_GT(button.absoluteOffset().x, before.origin.x + before.width);

  // An inline element is one fragment a line, its padding around its text.
  Element& span = scene.harness.byId(*loaded, "s");
  ASSERT_EQ(span.layoutBox().fragments.size(), 1u);
  const TextLine& z = static_cast<const ElementText&>(*span.child(0)).lines().at(0);
  // The span's 6px left padding shifts its text, and both paddings add 12px to the fragment's
  // width.
  EXPECT_FLOAT_EQ(span.layoutBox().fragments[0].position.x + 6, z.origin.x);
  EXPECT_FLOAT_EQ(span.layoutBox().fragments[0].size.x, z.width + 12);
}

TEST(FlexLayout, ShrinksAnOverflowingRowDownToItsWords) {
  Scene scene;
  ElementDocument* loaded = scene.harness.loadText(document(
      "body { font-family: setup; font-size: 16px; } #row { display: flex; width: 200px; } "
      "#mark { width: 30px; height: 30px; }",
      "<div id=\"row\"><div id=\"mark\"></div><div id=\"label\">a label long enough to wrap twice over</div></div>"));
  ASSERT_NE(loaded, nullptr);
  loaded->show();
  scene.context.update();
  // The 30px mark keeps its width, and the label takes the other 170px and wraps onto two or more
  // lines.
  EXPECT_EQ(boxOf(scene.harness.byId(*loaded, "mark")).width, 30);
  const Box label = boxOf(scene.harness.byId(*loaded, "label"));
  EXPECT_EQ(label.x, 30);
  EXPECT_EQ(label.width, 170);
  EXPECT_GE(static_cast<const ElementText&>(*scene.harness.byId(*loaded, "label").child(0)).lines().size(), 2u);
}

TEST(Scrolling, MeasuresClampsAndScrollsIntoView) {
  Harness harness;
  ElementDocument* loaded = laidOut(
      harness, document("#view { height: 100px; overflow-y: auto; padding: 10px; border: 1px #fff; } "
                        ".item { height: 50px; }",
                        "<div id=\"view\"><div class=\"item\"></div><div class=\"item\"></div><div class=\"item\"></div>"
                        "<div class=\"item\" id=\"last\"></div></div>"));
  ASSERT_NE(loaded, nullptr);
  Element& view = harness.byId(*loaded, "view");
  // The client height counts padding but not border: 100+2*10=120. The scroll height is four 50px
  // items plus that padding, 220, so the most it can scroll is 100.
  EXPECT_EQ(view.clientHeight(), 120);
  EXPECT_EQ(view.scrollHeight(), 220);
  view.setScrollTop(500);
  EXPECT_EQ(view.scrollTop(), 100);
  view.setScrollTop(-5);
  EXPECT_EQ(view.scrollTop(), 0);

  Element& last = harness.byId(*loaded, "last");
  last.scrollIntoView();
  EXPECT_EQ(view.scrollTop(), 90);  // the last item's bottom meets the view's bottom, padding kept inside
  // The last item starts 150px into the content, below the 1px border and 10px padding. After
  // scrolling by 90, it sits at 1+10+150-90=71.
  EXPECT_EQ(boxOf(last).y, 1 + 10 + 150 - 90);
  // The second item's top is 60px from the view's padding edge, so scrolling to 60 puts it at y=1,
  // just inside the border.
  harness.byId(*loaded, "view").child(1)->scrollIntoView();
  EXPECT_EQ(view.scrollTop(), 60);  // the second item's top meets the view's top edge
  EXPECT_EQ(boxOf(*view.child(1)).y, 1);
}

}  // namespace
