// The three documents the engine is built for load and answer what their
// users ask of them: the setup screen, the bug-report form and the menu.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "tests/veneer/harness.h"
#include "veneer/event.h"
#include "veneer/file_interface.h"
#include "veneer/markup/entities.h"

namespace {

using namespace veneer;
using style::ComputedLength;
using style::Display;
using veneer_test::Harness;
using veneer_test::hex;

// Both helpers format a computed colour as "#rrggbbaa", with alpha last, as in "#5aa2ffff".
std::string colourOf(Element& element) { return hex(element.computedValues().colour); }
std::string backgroundOf(Element& element) { return hex(element.computedValues().backgroundColour); }

// The inner text of an element as a reader sees it: the markup decoded.
std::string textOf(const Element& element) {
  std::string error;
  // On a decode failure, the error is wrapped in angle brackets so a mismatch shows why instead of
  // comparing an empty string.
  return markup::decode_rml(element.innerRml(), error).value_or("<" + error + ">");
}

// ---- The setup screen --------------------------------------------------

// Serves the built-in texts by their last path component, the way the setup
// screen's file interface does, and counts what was asked for.
class MemoryFiles final : public FileInterface {
 public:
  // Texts keyed by file name alone, so any directory in a requested path is ignored.
  std::map<std::string, std::string> files;
  // Every requested path is recorded, including ones that were not found.
  std::vector<std::string> opened;

  FileHandle open(const std::string& path) override {
    opened.push_back(path);
    // find_last_of gives npos when there is no slash, and npos + 1 wraps to 0, so "setup.rcss"
    // maps to itself and "/a/setup.rcss" maps to "setup.rcss".
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto found = files.find(name);
    // Handles are index + 1, so 0 can mean "not found" and is never a valid handle.
    if (found == files.end()) return 0;
    // The pointer refers into a std::map node, which stays in place while the map grows, so it
    // stays valid for the test's lifetime.
    open_.push_back({&found->second, 0});
    return open_.size();
  }
  // close keeps the entry, so handles are never reused and open_ only grows.
  void close(FileHandle) override {}
  std::size_t read(void* buffer, std::size_t size, FileHandle file) override {
    Open& f = open_[file - 1];
    // n is whatever remains, capped by size. With 10 bytes left and size 4096, n is 10, and a read
    // at the end returns 0.
    const std::size_t n = std::min(size, f.text->size() - f.at);
    std::copy_n(f.text->data() + f.at, n, static_cast<char*>(buffer));
    f.at += n;
    return n;
  }
  // seek always fails, so tell only ever reports how far reads have advanced.
  bool seek(FileHandle, long, Origin) override { return false; }
  std::size_t tell(FileHandle file) override { return open_[file - 1].at; }

 private:
  struct Open {
    const std::string* text;
    std::size_t at;
  };
  std::vector<Open> open_;
};

TEST(SetupDocument, LoadsFromMemoryWithItsSheetFromTheFileInterface) {
  MemoryFiles files;
  files.files["setup.rcss"] = veneer_test::readDocument("setup.rcss");
  // The Harness gets a 960x540 context and routes file reads through files, so the document's link
  // is served from memory.
  Harness harness({960, 540}, {.files = &files});
  ElementDocument* document = harness.loadText(veneer_test::readDocument("setup.rml"), "setup.rml");
  ASSERT_NE(document, nullptr);
  // The document's source has no directory, so the link is requested as plain "setup.rcss" and
  // only once.
  EXPECT_EQ(files.opened, std::vector<std::string>{"setup.rcss"});
  EXPECT_EQ(document->title(), "Setup");
  EXPECT_EQ(document->sourceUrl(), "setup.rml");
  EXPECT_FALSE(document->isVisible());
  for (const char* id : {"title", "message", "hint", "footer", "browse", "rows", "status", "start", "again", "chooser",
                         "progress", "progress-fill"}) {
    EXPECT_NE(document->getElementById(id), nullptr) << id;
  }
  EXPECT_EQ(textOf(harness.byId(*document, "hint")), "or one archive");
  EXPECT_EQ(textOf(harness.byId(*document, "again")), "Choose different files");
}

TEST(SetupDocument, TakesItsTextsAndRefreshes) {
  Harness harness({1280, 800});
  ElementDocument* document = harness.load("setup.rml");
  ASSERT_NE(document, nullptr);
  // FocusFlag::Auto with nothing focused yet gives the focus to the document itself.
  document->show(ModalFlag::None, FocusFlag::Auto);
  EXPECT_EQ(harness.context.focusElement(), document);
  std::string error;

  // Static texts replace the defaults, escaped; an empty one blanks it.
  Element& title = harness.byId(*document, "title");
  // encode_rml turns the markup characters into entities, as the next line shows, and decode_rml
  // in textOf restores the original text.
  ASSERT_TRUE(title.setInnerRml(markup::encode_rml("Disc <one> & \"two\""), error)) << error;
  EXPECT_EQ(title.innerRml(), "Disc &lt;one&gt; &amp; &quot;two&quot;");
  EXPECT_EQ(textOf(title), "Disc <one> & \"two\"");
  Element& hint = harness.byId(*document, "hint");
  // Empty markup removes every child rather than leaving an empty text node.
  ASSERT_TRUE(hint.setInnerRml("", error));
  EXPECT_EQ(hint.numChildren(), 0);

  // Start is disabled by class; status colours by class.
  Element& start = harness.byId(*document, "start");
  EXPECT_EQ(backgroundOf(start), "#5aa2ffff");
  // Toggling a class restyles at once without an update call, and removing it restores the earlier
  // colour.
  start.setClass("disabled", true);
  EXPECT_EQ(backgroundOf(start), "#2a3348ff");
  EXPECT_EQ(start.computedValues().cursor, "default");
  start.setClass("disabled", false);
  EXPECT_EQ(backgroundOf(start), "#5aa2ffff");
  Element& status = harness.byId(*document, "status");
  EXPECT_EQ(colourOf(status), "#8b93a7ff");
  status.setClass("rejected", true);
  EXPECT_EQ(colourOf(status), "#ff6b6bff");
  // rejected is cleared before accepted is set, so only one status colour rule applies.
  status.setClass("rejected", false);
  status.setClass("accepted", true);
  EXPECT_EQ(colourOf(status), "#4fc98aff");

  // Visibility and the progress width come as properties of the element.
  Element& again = harness.byId(*document, "again");
  // A property set on the element overrides the sheet; progress starts hidden by the sheet and is
  // made visible the same way.
  ASSERT_TRUE(again.setProperty("visibility", "hidden", error));
  EXPECT_EQ(again.computedValues().visibility, style::Visibility::Hidden);
  Element& progress = harness.byId(*document, "progress");
  EXPECT_EQ(progress.computedValues().visibility, style::Visibility::Hidden);
  ASSERT_TRUE(progress.setProperty("visibility", "visible", error));
  EXPECT_EQ(progress.computedValues().visibility, style::Visibility::Visible);
  Element& fill = harness.byId(*document, "progress-fill");
  // 0.333 * 100 is 33.3, which the int cast truncates to 33, so the property becomes "33%".
  ASSERT_TRUE(fill.setProperty("width", fmt::format("{}%", static_cast<int>(0.333 * 100)), error));
  EXPECT_EQ(fill.computedValues().width, ComputedLength::percent(33));
}

TEST(SetupDocument, RebuildsItsRows) {
  Harness harness({1280, 800});
  ElementDocument* document = harness.load("setup.rml");
  ASSERT_NE(document, nullptr);
  Element& rows = harness.byId(*document, "rows");
  std::string error;
  // A second pass clears the rows first, so two children remain rather than four, showing a
  // rebuild leaves nothing behind.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(rows.setInnerRml("", error));
    for (const auto& [label, provided] : {std::pair{"Disc <1>", true}, std::pair{"Disc 2", false}}) {
      // createElement hands back an owner that appendChild takes by move, so row, mark and text
      // must not be used after their moves.
      auto row = document->createElement("div", error);
      ASSERT_NE(row, nullptr) << error;
      row->setClass("row", true);
      // setClass with false leaves the class absent, so the first row reads "row provided" and the
      // second only "row".
      row->setClass("provided", provided);
      auto mark = document->createElement("span", error);
      mark->setClass("mark", true);
      auto text = document->createElement("span", error);
      text->setClass("label", true);
      // The label is encoded so "<1>" stays text instead of being read as an element.
      ASSERT_TRUE(text->setInnerRml(markup::encode_rml(label), error));
      row->appendChild(std::move(mark));
      row->appendChild(std::move(text));
      rows.appendChild(std::move(row));
    }
  }
  ASSERT_EQ(rows.numChildren(), 2);
  Element& first = *rows.child(0);
  Element& second = *rows.child(1);
  EXPECT_EQ(first.attributeText("class", ""), "row provided");
  EXPECT_EQ(backgroundOf(*first.child(0)), "#4fc98aff");
  EXPECT_EQ(hex(first.child(0)->computedValues().borderColour[style::kTop]), "#4fc98aff");
  EXPECT_EQ(colourOf(*first.child(1)), "#e8ecf4ff");
  EXPECT_EQ(textOf(*first.child(1)), "Disc <1>");
  EXPECT_EQ(backgroundOf(*second.child(0)), "#1b2233ff");
  EXPECT_EQ(hex(second.child(0)->computedValues().borderColour[style::kTop]), "#3a4560ff");
  EXPECT_EQ(colourOf(*second.child(1)), "#8b93a7ff");
  EXPECT_EQ(first.child(0)->computedValues().width, ComputedLength::px(30));
  EXPECT_EQ(first.computedValues().display, Display::Flex);
}

TEST(SetupDocument, FollowsItsMediaBlocks) {
  struct Case {
    Vector2i size;
    float ratio;
    float bodyFont;
    float titleFont;
    Display progress;
    ComputedLength rowWidth;
  };
  // Sizes are pixels and media blocks follow dp. At ratio 2, 1920x1080 is 960x540 dp, the short
  // case, and fonts double (16 to 32, 24 to 48). 1200x2000 is 600 dp wide, the narrow case.
  const Case cases[] = {
      {{1280, 800}, 1, 19, 30, Display::Block, ComputedLength::automatic()},
      {{960, 540}, 1, 16, 24, Display::Block, ComputedLength::automatic()},  // short
      {{600, 800}, 1, 16, 30, Display::Block, ComputedLength::percent(100)},  // narrow
      {{800, 400}, 1, 15, 20, Display::None, ComputedLength::automatic()},  // very short
      {{2560, 1600}, 2, 38, 60, Display::Block, ComputedLength::automatic()},
      {{1920, 1080}, 2, 32, 48, Display::Block, ComputedLength::automatic()},  // 960 x 540 dp: short
      {{1200, 2000}, 2, 32, 60, Display::Block, ComputedLength::percent(100)},  // 600 dp: narrow
  };
  Harness harness;
  ElementDocument* document = harness.load("setup.rml");
  ASSERT_NE(document, nullptr);
  std::string error;
  auto row = document->createElement("div", error);
  row->setClass("row", true);
  // appendChild returns the element it now owns, kept as a reference so its width can be checked
  // in every case.
  Element& rowElement = *harness.byId(*document, "rows").appendChild(std::move(row));
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{} at {}", c.size.x, c.size.y, c.ratio));
    // New dimensions and ratio take effect in computed values without an update call.
    harness.context.setDimensions(c.size);
    harness.context.setDensityIndependentPixelRatio(c.ratio);
    EXPECT_EQ(document->computedValues().fontSize, c.bodyFont);
    EXPECT_EQ(harness.byId(*document, "title").computedValues().fontSize, c.titleFont);
    EXPECT_EQ(harness.byId(*document, "progress").computedValues().display, c.progress);
    EXPECT_EQ(rowElement.computedValues().width, c.rowWidth);
  }
  // A running bar takes space again on a very short screen.
  harness.context.setDimensions({800, 400});
  harness.context.setDensityIndependentPixelRatio(1);
  Element& progress = harness.byId(*document, "progress");
  // On the very short screen, the running class brings the hidden bar back as a 6px block.
  progress.setClass("running", true);
  EXPECT_EQ(progress.computedValues().display, Display::Block);
  EXPECT_EQ(progress.computedValues().height, ComputedLength::px(6));
}

// ---- The bug-report form -----------------------------------------------

class Recorder final : public EventListener {
 public:
  void processEvent(Event& event) override {
    // Logs the numeric event id and the id of the element whose listener is running, which can
    // differ from the target.
    seen.push_back(fmt::format("{}:{}", static_cast<int>(event.id()), event.currentElement()->id()));
    if (onEvent) onEvent(event);
  }
  std::vector<std::string> seen;
  std::function<void(Event&)> onEvent;
};

TEST(BugReportForm, LoadsAndAnswersTheFormsQueries) {
  Harness harness;
  // A source path with directories is kept verbatim, as sourceUrl shows.
  ElementDocument* form = harness.loadText(veneer_test::readDocument("bug_report.rml"),
                                           "/tmp/reports/20240101-120000.draft/bug-report.rml");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->title(), "Report a bug");
  EXPECT_EQ(form->sourceUrl(), "/tmp/reports/20240101-120000.draft/bug-report.rml");

  // summary and description are form controls, while the error line is a plain element, so its
  // cast yields nullptr.
  auto* summary = dynamic_cast<ElementFormControl*>(&harness.byId(*form, "summary"));
  auto* description = dynamic_cast<ElementFormControl*>(&harness.byId(*form, "description"));
  ASSERT_NE(summary, nullptr);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(dynamic_cast<ElementFormControl*>(&harness.byId(*form, "error")), nullptr);
  EXPECT_EQ(summary->attributeText("type", "text"), "text");
  EXPECT_EQ(summary->attributeText("maxlength", ""), "200");
  EXPECT_EQ(summary->value(), "");
  EXPECT_EQ(description->value(), "");
  // setValue stores raw text, and value returns it unescaped, newlines included.
  summary->setValue("Crash <at> the bridge");
  description->setValue("Line one\nLine two");
  EXPECT_EQ(summary->value(), "Crash <at> the bridge");
  EXPECT_EQ(description->value(), "Line one\nLine two");

  const auto pictures = form->querySelectorAll(".picture");
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]->querySelector("img")->attributeText("src", ""), "screen.png");
  EXPECT_EQ(textOf(*pictures[1]->querySelector(".caption")), "Console <VRAM> & 'raw'");
  EXPECT_EQ(textOf(harness.byId(*form, "attached")), "Also attached: Save state, repro.pad");
  EXPECT_EQ(textOf(harness.byId(*form, "hint")), "Esc cancel \xc2\xb7 Ctrl+Enter save");

  // A refused save shows its message, replacing the one before.
  Element& errorLine = harness.byId(*form, "error");
  std::string error;
  ASSERT_TRUE(errorLine.setInnerRml(markup::encode_rml("write a one-line summary first"), error));
  // The second message replaces the first entirely rather than being appended.
  ASSERT_TRUE(errorLine.setInnerRml(markup::encode_rml("disk <full>"), error));
  EXPECT_EQ(textOf(errorLine), "disk <full>");
}

TEST(BugReportForm, StylesLikeItsSheetSays) {
  Harness harness({1280, 720});
  // Expected lengths and font sizes below are computed values at a density-independent ratio of
  // 1.5.
  harness.context.setDensityIndependentPixelRatio(1.5f);
  ElementDocument* form = harness.loadText(veneer_test::readDocument("bug_report.rml"), "bug-report.rml");
  ASSERT_NE(form, nullptr);
  form->show(ModalFlag::Modal, FocusFlag::Document);
  Element& panel = harness.byId(*form, "panel");
  const style::ComputedValues& p = panel.computedValues();
  EXPECT_EQ(p.position, style::Position::Absolute);
  EXPECT_EQ(p.inset[style::kLeft], ComputedLength::percent(3));
  EXPECT_EQ(p.padding[style::kTop], ComputedLength::px(24));
  EXPECT_EQ(p.padding[style::kRight], ComputedLength::px(30));
  EXPECT_EQ(hex(p.backgroundColour), "#1b1c21f4");
  EXPECT_EQ(p.borderRadius, 12);
  EXPECT_EQ(p.overflowY, style::Overflow::Auto);
  EXPECT_EQ(hex(form->computedValues().backgroundColour), "#000000b8");

  Element& h1 = *form->querySelector("h1");
  EXPECT_EQ(h1.computedValues().fontFamily, "Fira Sans");  // the last rule, inherited
  EXPECT_EQ(h1.computedValues().fontWeight, 700);
  EXPECT_EQ(h1.computedValues().fontSize, 33);
  Element& description = harness.byId(*form, "description");
  EXPECT_EQ(description.computedValues().height, ComputedLength::px(7.5f * 24));
  EXPECT_EQ(description.computedValues().boxSizing, style::BoxSizing::BorderBox);
  EXPECT_EQ(form->querySelector(".picture img")->computedValues().width, ComputedLength::percent(100));
  EXPECT_EQ(harness.byId(*form, "pictures").computedValues().flexWrap, style::FlexWrap::Wrap);

  // Focus colours the field's border; hover and focus colour the buttons.
  Element& summary = harness.byId(*form, "summary");
  EXPECT_EQ(hex(summary.computedValues().borderColour[style::kTop]), "#565a69ff");
  // Focusing summary recolours only its own border; description keeps the unfocused colour.
  ASSERT_TRUE(summary.focus());
  EXPECT_EQ(harness.context.focusElement(), &summary);
  EXPECT_EQ(hex(summary.computedValues().borderColour[style::kTop]), "#7fa8ffff");
  EXPECT_EQ(hex(description.computedValues().borderColour[style::kTop]), "#565a69ff");
  Element& save = harness.byId(*form, "save");
  Element& cancel = harness.byId(*form, "cancel");
  EXPECT_EQ(backgroundOf(save), "#2f66d6ff");
  EXPECT_EQ(backgroundOf(cancel), "#33353fff");
  // Hover is set by hand here, so no pointer input is needed to test the hover rules.
  save.setPseudoClass(PseudoClass::Hover, true);
  cancel.setPseudoClass(PseudoClass::Hover, true);
  EXPECT_EQ(backgroundOf(save), "#4078eaff");
  EXPECT_EQ(backgroundOf(cancel), "#454857ff");
  EXPECT_EQ(cancel.computedValues().cursor, "pointer");
}

TEST(BugReportForm, SeesKeysFirstAndClicksFromInsideButtons) {
  Harness harness;
  ElementDocument* form = harness.loadText(veneer_test::readDocument("bug_report.rml"), "bug-report.rml");
  ASSERT_NE(form, nullptr);
  form->show(ModalFlag::Modal, FocusFlag::Document);
  Element& summary = harness.byId(*form, "summary");
  Element& description = harness.byId(*form, "description");
  ASSERT_TRUE(summary.focus());

  // The form listens on the document: keys in capture, clicks bubbling.
  Recorder formListener;
  Recorder fieldListener;
  std::string clicked;
  // For a click, the walk goes up from the target through parentNode until it meets cancel or
  // save, so a click on a button's text still counts. A click on hint finds neither and leaves
  // clicked unchanged.
  formListener.onEvent = [&](Event& event) {
    if (event.id() == EventId::Click) {
      for (Element* e = event.targetElement(); e; e = e->parentNode()) {
        if (e->id() == "cancel" || e->id() == "save") {
          clicked = e->id();
          break;
        }
      }
    } else if (event.parameter<int>("key_identifier", 0) == 72 && !event.parameter<bool>("ctrl_key", false) &&
               harness.context.focusElement()->id() == "summary") {
      description.focus();
      event.stopPropagation();
    }
  };
  form->addEventListener(EventId::Click, &formListener);
  // The true flag registers in the capture phase, so the document's listener runs before the
  // field's.
  form->addEventListener(EventId::KeyDown, &formListener, true);
  summary.addEventListener(EventId::KeyDown, &fieldListener);

  // dispatchEvent returns false when propagation was stopped and true otherwise, as the next
  // dispatch shows.
  EXPECT_FALSE(summary.dispatchEvent(EventId::KeyDown, {{"key_identifier", 72}, {"ctrl_key", false}}));
  EXPECT_EQ(harness.context.focusElement(), &description);
  EXPECT_TRUE(fieldListener.seen.empty());

  // Another key passes the form by and reaches the field.
  EXPECT_TRUE(summary.dispatchEvent(EventId::KeyDown, {{"key_identifier", 20}}));
  EXPECT_EQ(fieldListener.seen.size(), 1u);

  // A click on the button's text counts as a click on the button.
  Element* saveText = harness.byId(*form, "save").child(0);
  ASSERT_TRUE(saveText && saveText->isText());
  // The dispatch starts at the button's text child, so the listener must walk up to find the
  // button.
  saveText->dispatchEvent(EventId::Click);
  EXPECT_EQ(clicked, "save");
  harness.byId(*form, "hint").dispatchEvent(EventId::Click);
  EXPECT_EQ(clicked, "save");

  // Removal passes the same capture flag used when adding, so each call matches its registration.
  form->removeEventListener(EventId::Click, &formListener);
  form->removeEventListener(EventId::KeyDown, &formListener, true);
  summary.removeEventListener(EventId::KeyDown, &fieldListener);
  form->close();
}

// ---- The menu ----------------------------------------------------------

// What the menu's generated pages look like: the title settings and a debug
// page with headings, readouts and rows.
std::string titleSettingsMarkup() {
  // Only the key text is encoded; the rest is literal markup that must read back byte for byte.
  return "<div class=\"section-heading spaced\">Enhancements</div>"
         "<select-button adjust=\"title:speed\"><key>" + markup::encode_rml("Speed <fast>") +
         "</key><value></value></select-button>"
         "<select-button adjust=\"title:lives\"><key>Lives</key><value></value></select-button>";
}

std::string debugMarkup() {
  // The ampersand is already written as an entity, and debug_readout_0 exists in the menu only
  // once this markup is set.
  return "<div class=\"section-heading\">Warp</div>"
         "<select-button adjust=\"debug:warp:0\"><key>World</key><value>Plains</value></select-button>"
         "<select-button action=\"debug:warp\"><key>Go</key><value></value></select-button>"
         "<div class=\"section-heading spaced\">Player &amp; camera</div>"
         "<div class=\"readout\" id=\"debug_readout_0\"></div>"
         "<select-button adjust=\"debug:3:0\"><key>slot</key><value>0x1F</value></select-button>"
         "<select-button action=\"debug:3\"><key>Give item</key><value></value></select-button>"
         "<p class=\"hint\">This title declares no debug routes.</p>";
}

TEST(MenuDocument, AnswersTheMenusQueries) {
  Harness harness;
  ElementDocument* menu = harness.load("menu.rml");
  ASSERT_NE(menu, nullptr);
  Element* tabBar = menu->querySelector("tab-bar");
  ASSERT_NE(tabBar, nullptr);
  EXPECT_EQ(tabBar->getElementsByTagName("tab").size(), 4u);
  const auto panes = menu->getElementsByTagName("pane");
  ASSERT_EQ(panes.size(), 4u);
  std::vector<std::size_t> rowCounts;
  for (Element* pane : panes) rowCounts.push_back(pane->getElementsByTagName("select-button").size());
  // One count per pane in document order; the last two panes hold no select-buttons.
  EXPECT_EQ(rowCounts, (std::vector<std::size_t>{6, 3, 0, 0}));
  for (const char* id : {"title_settings", "title_debug", "about", "video_readout", "debug_status"}) {
    EXPECT_NE(menu->getElementById(id), nullptr) << id;
  }
  // The readout id belongs to the generated debug page, so the static menu has no such element.
  EXPECT_EQ(menu->getElementById("debug_readout_0"), nullptr);

  Element& aspect = *panes[0]->getElementsByTagName("select-button")[0];
  EXPECT_EQ(aspect.attributeText("toggle", ""), "aspect");
  EXPECT_EQ(aspect.attributeText("action", ""), "");
  EXPECT_EQ(textOf(*aspect.getElementsByTagName("key")[0]), "Aspect ratio");
  EXPECT_EQ(textOf(*aspect.querySelector("value")), "Vanilla");
  // contains reaches nested descendants such as the value's text child, but not an element in
  // another pane.
  EXPECT_TRUE(aspect.contains(aspect.querySelector("value")->child(0)));
  EXPECT_FALSE(aspect.contains(panes[1]));
  EXPECT_EQ(panes[1]->getElementsByTagName("select-button")[1]->attributeText("action", ""), "return_to_selector");

  std::vector<std::string> buttons;
  for (Element* glyph : menu->getElementsByTagName("glyph")) buttons.push_back(glyph->attributeText("button", ""));
  EXPECT_EQ(buttons, (std::vector<std::string>{"x", "o", "l1", "r1"}));
  // The child combinator picks only prompts sitting directly under #prompts.
  const auto prompts = menu->querySelectorAll("#prompts > .prompt");
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(textOf(*prompts[2]), "Tabs & pages");
}

TEST(MenuDocument, TakesItsGeneratedPages) {
  Harness harness;
  ElementDocument* menu = harness.load("menu.rml");
  ASSERT_NE(menu, nullptr);
  std::string error;
  Element& settings = harness.byId(*menu, "title_settings");
  const std::string markup = titleSettingsMarkup();
  ASSERT_TRUE(settings.setInnerRml(markup, error)) << error;
  // Writing the same markup again is recognised: it reads back byte for byte.
  EXPECT_EQ(settings.innerRml(), markup);
  const auto panes = menu->getElementsByTagName("pane");
  const auto rows = panes[1]->getElementsByTagName("select-button");
  // The pane had 3 rows; the 2 generated ones come first, so rows[2] is the first static row,
  // whose action is "close".
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]->attributeText("adjust", ""), "title:speed");
  EXPECT_EQ(textOf(*rows[0]->querySelector("key")), "Speed <fast>");
  EXPECT_EQ(rows[2]->attributeText("action", ""), "close");

  Element& debug = harness.byId(*menu, "title_debug");
  ASSERT_TRUE(debug.setInnerRml(debugMarkup(), error)) << error;
  EXPECT_EQ(debug.innerRml(), debugMarkup());
  ASSERT_NE(menu->getElementById("debug_readout_0"), nullptr);
  const auto headings = debug.querySelectorAll(".section-heading");
  ASSERT_EQ(headings.size(), 2u);
  EXPECT_EQ(textOf(*headings[1]), "Player & camera");
  // Only the second heading has the spaced class, which gives it a 14px top margin where the first
  // has 0.
  EXPECT_EQ(headings[0]->computedValues().margin[style::kTop], ComputedLength::px(0));
  EXPECT_EQ(headings[1]->computedValues().margin[style::kTop], ComputedLength::px(14));
  EXPECT_EQ(debug.querySelector("p.hint")->computedValues().fontSize, 14);

  // A readout line is rewritten in place; the value element takes text.
  Element& readout = *menu->getElementById("debug_readout_0");
  ASSERT_TRUE(readout.setInnerRml(markup::encode_rml("speed: 3 \xc2\xb7 x<2>"), error));
  EXPECT_EQ(textOf(readout), "speed: 3 \xc2\xb7 x<2>");
}

TEST(MenuDocument, ShowsPanesTabsAndRowStates) {
  Harness harness({1280, 720});
  ElementDocument* menu = harness.load("menu.rml");
  ASSERT_NE(menu, nullptr);
  const auto panes = menu->getElementsByTagName("pane");
  const auto tabs = menu->getElementsByTagName("tab");
  // Every pane is display none until the Shown pseudo-class is set on it.
  for (Element* pane : panes) EXPECT_EQ(pane->computedValues().display, Display::None);
  panes[2]->setPseudoClass(PseudoClass::Shown, true);
  tabs[2]->setPseudoClass(PseudoClass::Selected, true);
  EXPECT_EQ(panes[2]->computedValues().display, Display::Block);
  EXPECT_TRUE(panes[2]->isPseudoClassSet(PseudoClass::Shown));
  EXPECT_EQ(colourOf(*tabs[2]), "#ffffffff");
  EXPECT_EQ(colourOf(*tabs[1]), "#a9abb8ff");
  EXPECT_EQ(menu->computedValues().fontFamily, "Fira Sans");
  EXPECT_EQ(harness.byId(*menu, "menu").computedValues().inset[style::kLeft], ComputedLength::percent(10));

  // Rows in a hidden pane cannot take the focus; in the shown one they can.
  menu->show(ModalFlag::None, FocusFlag::Auto);
  panes[2]->setPseudoClass(PseudoClass::Shown, false);
  panes[0]->setPseudoClass(PseudoClass::Shown, true);
  const auto rows = panes[0]->getElementsByTagName("select-button");
  // The row sits in a pane that is not shown, so it refuses the focus.
  EXPECT_FALSE(panes[1]->getElementsByTagName("select-button")[0]->focus());
  // focus(true) adds the visible focus that gives the row a 1px border; the next row, focused with
  // false, gets none.
  ASSERT_TRUE(rows[0]->focus(true));
  EXPECT_EQ(backgroundOf(*rows[0]), "#2a2d38ff");
  EXPECT_EQ(rows[0]->computedValues().borderWidth[style::kTop], 1);
  ASSERT_TRUE(rows[1]->focus(false));
  EXPECT_FALSE(rows[0]->isPseudoClassSet(PseudoClass::Focus));
  EXPECT_EQ(rows[1]->computedValues().borderWidth[style::kTop], 0);

  // A row hidden by its pane's builder and a disabled row refuse the focus.
  std::string error;
  ASSERT_TRUE(rows[1]->setProperty("display", "none", error));
  EXPECT_FALSE(rows[1]->focus());
  // A refused focus does not clear the current one, so rows[1] keeps it.
  EXPECT_EQ(harness.context.focusElement(), rows[1]);  // the old focus stays until it moves
  // Both the disabled attribute and the Disabled pseudo-class are set here, and both are cleared
  // before focus succeeds again.
  rows[2]->setAttribute("disabled", std::string());
  rows[2]->setPseudoClass(PseudoClass::Disabled, true);
  EXPECT_FALSE(rows[2]->focus());
  EXPECT_EQ(colourOf(*rows[2]), "#6b6e7aff");
  rows[2]->removeAttribute("disabled");
  rows[2]->setPseudoClass(PseudoClass::Disabled, false);
  EXPECT_TRUE(rows[2]->focus());

  // Hiding drops the focus; showing again focuses the last focused row.
  rows[2]->blur();
  EXPECT_EQ(harness.context.focusElement(), menu);
  ASSERT_TRUE(rows[3]->focus());
  // Hiding clears the context's focus, and a hidden document's rows refuse it; showing with Auto
  // restores rows[3].
  menu->hide();
  EXPECT_EQ(harness.context.focusElement(), nullptr);
  EXPECT_FALSE(rows[3]->focus());
  menu->show(ModalFlag::None, FocusFlag::Auto);
  EXPECT_EQ(harness.context.focusElement(), rows[3]);

  // A narrow screen widens the menu.
  harness.context.setDimensions({700, 720});
  EXPECT_EQ(harness.byId(*menu, "menu").computedValues().inset[style::kLeft], ComputedLength::percent(2));
}

}  // namespace
