/*
 * Renders documents through a software renderer and checks the result pixel by pixel or against
 * stored reference pictures. Scene bundles the harness, context, fonts, renderer and a fake clock,
 * and Scene::frame updates, clears to opaque black and renders. Reading a pixel is therefore only
 * meaningful after a frame. The first group fills real screens with text and state and compares
 * whole frames with references. The second builds tiny pages with absolutely placed divs and
 * probes single pixels whose colours follow from the style sheet. The last tests check that
 * closing a document and removing its context free renderer resources, and that the visual
 * debugger draws and then clears its overlay.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/veneer/scene.h"
#include "veneer/context.h"
#include "veneer/debugger.h"
#include "veneer/engine.h"

namespace {

using namespace veneer;
using veneer_test::Scene;

// Because ASSERT_TRUE is inside a helper, a failure only returns from this helper; the calling
// test keeps running with the element unchanged.
void setMarkup(Element& element, std::string_view rml) {
  std::string error;
  ASSERT_TRUE(element.setInnerRml(rml, error)) << error;
}

// The setup screen as the first-run disc chooser fills it: one file found,
// one still needed.
ElementDocument& filledSetup(Scene& scene) {
  ElementDocument* document = scene.harness.load("setup.rml");
  EXPECT_NE(document, nullptr);
  // The document must be shown before the elements are filled, so the later frame lays out and
  // draws it.
  document->show();
  auto byId = [&](std::string_view id) -> Element& { return scene.harness.byId(*document, id); };
  setMarkup(byId("title"), "Choose your disc");
  setMarkup(byId("message"), "The game runs from your own disc image.");
  setMarkup(byId("hint"), "a .chd image, or one .zip archive");
  setMarkup(byId("footer"), "Nothing leaves this computer.");
  setMarkup(byId("rows"),
            "<div class=\"row provided\"><span class=\"mark\"></span><span class=\"label\">Disc image</span></div>"
            "<div class=\"row\"><span class=\"mark\"></span><span class=\"label\">Memory card &lt;optional&gt;</span></div>");
  setMarkup(byId("status"), "Still needed: card.mcd");
  setMarkup(byId("path-label"), "Or type or paste the image's path:");
  // The disabled state is only a class here, so the reference shows however the style sheet draws
  // it.
  byId("start").setClass("disabled", true);
  std::string error;
  EXPECT_TRUE(byId("again").setProperty("visibility", "hidden", error)) << error;
  EXPECT_TRUE(byId("browse").focus(true));
  return *document;
}

TEST(SetupScreen, MatchesItsReference) {
  // The renderer and the stored reference must share this size, or matchesReference fails before
  // comparing any pixels.
  Scene scene({960, 540});
  filledSetup(scene);
  scene.frame();
  EXPECT_TRUE(veneer_test::matchesReference(scene.renderer, "setup"));
}

// The smallest usual window, where the file was refused and no file chooser
// opened: everything from the title to the footer stays on the screen.
TEST(SetupScreen, MatchesItsSmallReference) {
  Scene scene({480, 300});
  ElementDocument& document = filledSetup(scene);
  auto byId = [&](std::string_view id) -> Element& { return scene.harness.byId(document, id); };
  // Replacing the rows' markup drops the two rows that filledSetup put in and leaves one refused
  // row.
  setMarkup(byId("rows"),
            "<div class=\"row refused\"><span class=\"mark\"></span><span class=\"label\">Game disc</span></div>");
  setMarkup(byId("status"), "notes.chd is not a CHD disc image.");
  byId("status").setClass("rejected", true);
  setMarkup(byId("browse"), "No file chooser on this system: paste the path below");
  byId("browse").setClass("disabled", true);
  setMarkup(byId("skip"), "Skip this game");
  setMarkup(byId("prompts"), "<span class=\"key\">Tab</span> Move \u00b7 <span class=\"key\">Esc</span> Skip this game");
  std::string error;
  // This undoes the hidden visibility that filledSetup set, so this variant shows the button.
  EXPECT_TRUE(byId("again").setProperty("visibility", "visible", error)) << error;
  EXPECT_TRUE(byId("path").focus(true));
  scene.frame();
  EXPECT_TRUE(veneer_test::matchesReference(scene.renderer, "setup_small"));
}

// The form as a player leaves it before saving: a summary typed, a
// description of two lines being typed, the pointer over Save.
TEST(BugReportForm, MatchesItsReference) {
  test_support::TempDir dir;
  // The two pictures are written into the same temporary directory the document is loaded from.
  // Relative image sources then resolve there.
  veneer_test::writeTestPicture(dir.file("screen.png"), {320, 180});
  veneer_test::writeTestPicture(dir.file("psx.png"), {512, 256});
  Scene scene({960, 720});
  ElementDocument* document = scene.harness.loadText(veneer_test::readDocument("bug_report.rml"), dir.file("bug-report.rml"));
  ASSERT_NE(document, nullptr);
  // Input is dispatched to whichever element has focus, so the focus call just below must succeed
  // before any text is typed.
  document->show(ModalFlag::Modal, FocusFlag::Document);
  ASSERT_TRUE(scene.harness.byId(*document, "summary").focus());
  scene.context.processTextInput("The menu flickers");
  // Tab moves focus from the summary to the next field, so the following text lands in the
  // description.
  scene.context.processKeyDown(KeyIdentifier::Tab, 0);
  scene.context.processTextInput("Opened the menu twice.");
  // Return inside the description starts its second line instead of moving focus.
  scene.context.processKeyDown(KeyIdentifier::Return, 0);
  scene.context.processTextInput("It should open once.");
  scene.frame();
  Element& save = scene.harness.byId(*document, "save");
  // The first frame lays the form out so the Save button has an offset. The pointer then moves 4
  // pixels inside its top-left corner, and a second frame draws the hover.
  const Vector2f at = save.absoluteOffset();
  scene.context.processMouseMove(static_cast<int>(at.x) + 4, static_cast<int>(at.y) + 4, 0);
  scene.frame();
  EXPECT_TRUE(veneer_test::matchesReference(scene.renderer, "bug_report"));
}

}  // namespace

namespace {

// Scene::frame clears to opaque black, so any pixel nothing was drawn on reads as kBlack.
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;

std::string page(std::string_view style, std::string_view body) {
  // Doubled braces are literal CSS braces to fmt, and the single {} pair takes the caller's rules.
  // Every div is absolute, so each test places boxes by left and top in pixels.
  return fmt::format("<rml><head><style>body {{ width: 100%; height: 100%; font-family: setup; }} "
                     "div {{ display: block; position: absolute; }} {}</style></head><body>{}</body></rml>",
                     style, body);
}

// A frame is rendered even when loading fails, so callers only need to test the returned pointer.
ElementDocument* shown(Scene& scene, const std::string& rml, const std::string& url = "test.rml") {
  ElementDocument* document = scene.harness.loadText(rml, url);
  if (document) document->show();
  scene.frame();
  return document;
}

TEST(Rendering, DrawsBackgroundsBordersAndRoundedCorners) {
  Scene scene({200, 100});
  ASSERT_NE(shown(scene, page("#box { left: 10px; top: 10px; width: 100px; height: 50px; background-color: #ffffff; "
                              "border: 4px #ff0000; border-left-color: #00ff00; border-radius: 12px; }",
                              "<div id=\"box\"></div>")),
            nullptr);
  // The box has content-box sizing with a 4-pixel border, so it spans x 10 to 117 (10 + 4 + 100 +
  // 4 = 118, exclusive) and y 10 to 67. Row 11 falls in the top border and column 11 in the green
  // left border.
  EXPECT_EQ(scene.pixel(60, 35), kWhite);
  EXPECT_EQ(scene.pixel(60, 11), 0xFFFF0000);
  EXPECT_EQ(scene.pixel(11, 35), 0xFF00FF00);
  // With a 12-pixel radius, the outer corner pixel at the box's own origin is not painted.
  EXPECT_EQ(scene.pixel(10, 10), kBlack);  // cut off by the rounded corner
  EXPECT_EQ(scene.pixel(9, 35), kBlack);
  EXPECT_EQ(scene.pixel(117, 35), 0xFFFF0000);
  EXPECT_EQ(scene.pixel(118, 35), kBlack);
}

TEST(Rendering, BlendsAlphaAndLeavesOutWhatIsNotShown) {
  Scene scene({100, 100});
  ASSERT_NE(shown(scene, page("#under { left: 0; top: 0; width: 60px; height: 60px; background-color: #ffffff; } "
                              "#over { left: 0; top: 0; width: 20px; height: 20px; background-color: #ff000080; } "
                              "#hidden { left: 30px; top: 30px; width: 20px; height: 20px; background-color: #00ff00; "
                              "visibility: hidden; } #inner { left: 10px; top: 10px; width: 5px; height: 5px; "
                              "background-color: #0000ff; visibility: visible; } #gone { display: none; left: 0; "
                              "top: 40px; width: 10px; height: 10px; background-color: #0000ff; }",
                              "<div id=\"under\"></div><div id=\"over\"></div><div id=\"hidden\"><div id=\"inner\">"
                              "</div></div><div id=\"gone\"></div>")),
            nullptr);
  // Red at alpha 0x80 over white keeps red at 255 and gives green and blue 255 * (255 - 128) / 255
  // = 127, which is 0x7F.
  EXPECT_EQ(scene.pixel(5, 5), 0xFFFF7F7F);
  EXPECT_EQ(scene.pixel(35, 35), kWhite);
  // #inner sits 10 pixels into #hidden, which starts at 30, so it covers 40 to 44. Its own visible
  // value overrides the hidden parent.
  EXPECT_EQ(scene.pixel(42, 42), 0xFF0000FF);  // visible again below a hidden parent
  // The display-none box would cover (5, 45), so white from #under there shows that it was
  // skipped.
  EXPECT_EQ(scene.pixel(5, 45), kWhite);
}

TEST(Rendering, ClipsScrolledContentToItsBox) {
  Scene scene({100, 100});
  ElementDocument* document = shown(
      scene, page("#view { left: 10px; top: 10px; width: 50px; height: 20px; overflow-y: auto; } "
                  ".item { position: static; height: 20px; background-color: #ffffff; } #second { background-color: #00ff00; }",
                  "<div id=\"view\"><div class=\"item\"></div><div class=\"item\" id=\"second\"></div></div>"));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(scene.pixel(20, 15), kWhite);
  // The view spans y 10 to 29, so y 35 would hold the second item without scrolling. Black there
  // shows clipping to the box.
  EXPECT_EQ(scene.pixel(20, 35), kBlack);
  scene.harness.byId(*document, "view").setScrollTop(20);
  scene.frame();
  // Scrolling by exactly one item's 20-pixel height brings the green second item into the view's
  // rows.
  EXPECT_EQ(scene.pixel(20, 15), 0xFF00FF00);
  // The scrolled-away first item must not be drawn above the view.
  EXPECT_EQ(scene.pixel(20, 5), kBlack);
}

TEST(Rendering, BlinksTheCaretOfTheFocusedField) {
  Scene scene({200, 60});
  ElementDocument* document =
      shown(scene, "<rml><head><style>body { font-family: setup; } input { display: block; width: 100px; "
                   "padding: 5px; color: #ffffff; }</style></head><body><input type=\"text\" id=\"in\"/></body></rml>");
  ASSERT_NE(document, nullptr);
  // The probe row is 8 pixels below the 5-pixel top padding, inside the first text line. Column 5
  // is where the caret stands in an empty field.
  const int middle = 5 + 8;
  EXPECT_EQ(scene.pixel(5, middle), kBlack);
  // The fake clock is set before focusing, so the blink phase is measured from 10.0. The field is
  // unfocused before this, so no caret is drawn at first.
  scene.system.now = 10.0;
  ASSERT_TRUE(scene.harness.byId(*document, "in").focus());
  scene.system.now = 10.25;
  scene.frame();
  // A quarter of a second after focus the caret is drawn, and three quarters after it is not.
  EXPECT_EQ(scene.pixel(5, middle), kWhite);
  scene.system.now = 10.75;
  scene.frame();
  EXPECT_EQ(scene.pixel(5, middle), kBlack);
}

TEST(Rendering, ReleasesWhatADocumentHeld) {
  test_support::TempDir dir;
  veneer_test::writeTestPicture(dir.file("screen.png"), {32, 18});
  veneer_test::writeTestPicture(dir.file("psx.png"), {64, 32});
  Scene scene({640, 480});
  ElementDocument* document =
      shown(scene, veneer_test::readDocument("bug_report.rml"), dir.file("bug-report.rml"));
  ASSERT_NE(document, nullptr);
  const int glyphPages = scene.fonts.atlasPageCount();
  EXPECT_GT(scene.renderer.liveGeometries(), 0);
  // The document holds two textures beyond the glyph atlas pages, matching the two pictures
  // written above. Closing it must leave only the atlas pages.
  EXPECT_EQ(scene.renderer.liveTextures(), glyphPages + 2);
  document->close();
  // A frame is rendered after close so the document's release is processed before counting.
  scene.frame();
  EXPECT_EQ(scene.renderer.liveGeometries(), 0);
  EXPECT_EQ(scene.renderer.liveTextures(), glyphPages);
  EXPECT_TRUE(scene.harness.engine.removeContext("test"));
  // Removing the context must also free the glyph atlas textures, leaving none at all.
  EXPECT_EQ(scene.renderer.liveTextures(), 0);
}

TEST(Rendering, ShowsNothingForAnImageThatDoesNotLoad) {
  Scene scene({100, 100});
  // The document's URL sets the base for the relative image source, which the expected error path
  // shows as /nonexistent/missing.png.
  ElementDocument* document = shown(scene, page("img { display: block; }", "<img id=\"pic\" src=\"missing.png\"/>"),
                                    "/nonexistent/test.rml");
  ASSERT_NE(document, nullptr);
  // An image that fails to load takes no width in layout.
  EXPECT_EQ(scene.harness.byId(*document, "pic").layoutBox().size.x, 0);
  EXPECT_NE(scene.renderer.lastError().find("/nonexistent/missing.png"), std::string::npos);
}

// The visual debugger over a page: every laid-out box outlined, the one
// under the pointer filled and described in a panel at the top left; off
// again, the page as it was.
TEST(Debugger, OutlinesTheBoxesAndDescribesTheOneUnderThePointer) {
  Scene scene({200, 120});
  ElementDocument* document =
      shown(scene, page("#under { left: 0; top: 0; width: 200px; height: 120px; background-color: #ffffff; } "
                        "#box { left: 60px; top: 40px; width: 100px; height: 50px; padding: 2px 4px; "
                        "background-color: #ffffff; }",
                        "<div id=\"under\"></div><div id=\"box\" class=\"a b\"></div>"));
  ASSERT_NE(document, nullptr);
  constexpr std::uint32_t kOutline = 0xFF00A0FF;
  // Pixels are sampled before the debugger is turned on, so the final checks can require the page
  // to come back exactly.
  const std::uint32_t left = scene.pixel(60, 60);
  const std::uint32_t inside = scene.pixel(100, 60);
  const std::uint32_t corner = scene.pixel(3, 3);
  EXPECT_EQ(left, kWhite);

  Debugger& debugger = scene.harness.engine.debugger();
  ASSERT_TRUE(debugger.initialise(&scene.context));
  debugger.setVisible(true);
  scene.frame();
  // The box's outer width is 100 plus 4 + 4 padding, 108, so its edges lie at x 60 and 60 + 108 -
  // 1 = 167.
  EXPECT_EQ(scene.pixel(60, 60), kOutline) << "the box's left edge";
  EXPECT_EQ(scene.pixel(167, 60), kOutline) << "its right edge, past the padding";
  EXPECT_EQ(scene.pixel(100, 60), inside) << "nothing under the pointer yet";
  EXPECT_EQ(scene.pixel(3, 3), corner) << "and no panel";

  scene.context.processMouseMove(100, 60, 0);
  scene.frame();
  EXPECT_NE(scene.pixel(100, 60), inside) << "the box under the pointer is filled";
  EXPECT_NE(scene.pixel(3, 3), corner) << "the panel";
  // describe lists the tag with id and classes, then the border box (100 + 8 by 50 + 4), then each
  // edge in top, right, bottom, left order, then the content size.
  const std::vector<std::string> lines = Debugger::describe(scene.harness.byId(*document, "box"));
  EXPECT_EQ(lines, (std::vector<std::string>{"div#box.a.b", "box 108 x 54 at 60, 40", "margin 0 0 0 0",
                                             "border 0 0 0 0", "padding 2 4 2 4", "content 100 x 50"}));

  Scene other({200, 120});
  // The debugger was initialised on the first scene's context, so a second context does not show
  // it.
  EXPECT_FALSE(debugger.showsOn(&other.context)) << "shown on one context only";
  debugger.setVisible(false);
  scene.frame();
  EXPECT_EQ(scene.pixel(60, 60), left);
  EXPECT_EQ(scene.pixel(100, 60), inside);
  EXPECT_EQ(scene.pixel(3, 3), corner);
}

}  // namespace
