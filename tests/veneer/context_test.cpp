/*
 * Tests for the engine's context registry, its forwarding of font loads to an installed font
 * engine, and the default path joining in SystemInterface. They also cover how a Context refuses
 * markup outside the supported subset, reads linked style sheets and limits file size. Further
 * tests cover showing, hiding, modal focus and closing or unloading documents, and rejecting pixel
 * ratios that are not positive. Each Context test builds its own Harness, so document counts and
 * focus start fresh, and listener lifetimes are checked through onDetach counts.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/veneer/harness.h"
#include "veneer/event.h"
#include "veneer/system_interface.h"

namespace {

using namespace veneer;
using veneer_test::Harness;

// Context names must be unique and non-empty, and a negative size is clamped. In this trace {-5,
// 3} comes back as {0, 3}.
TEST(Engine, NamesContextsUniquely) {
  Engine engine;
  std::string error;
  Context* first = engine.createContext("corvane_menu#1", {640, 480}, nullptr, error);
  ASSERT_NE(first, nullptr);
  // A duplicate name returns nullptr and writes the error, while the first context with that name
  // stays registered.
  EXPECT_EQ(engine.createContext("corvane_menu#1", {1, 1}, nullptr, error), nullptr);
  EXPECT_EQ(error, "a context named 'corvane_menu#1' exists already");
  EXPECT_EQ(engine.createContext("", {1, 1}, nullptr, error), nullptr);
  EXPECT_EQ(error, "a context needs a name");
  Context* second = engine.createContext("corvane_menu#2", {-5, 3}, nullptr, error);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->dimensions(), (Vector2i{0, 3}));
  EXPECT_EQ(engine.context("corvane_menu#2"), second);
  EXPECT_EQ(engine.numContexts(), 2);
  // removeContext reports true only when it actually removed something, so a second removal of the
  // same name returns false.
  EXPECT_TRUE(engine.removeContext("corvane_menu#1"));
  EXPECT_FALSE(engine.removeContext("corvane_menu#1"));
  EXPECT_EQ(engine.context("corvane_menu#1"), nullptr);
  EXPECT_EQ(engine.numContexts(), 1);
}

TEST(Engine, PassesFontsToItsFontEngine) {
  // A stub that turns each call into a string so the exact arguments forwarded by Engine can be
  // compared at the end.
  struct Fonts final : FontEngineInterface {
    bool loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                      std::string& error) override {
      calls.push_back(fmt::format("{} {} {} {}", path, faceIndex, fallbackFace, static_cast<int>(weight)));
      // The error is written even on success; the test never reads it after these calls. Only the
      // path "bad.ttf" makes the load fail.
      error = "refused";
      return path != "bad.ttf";
    }
    bool loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family, FontStyle style,
                      FontWeight weight, bool fallbackFace, std::string&) override {
      calls.push_back(fmt::format("{} bytes {} {} {} {} {}", data.size(), faceIndex, family, static_cast<int>(style),
                                  static_cast<int>(weight), fallbackFace));
      return true;
    }
    // The remaining overrides return empty values because only the two loadFontFace overloads are
    // exercised here.
    FontFaceHandle fontFaceHandle(std::string_view, FontStyle, int, int) override { return 0; }
    FontMetrics fontMetrics(FontFaceHandle) override { return {}; }
    float stringWidth(FontFaceHandle, std::string_view) override { return 0; }
    void generateString(FontFaceHandle, std::string_view, Vector2f, ColourPremultiplied, std::vector<TextMesh>&) override {}
    int atlasPageCount() const override { return 0; }
    AtlasPageView atlasPage(int) const override { return {}; }
    std::vector<std::string> calls;
  } fonts;
  std::string error;
  // With no font engine installed, the load fails and the error names the requested path.
  Engine without;
  EXPECT_FALSE(without.loadFontFace("FiraSans-Regular.ttf", 0, false, FontWeight::Auto, error));
  EXPECT_EQ(error, "no font engine is installed to load 'FiraSans-Regular.ttf'");

  // fonts is declared before engine, so engine is destroyed first and never outlives the object it
  // points to.
  Engine engine({.fontEngine = &fonts});
  EXPECT_TRUE(engine.loadFontFace("FiraSans-Regular.ttf", 0, false, FontWeight::Auto, error));
  EXPECT_FALSE(engine.loadFontFace("bad.ttf", 0, false, FontWeight::Auto, error));
  // Twelve zero bytes; the byte overload records data.size(), which is the leading 12 in the last
  // expected string.
  const std::vector<std::byte> bytes(12);
  EXPECT_TRUE(engine.loadFontFace(bytes, 0, "setup", FontStyle::Normal, FontWeight::Normal, true, error));
  EXPECT_EQ(fonts.calls, (std::vector<std::string>{"FiraSans-Regular.ttf 0 false 0", "bad.ttf 0 false 0",
                                                   "12 bytes 0 setup 0 400 true"}));
}

TEST(SystemInterface, JoinsPathsBesideTheDocument) {
  // Only elapsedTime is overridden, so joinPath here is the base class's own behaviour.
  struct Clock final : SystemInterface {
    double elapsedTime() override { return 0; }
  } system;
  // A relative resource replaces the last path component of the document. An absolute one is kept
  // whole. A document with no slash yields the resource unchanged, and ".." is kept rather than
  // collapsed.
  EXPECT_EQ(system.joinPath("/assets/rml/menu.rml", "menu.rcss"), "/assets/rml/menu.rcss");
  EXPECT_EQ(system.joinPath("/assets/rml/menu.rml", "/abs/x.rcss"), "/abs/x.rcss");
  EXPECT_EQ(system.joinPath("setup.rml", "setup.rcss"), "setup.rcss");
  EXPECT_EQ(system.joinPath("draft/bug-report.rml", "../shared.rcss"), "draft/../shared.rcss");
}

TEST(Context, RefusesDocumentsOutsideTheSubset) {
  // Each case pairs refused markup with the exact message, which starts with the source name and,
  // where a position is known, the line. The missing-body case has no line.
  struct Case {
    std::string rml;
    std::string error;
  };
  const Case cases[] = {
      {"<html/>", "doc.rml:1: the element <html> is not supported"},
      {"<div/>", "doc.rml:1: a document's root element is <rml>, not <div>"},
      {"<rml version=\"1\"/>", "doc.rml:1: <rml> takes no attributes (it has 'version')"},
      {"<rml>\n<head/>\n</rml>", "doc.rml: the document has no <body>"},
      {"<rml><body/><head/></rml>", "doc.rml:1: <head> comes once, before <body>"},
      {"<rml><head/><head/><body/></rml>", "doc.rml:1: <head> comes once, before <body>"},
      {"<rml><body/><body/></rml>", "doc.rml:1: a document has one <body>"},
      {"<rml><div/></rml>", "doc.rml:1: <div> cannot stand directly in <rml>; it belongs in <body>"},
      {"<rml><title/></rml>", "doc.rml:1: <title> cannot stand directly in <rml>; it belongs in <head>"},
      {"<rml>text<body/></rml>", "doc.rml:1: text is not allowed in <rml>"},
      {"<rml><head>\n  stray\n</head><body/></rml>", "doc.rml:2: text is not allowed in <head>"},
      {"<rml><head><div/></head><body/></rml>", "doc.rml:1: <div> is not allowed in <head>"},
      {"<rml><head><script/></head><body/></rml>", "doc.rml:1: the element <script> is not supported"},
      {"<rml><head><title lang=\"en\">x</title></head><body/></rml>", "doc.rml:1: <title> takes no attributes (it has 'lang')"},
      {"<rml><head><link href=\"a.rcss\"/></head><body/></rml>", "doc.rml:1: <link> needs type=\"text/rcss\" and an href"},
      {"<rml><head><link type=\"text/css\" href=\"a.css\"/></head><body/></rml>",
       "doc.rml:1: <link> takes type=\"text/rcss\" and an href, not type=\"text/css\""},
      {"<rml><head><link type=\"text/rcss\" href=\"a.rcss\" rel=\"x\"/></head><body/></rml>",
       "doc.rml:1: <link> takes type=\"text/rcss\" and an href, not rel=\"x\""},
      {"<rml><head>\n<link type=\"text/rcss\" href=\"missing.rcss\"/></head><body/></rml>",
       "doc.rml:2: the style sheet 'missing.rcss' was not read: cannot open 'missing.rcss'"},
      {"<rml><head>\n\n<style>\np { color: #fff }\nq { shadow: 1 }\n</style></head><body/></rml>",
       "doc.rml:5: the property 'shadow' is not supported"},
      {"<rml><body><div>\n<section/></div></body></rml>", "doc.rml:2: the element <section> is not supported"},
      {"<rml><body><rml/></body></rml>", "doc.rml:1: <rml> is not allowed inside <body>"},
      {"<rml><body style=\"x\"/></rml>", "doc.rml:1: <body> has a style attribute; the subset styles elements only from style sheets"},
      {"<rml><body><div>\n", "doc.rml:1: <div> is never closed"},
  };
  // A fresh Harness per case keeps one refusal from affecting the next and lets numDocuments be
  // checked as zero.
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the failing markup in any assertion message from this iteration.
    SCOPED_TRACE(c.rml);
    Harness harness;
    std::string error;
    EXPECT_EQ(harness.context.loadDocumentFromMemory(c.rml, "doc.rml", error), nullptr);
    EXPECT_EQ(error, c.error);
    // A refused document must not be left registered in the context.
    EXPECT_EQ(harness.context.numDocuments(), 0);
  }
}

// The linked sheet is found beside page.rml. The inline style block follows the link, so its
// colour wins while width still comes from the linked sheet.
TEST(Context, ReadsLinkedSheetsBesideTheDocument) {
  test_support::TempDir dir;
  test_support::writeText(dir.file("page.rml"),
                          "<rml><head><link type=\"text/rcss\" href=\"page.rcss\"/>\n"
                          "<style>p { color: #222 }</style></head><body><p id=\"p\">x</p></body></rml>");
  test_support::writeText(dir.file("page.rcss"), "p { color: #111; width: 5px }");
  Harness harness;
  std::string error;
  ElementDocument* document = harness.context.loadDocument(dir.file("page.rml"), error);
  ASSERT_NE(document, nullptr) << error;
  Element& p = harness.byId(*document, "p");
  EXPECT_EQ(veneer_test::hex(p.computedValues().colour), "#222222ff");  // the inline sheet comes later
  EXPECT_EQ(p.computedValues().width, style::ComputedLength::px(5));

  test_support::writeText(dir.file("page.rcss"), "p {\n  color: #111;\n  width: 5;\n}");
  EXPECT_EQ(harness.context.loadDocument(dir.file("page.rml"), error), nullptr);
  EXPECT_EQ(error, dir.file("page.rcss") + ":3: width: 5 needs a unit (px, dp, em or %)");

  // A missing file and a directory give the same "cannot open" message.
  EXPECT_EQ(harness.context.loadDocument(dir.file("none.rml"), error), nullptr);
  EXPECT_EQ(error, fmt::format("cannot open '{}'", dir.file("none.rml")));
  EXPECT_EQ(harness.context.loadDocument(dir.path(), error), nullptr);
  EXPECT_EQ(error, fmt::format("cannot open '{}'", dir.path()));
  // 4 * 1024 * 1024 + 1 = 4194305 bytes, one byte over the 4194304 limit the message names.
  test_support::writeText(dir.file("huge.rml"), std::string(4 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(harness.context.loadDocument(dir.file("huge.rml"), error), nullptr);
  EXPECT_EQ(error, fmt::format("'{}' holds more than 4194304 bytes", dir.file("huge.rml")));
  // Only the first load succeeded; none of the failed loads added a document.
  EXPECT_EQ(harness.context.numDocuments(), 1);
}

// A listener that logs each event id it receives and counts onDetach calls, so tests can check
// when a context lets go of it.
class Counter final : public EventListener {
 public:
  void processEvent(Event& event) override { events.push_back(event.id()); }
  void onDetach(Element*) override { ++detached; }
  std::vector<EventId> events;
  int detached = 0;
};

TEST(Context, ShowsHidesAndClosesDocuments) {
  Harness harness;
  ElementDocument* menu = harness.load("menu.rml");
  ElementDocument* form = harness.loadText(veneer_test::readDocument("bug_report.rml"), "bug-report.rml");
  ASSERT_TRUE(menu && form);
  EXPECT_EQ(harness.context.numDocuments(), 2);
  EXPECT_EQ(harness.context.document(0), menu);
  // An index past the last document returns nullptr rather than failing.
  EXPECT_EQ(harness.context.document(2), nullptr);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_FALSE(menu->focus());  // hidden documents take no focus

  Counter counter;
  Element& summary = harness.byId(*form, "summary");
  // One listener registered twice counts as two attachments, which is why two detaches are
  // expected after close.
  summary.addEventListener(EventId::Focus, &counter);
  summary.addEventListener(EventId::Blur, &counter);
  // FocusFlag::Document gives the focus to the document element itself, as the next line checks.
  menu->show(ModalFlag::None, FocusFlag::Document);
  EXPECT_EQ(harness.context.focusElement(), menu);

  // A modal form keeps the focus to itself while it is shown.
  form->show(ModalFlag::Modal, FocusFlag::Document);
  EXPECT_TRUE(form->isModal());
  EXPECT_EQ(harness.context.focusElement(), form);
  // While the modal form is shown, the other document cannot take focus.
  EXPECT_FALSE(menu->focus());
  ASSERT_TRUE(summary.focus());
  EXPECT_TRUE(summary.isPseudoClassSet(PseudoClass::Focus));
  // Plain focus() sets Focus but not FocusVisible; focus(true) on the already focused field adds
  // FocusVisible.
  EXPECT_FALSE(summary.isPseudoClassSet(PseudoClass::FocusVisible));
  summary.focus(true);
  EXPECT_TRUE(summary.isPseudoClassSet(PseudoClass::FocusVisible));
  // ModalFlag::Keep leaves the existing modal state unchanged.
  form->show(ModalFlag::Keep, FocusFlag::None);
  EXPECT_TRUE(form->isModal());

  // Closing takes the form out at once and lets go of its listeners; its
  // elements live until the next update.
  form->close();
  EXPECT_EQ(harness.context.numDocuments(), 1);
  EXPECT_EQ(harness.context.focusElement(), nullptr);
  // Only one Focus is logged although focus was requested twice, so refocusing the focused element
  // sends nothing. The Blur comes from the close.
  EXPECT_EQ(counter.events, (std::vector<EventId>{EventId::Focus, EventId::Blur}));
  EXPECT_EQ(counter.detached, 2);
  EXPECT_FALSE(summary.isPseudoClassSet(PseudoClass::Focus));
  // The element can still be read because the closed form's elements are only released at the next
  // update.
  EXPECT_EQ(summary.id(), "summary");
  form->close();  // a second close changes nothing
  // After this update the form's elements are gone; summary and form must not be touched again.
  harness.context.update();
  // With the modal form gone, the menu can take the focus again.
  EXPECT_TRUE(menu->focus());

  harness.context.unloadDocument(menu);
  EXPECT_EQ(harness.context.numDocuments(), 0);
  harness.context.update();
}

// Counter is declared outside the block so it outlives the Harness and can count the final detach
// when the context is destroyed.
TEST(Context, UnloadsAllDocumentsAndDestroysThemWithTheContext) {
  Counter counter;
  {
    Harness harness;
    ElementDocument* first = harness.load("menu.rml");
    ElementDocument* second = harness.load("setup.rml");
    ASSERT_TRUE(first && second);
    first->addEventListener(EventId::Click, &counter);
    harness.byId(*second, "start").addEventListener(EventId::Click, &counter);
    // unloadAllDocuments detaches both registered listeners at once, giving the count of 2.
    harness.context.unloadAllDocuments();
    EXPECT_EQ(harness.context.numDocuments(), 0);
    EXPECT_EQ(counter.detached, 2);
    ElementDocument* third = harness.load("menu.rml");
    ASSERT_NE(third, nullptr);
    third->querySelector("tab")->addEventListener(EventId::Click, &counter);
  }
  // The third document's listener is detached when the Harness and its context are destroyed,
  // taking the count from 2 to 3.
  EXPECT_EQ(counter.detached, 3);
}

// Zero, a negative value and NaN are each ignored, so the last positive ratio, 2, stays in effect.
TEST(Context, IgnoresAPixelRatioThatIsNotPositive) {
  Harness harness;
  harness.context.setDensityIndependentPixelRatio(2);
  harness.context.setDensityIndependentPixelRatio(0);
  harness.context.setDensityIndependentPixelRatio(-1);
  harness.context.setDensityIndependentPixelRatio(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(harness.context.densityIndependentPixelRatio(), 2);
}

}  // namespace
