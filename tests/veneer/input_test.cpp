/*
 * Input tests that drive a context with scripted keys, text and pointer events, then check the
 * resulting field values, carets, focus, events, hover state, cursor and scrolling. Recorder is
 * attached to documents or elements. It records each event's id, key and modifier parameters,
 * value and target, and it can log phases or stop propagation. Fields loads one form document,
 * shows it and updates the context, so layout exists before points are measured or clicked. Each
 * table case builds its own Fields so no focus or text carries over. Listeners are declared before
 * the Fields or Scene they watch.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/veneer/scene.h"

namespace {

using namespace veneer;
using veneer_test::Scene;

// Records what reached it, and may stop it.
struct Recorder final : EventListener {
  // `log` is borrowed, not owned; when it is null, phases are simply not logged.
  explicit Recorder(std::string name, std::vector<std::string>* log = nullptr, bool stop = false)
      : name(std::move(name)), log(log), stop(stop) {}
  void processEvent(Event& event) override {
    events.push_back(event.id());
    // `last` keeps its previous value when an event has no key_identifier, so later non-key events
    // do not erase the last key seen.
    last = event.parameter("key_identifier") ? event.parameter<int>("key_identifier", -1) : last;
    // Unlike `last`, `ctrl` is reset on every event and reads false when the parameter is absent.
    ctrl = event.parameter<bool>("ctrl_key", false);
    value = event.parameter<std::string>("value", value);
    target = event.targetElement();
    // Each entry is the listener's name plus the phase as an int: capture is 0, target 1 and
    // bubble 2, as the key-event test expects.
    if (log) log->push_back(fmt::format("{} {}", name, static_cast<int>(event.phase())));
    // Propagation is stopped after recording, so the stopping listener itself still sees the
    // event.
    if (stop) event.stopPropagation();
  }
  std::string name;
  std::vector<std::string>* log;
  bool stop;
  std::vector<EventId> events;
  int last = -1;
  bool ctrl = false;
  std::string value;
  Element* target = nullptr;
};

// A step of a scripted sequence: typed text, or a key with modifiers.
struct Step {
  // When `text` is non-null the step is text input and `key` is ignored; otherwise it is a key
  // press.
  KeyIdentifier key = KeyIdentifier::Unknown;
  int modifiers = 0;
  const char* text = nullptr;
};
Step typed(const char* text) { return {KeyIdentifier::Unknown, 0, text}; }
Step key(KeyIdentifier k, int modifiers = 0) { return {k, modifiers, nullptr}; }

// Steps are played in order. Each key step sends a down and then an up with the same modifiers;
// text steps send only text input.
void play(Context& context, std::initializer_list<Step> steps) {
  for (const Step& step : steps) {
    if (step.text) {
      context.processTextInput(step.text);
    } else {
      context.processKeyDown(step.key, step.modifiers);
      context.processKeyUp(step.key, step.modifiers);
    }
  }
}

// The layout is built so that tab order skips #hidden (visibility hidden), #gone (display none)
// and #off (disabled). Every field has a fixed 300px width with 4px padding and a 1px border.
constexpr std::string_view kFields =
    "<rml><head><style>body { font-family: setup; font-size: 16px; width: 100%; } "
    "input, textarea { display: block; width: 300px; padding: 4px; border: 1px #ffffff; } "
    "textarea { height: 80px; } button { display: inline-block; cursor: pointer; padding: 4px; } "
    "#hidden { visibility: hidden; } #gone { display: none; }</style></head><body>"
    "<input type=\"text\" id=\"text\"/><input type=\"password\" id=\"password\"/>"
    "<input type=\"number\" id=\"number\"/><input type=\"text\" id=\"short\" maxlength=\"5\"/>"
    "<textarea id=\"area\"></textarea><button id=\"go\">Go</button><button id=\"hidden\">H</button>"
    "<button id=\"gone\">G</button><button id=\"off\" disabled=\"\">Off</button><button id=\"last\">Last</button>"
    "</body></rml>";

struct Fields {
  Scene scene;
  ElementDocument* document = nullptr;
  // loadText has already failed the test when the document is null. Showing is skipped so the
  // test's own null check reports it, and the update lays out the document so offsets are valid.
  Fields() {
    document = scene.harness.loadText(kFields);
    if (document) document->show();
    scene.context.update();
  }
  ElementFormControl& field(std::string_view id) {
    // This static_cast is only correct for input and textarea ids; every caller here passes one of
    // those.
    return static_cast<ElementFormControl&>(scene.harness.byId(*document, id));
  }
  Element& byId(std::string_view id) { return scene.harness.byId(*document, id); }
  // The middle of an element's border box, in whole pixels.
  Vector2i middle(std::string_view id) {
    Element& element = byId(id);
    const Vector2f at = element.absoluteOffset();
    const Vector2f size = element.layoutBox().size;
    // The result is truncated toward zero. For example, an offset of (0, 40) and a size of (300,
    // 30) give (150, 55).
    return {static_cast<int>(at.x + size.x / 2), static_cast<int>(at.y + size.y / 2)};
  }
  void click(Vector2i at, int modifiers = 0) {
    // The move comes first so the press and release land on the element under the point.
    scene.context.processMouseMove(at.x, at.y, modifiers);
    scene.context.processMouseButtonDown(kMousePrimary, modifiers);
    scene.context.processMouseButtonUp(kMousePrimary, modifiers);
  }
};

// `caret` is a byte offset into the UTF-8 value, not a character count, as the multi-byte cases
// show.
struct EditCase {
  const char* name;
  const char* field;
  std::initializer_list<Step> steps;
  const char* value;
  std::size_t caret;
};

TEST(TextField, FollowsScriptedKeysAndText) {
  constexpr int kShift = kModifierShift;
  constexpr int kCtrl = kModifierCtrl;
  // Some traces: five Shift+Left select "world" and typing replaces it. With maxlength 5,
  // "abcdefg" keeps "abcde", Backspace leaves "abcd", and only "x" of "xyz" fits. Each é takes two
  // bytes, so five of them put the caret at 10. In "é€", Left passes over "€" to byte 2 and
  // Backspace removes the whole "é". In the textarea, Up then End lands after "one", at byte 4.
  const EditCase cases[] = {
      {"typing", "text", {typed("hel"), typed("lo")}, "hello", 5},
      {"inserting after moving left", "text", {typed("helo"), key(KeyIdentifier::Left), typed("l")}, "hello", 4},
      {"deleting at the start", "text", {typed("abc"), key(KeyIdentifier::Home), key(KeyIdentifier::Delete)}, "bc", 0},
      {"deleting backwards", "text", {typed("abc"), key(KeyIdentifier::Backspace), key(KeyIdentifier::Backspace)}, "a", 1},
      {"replacing a selection", "text",
       {typed("hello world"), key(KeyIdentifier::Left, kShift), key(KeyIdentifier::Left, kShift),
        key(KeyIdentifier::Left, kShift), key(KeyIdentifier::Left, kShift), key(KeyIdentifier::Left, kShift),
        typed("there")},
       "hello there", 11},
      {"a selection collapses to its start", "text",
       {typed("abcd"), key(KeyIdentifier::Left, kShift), key(KeyIdentifier::Left, kShift), key(KeyIdentifier::Left),
        typed("X")},
       "abXcd", 3},
      {"selecting everything", "text", {typed("abc"), key(KeyIdentifier::KeyA, kCtrl), typed("x")}, "x", 1},
      {"to the very start", "text", {typed("abc"), key(KeyIdentifier::Home, kCtrl), typed("x")}, "xabc", 1},
      {"at most maxlength characters", "short",
       {typed("abcdefg"), key(KeyIdentifier::Backspace), typed("xyz")}, "abcdx", 5},
      {"maxlength counts characters, not bytes", "short", {typed("ééééééé")}, "ééééé", 10},
      {"a number takes number characters", "number", {typed("12a3.5e-x!")}, "123.5e-", 7},
      {"a line break in a textarea", "area",
       {typed("one"), key(KeyIdentifier::Return), typed("two"), key(KeyIdentifier::Up), key(KeyIdentifier::End),
        typed("!")},
       "one!\ntwo", 4},
      {"down a line in a textarea", "area",
       {typed("ab"), key(KeyIdentifier::Return), typed("cd"), key(KeyIdentifier::Home, kCtrl), key(KeyIdentifier::Right),
        key(KeyIdentifier::Down), typed("-")},
       "ab\nc-d", 5},
      {"no line break in an input", "text", {typed("a"), key(KeyIdentifier::Return), typed("b")}, "ab", 2},
      {"characters of several bytes", "text",
       {typed("é€"), key(KeyIdentifier::Left), key(KeyIdentifier::Backspace)}, "€", 0},
      {"control characters become blanks", "text", {typed("a\tb\nc")}, "a b c", 5},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document for each case, so one case's value, focus or clipboard never reaches the
    // next.
    Fields fields;
    ASSERT_NE(fields.document, nullptr);
    ElementFormControl& field = fields.field(c.field);
    ASSERT_TRUE(field.focus());
    play(fields.scene.context, c.steps);
    EXPECT_EQ(field.value(), c.value);
    EXPECT_EQ(field.field().caret(), c.caret);
  }
}

TEST(TextField, CopiesCutsAndPastesThroughTheSystemClipboard) {
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  Context& context = fields.scene.context;
  ElementFormControl& text = fields.field("text");
  ASSERT_TRUE(text.focus());
  // Ctrl+A selects the whole value, so Ctrl+C copies all of "copy me".
  play(context, {typed("copy me"), key(KeyIdentifier::KeyA, kModifierCtrl), key(KeyIdentifier::KeyC, kModifierCtrl)});
  EXPECT_EQ(fields.scene.system.clipboard, "copy me");
  play(context, {key(KeyIdentifier::End), key(KeyIdentifier::KeyX, kModifierCtrl)});
  EXPECT_EQ(text.value(), "copy me");  // without a selection nothing is cut
  // Home then two Shift+Right select "co", which Ctrl+X cuts into the clipboard.
  play(context, {key(KeyIdentifier::Home), key(KeyIdentifier::Right, kModifierShift),
                 key(KeyIdentifier::Right, kModifierShift), key(KeyIdentifier::KeyX, kModifierCtrl)});
  EXPECT_EQ(text.value(), "py me");
  EXPECT_EQ(fields.scene.system.clipboard, "co");
  fields.scene.system.clipboard = "two\nlines";
  // The pasted newline becomes a blank in a single-line input, which gives "py me" + "two lines".
  play(context, {key(KeyIdentifier::End), key(KeyIdentifier::KeyV, kModifierCtrl)});
  EXPECT_EQ(text.value(), "py metwo lines");

  // A password shows stars and keeps its characters off the clipboard.
  ElementFormControl& password = fields.field("password");
  ASSERT_TRUE(password.focus());
  play(context, {typed("s3cret"), key(KeyIdentifier::KeyA, kModifierCtrl), key(KeyIdentifier::KeyC, kModifierCtrl),
                 key(KeyIdentifier::KeyX, kModifierCtrl)});
  // Copying and cutting from the password field left the clipboard as it was set before the
  // password test.
  EXPECT_EQ(fields.scene.system.clipboard, "two\nlines");
  EXPECT_EQ(password.value(), "s3cret");
  // The update runs before reading shownText, so the masked text reflects the typed value.
  context.update();
  EXPECT_EQ(password.field().shownText(), "******");
}

// Listeners are made before the documents they listen to, so they outlive them.
TEST(TextField, SaysWhatChangedAndWhereTheCodeLeftIt) {
  Recorder changes("change");
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  fields.document->addEventListener(EventId::Change, &changes);
  ElementFormControl& text = fields.field("text");
  // setValue puts the caret at the end of "set by code", which is 11 bytes, and no Change is
  // counted for it.
  text.setValue("set by code");
  EXPECT_EQ(text.field().caret(), 11u);
  ASSERT_TRUE(text.focus());
  // "!" gives "set by code!" (change 1). Left moves the caret to 11 without a change. Backspace
  // then removes the "e" at byte 10 (change 2), leaving "set by cod!".
  play(fields.scene.context, {typed("!"), key(KeyIdentifier::Left), key(KeyIdentifier::Backspace)});
  EXPECT_EQ(changes.events.size(), 2u);  // moving the caret changes nothing
  EXPECT_EQ(changes.value, "set by cod!");
  EXPECT_EQ(changes.target, &text);
}

TEST(TextField, LeavesAKeyToTheListenerThatStopsIt) {
  Recorder stopper("stop", nullptr, true);
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  ElementFormControl& text = fields.field("text");
  ASSERT_TRUE(text.focus());
  // The listener is registered for the capture phase on the document, so it stops the text before
  // the field sees it; the test expects false back and the value unchanged.
  fields.document->addEventListener(EventId::TextInput, &stopper, true);
  EXPECT_FALSE(fields.scene.context.processTextInput("x"));
  EXPECT_EQ(text.value(), "");
  fields.document->addEventListener(EventId::KeyDown, &stopper, true);
  // A stopped Tab does not move focus away from the field.
  EXPECT_FALSE(fields.scene.context.processKeyDown(KeyIdentifier::Tab, 0));
  EXPECT_EQ(fields.scene.context.focusElement(), &text);
}

TEST(Focus, TabsThroughWhatCanTakeItAndWraps) {
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  Context& context = fields.scene.context;
  const std::vector<std::string> order = {"text", "password", "number", "short", "area", "go", "last"};
  std::vector<std::string> seen;
  // The loop runs one step more than the order list: the first Tab focuses "text" from nothing,
  // and the last wraps back around to "text".
  for (std::size_t i = 0; i < order.size() + 1; ++i) {
    context.processKeyDown(KeyIdentifier::Tab, 0);
    seen.push_back(context.focusElement()->id());
  }
  std::vector<std::string> expected = order;
  expected.push_back("text");
  EXPECT_EQ(seen, expected);
  // Focus reached by keyboard sets FocusVisible.
  EXPECT_TRUE(context.focusElement()->isPseudoClassSet(PseudoClass::FocusVisible));
  // From "text", Shift+Tab wraps backwards to "last" and then steps to "go".
  context.processKeyDown(KeyIdentifier::Tab, kModifierShift);
  EXPECT_EQ(context.focusElement()->id(), "last");
  context.processKeyDown(KeyIdentifier::Tab, kModifierShift);
  EXPECT_EQ(context.focusElement()->id(), "go");
}

TEST(Focus, BringsUpTheKeyboardForTextFields) {
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  ASSERT_TRUE(fields.field("area").focus());
  // The scene's system flag follows focus: on for a textarea and off again once a button takes
  // focus.
  EXPECT_TRUE(fields.scene.system.keyboard);
  ASSERT_TRUE(fields.byId("go").focus());
  EXPECT_FALSE(fields.scene.system.keyboard);
}

TEST(KeyEvents, TravelDownAndBackUpWithTheirParameters) {
  std::vector<std::string> log;
  Recorder capture("capture", &log), target("target", &log), bubble("bubble", &log);
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  ElementFormControl& text = fields.field("text");
  // The third argument registers for capture, so the document listener runs before the field's own
  // listener and before the document's bubble listener.
  fields.document->addEventListener(EventId::KeyDown, &capture, true);
  text.addEventListener(EventId::KeyDown, &target);
  fields.document->addEventListener(EventId::KeyDown, &bubble);
  ASSERT_TRUE(text.focus());
  // The key is not stopped here, so processKeyDown is expected to return true.
  EXPECT_TRUE(fields.scene.context.processKeyDown(KeyIdentifier::Return, kModifierCtrl));
  EXPECT_EQ(log, (std::vector<std::string>{"capture 0", "target 1", "bubble 2"}));
  // `last` holds the key_identifier parameter that each listener saw, compared against these fixed
  // values.
  EXPECT_EQ(target.last, 72);
  EXPECT_TRUE(target.ctrl);
  fields.scene.context.processKeyDown(KeyIdentifier::Escape, 0);
  EXPECT_EQ(bubble.last, 81);
  EXPECT_FALSE(bubble.ctrl);

  // Stopped on the way down, the key reaches neither the field nor the rest.
  capture.stop = true;
  log.clear();
  // Only the capture entry appears, and the call reports false, because the stop happens before
  // the target phase.
  EXPECT_FALSE(fields.scene.context.processKeyDown(KeyIdentifier::Return, 0));
  EXPECT_EQ(log, (std::vector<std::string>{"capture 0"}));
}

TEST(Pointer, ClicksWhatWasPressedAndReleased) {
  Recorder clicks("click");
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  fields.document->addEventListener(EventId::Click, &clicks);
  // One full press and release on "go" both clicks it and focuses it.
  fields.click(fields.middle("go"));
  ASSERT_EQ(clicks.events.size(), 1u);
  EXPECT_EQ(clicks.target, &fields.byId("go"));
  EXPECT_EQ(fields.scene.context.focusElement(), &fields.byId("go"));

  // Pressed on the button and released on the field: the click goes to
  // what holds both.
  Context& context = fields.scene.context;
  const Vector2i go = fields.middle("go");
  const Vector2i area = fields.middle("area");
  context.processMouseMove(go.x, go.y, 0);
  context.processMouseButtonDown(kMousePrimary, 0);
  // Active holds only while the button is pressed and clears on release even when the pointer has
  // moved away.
  EXPECT_TRUE(fields.byId("go").isPseudoClassSet(PseudoClass::Active));
  context.processMouseMove(area.x, area.y, 0);
  context.processMouseButtonUp(kMousePrimary, 0);
  EXPECT_FALSE(fields.byId("go").isPseudoClassSet(PseudoClass::Active));
  ASSERT_EQ(clicks.events.size(), 2u);
  EXPECT_EQ(clicks.target, fields.document);

  // The secondary button neither focuses nor clicks.
  context.processMouseButtonDown(kMouseSecondary, 0);
  context.processMouseButtonUp(kMouseSecondary, 0);
  EXPECT_EQ(clicks.events.size(), 2u);
}

TEST(Pointer, HoversAndAsksForTheCursor) {
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  Context& context = fields.scene.context;
  const Vector2i go = fields.middle("go");
  context.processMouseMove(go.x, go.y, 0);
  // Hover is also set on the document, an ancestor of the button, and cleared from it when the
  // pointer leaves the context.
  EXPECT_TRUE(fields.byId("go").isPseudoClassSet(PseudoClass::Hover));
  EXPECT_TRUE(fields.document->isPseudoClassSet(PseudoClass::Hover));
  EXPECT_EQ(context.hoverElement(), &fields.byId("go"));
  // The button's "cursor: pointer" is requested from the system. Over the text field no cursor is
  // set, so the request is the empty string.
  EXPECT_EQ(fields.scene.system.cursor, "pointer");
  const Vector2i text = fields.middle("text");
  context.processMouseMove(text.x, text.y, 0);
  EXPECT_FALSE(fields.byId("go").isPseudoClassSet(PseudoClass::Hover));
  EXPECT_EQ(fields.scene.system.cursor, "");
  context.processMouseLeave();
  EXPECT_EQ(context.hoverElement(), nullptr);
  EXPECT_FALSE(fields.document->isPseudoClassSet(PseudoClass::Hover));
  // A hidden button is passed through to what lies under it.
  EXPECT_EQ(context.elementAtPoint({static_cast<float>(fields.middle("hidden").x),
                                    static_cast<float>(fields.middle("hidden").y)}),
            fields.document);
}

TEST(Pointer, PlacesTheCaretAndSelectsByDragging) {
  Fields fields;
  ASSERT_NE(fields.document, nullptr);
  ElementFormControl& text = fields.field("text");
  text.setValue("pointer here");
  fields.scene.context.update();
  const Vector2f at = text.absoluteOffset();
  // Adding 8 to y lands inside the field's 1px border plus 4px padding. Adding 5 to x reaches the
  // start of the text, which gives caret 0.
  const int y = static_cast<int>(at.y + 8);
  const int left = static_cast<int>(at.x + 5);
  fields.click({left, y});
  EXPECT_EQ(fields.scene.context.focusElement(), &text);
  EXPECT_EQ(text.field().caret(), 0u);
  // x + 250 lies past the end of "pointer here" but within the 300px field, so the caret goes to
  // the end, 12 bytes.
  fields.click({static_cast<int>(at.x + 250), y});
  EXPECT_EQ(text.field().caret(), text.value().size());

  Context& context = fields.scene.context;
  // A press at the start, a drag to past the end and a release select the whole value.
  context.processMouseMove(left, y, 0);
  context.processMouseButtonDown(kMousePrimary, 0);
  context.processMouseMove(static_cast<int>(at.x + 250), y, 0);
  context.processMouseButtonUp(kMousePrimary, 0);
  EXPECT_EQ(text.field().selectedText(text.value()), "pointer here");
}

TEST(Pointer, WheelScrollsTheBoxUnderIt) {
  Scene scene({600, 200});
  ElementDocument* document = scene.harness.loadText(
      "<rml><head><style>div { display: block; } #view { height: 100px; overflow-y: auto; } .item { height: 60px; }"
      "</style></head><body><div id=\"view\"><div class=\"item\"></div><div class=\"item\"></div>"
      "<div class=\"item\"></div></div></body></rml>");
  ASSERT_NE(document, nullptr);
  document->show();
  scene.context.update();
  Element& view = scene.harness.byId(*document, "view");
  scene.context.processMouseMove(10, 10, 0);
  // The pointer at (10, 10) is over #view, the scrollable box, so the wheel scrolls it.
  scene.context.processMouseWheel(1, 0);
  EXPECT_EQ(view.scrollTop(), 60);  // three lines of 16px text at 1.25
  // Three 60px items make 180px of content in a 100px box, so scrolling stops at 80; ten lines
  // back clamps at 0.
  scene.context.processMouseWheel(5, 0);
  EXPECT_EQ(view.scrollTop(), 80);
  scene.context.processMouseWheel(-10, 0);
  EXPECT_EQ(view.scrollTop(), 0);
  scene.context.processMouseMove(10, 150, 0);
  scene.context.processMouseWheel(1, 0);
  EXPECT_EQ(view.scrollTop(), 0);  // below the box, nothing scrolls
}

TEST(Pointer, StopsAtAModalDocument) {
  Scene scene({400, 300});
  const char* rml = "<rml><head><style>body { width: 100%; height: 100%; }</style></head><body></body></rml>";
  ElementDocument* under = scene.harness.loadText(rml, "under.rml");
  ElementDocument* over = scene.harness.loadText(
      "<rml><head><style>body { width: 50%; height: 50%; }</style></head><body></body></rml>", "over.rml");
  ASSERT_NE(under, nullptr);
  ASSERT_NE(over, nullptr);
  under->show();
  over->show();
  // The over body is 50% of 400x300, which is 200x150. So (10, 10) falls on it and (300, 250)
  // falls through to under.
  EXPECT_EQ(scene.context.elementAtPoint({10, 10}), over);
  EXPECT_EQ(scene.context.elementAtPoint({300, 250}), under);
  // Shown modal, the upper document blocks points outside it as well, so they hit nothing and
  // return null.
  over->show(ModalFlag::Modal);
  EXPECT_EQ(scene.context.elementAtPoint({300, 250}), nullptr);
}

}  // namespace

namespace {

// The menu as its document code drives it: a shown pane's rows take the
// focus in order, tabs take clicks, the panel scrolls its rows into view.
TEST(MenuDocument, TabsThroughTheShownPaneAndTakesClicks) {
  Recorder clicks("click");
  Scene scene({960, 300});
  ElementDocument* document = scene.harness.load("menu.rml");
  ASSERT_NE(document, nullptr);
  document->addEventListener(EventId::Click, &clicks);
  document->show();
  const std::vector<Element*> panes = document->getElementsByTagName("pane");
  const std::vector<Element*> tabs = document->getElementsByTagName("tab");
  // The first pane and tab are marked Shown and Selected directly, then a frame lays them out
  // before any input.
  panes[0]->setPseudoClass(PseudoClass::Shown, true);
  tabs[0]->setPseudoClass(PseudoClass::Selected, true);
  scene.frame();

  Context& context = scene.context;
  const std::vector<Element*> rows = panes[0]->querySelectorAll("select-button");
  // Each Tab moves focus to the next row of the shown pane in document order, starting from
  // nothing focused.
  for (Element* row : rows) {
    context.processKeyDown(KeyIdentifier::Tab, 0);
    EXPECT_EQ(context.focusElement(), row);
  }
  // The last row sits below the panel's bottom edge until it is focused.
  Element& menu = scene.harness.byId(*document, "menu");
  EXPECT_GT(menu.scrollTop(), 0);
  const Vector2f last = rows.back()->absoluteOffset();
  EXPECT_LE(last.y + rows.back()->layoutBox().size.y, menu.absoluteOffset().y + menu.layoutBox().size.y);
  // Shift+Tab from the last row returns to the one before it; this assumes the pane has at least
  // two rows.
  context.processKeyDown(KeyIdentifier::Tab, kModifierShift);
  EXPECT_EQ(context.focusElement(), rows[rows.size() - 2]);

  // Scrolling is reset to 0 before the tab's offset is read and clicked.
  menu.setScrollTop(0);
  const Vector2f at = tabs[2]->absoluteOffset();
  context.processMouseMove(static_cast<int>(at.x) + 5, static_cast<int>(at.y) + 5, 0);
  EXPECT_EQ(scene.system.cursor, "pointer");
  context.processMouseButtonDown(kMousePrimary, 0);
  context.processMouseButtonUp(kMousePrimary, 0);
  ASSERT_EQ(clicks.events.size(), 1u);
  EXPECT_EQ(clicks.target, tabs[2]);
  // A frame is drawn so the pixel under the first tab can be read back.
  scene.frame();
  EXPECT_EQ(scene.pixel(static_cast<int>(tabs[0]->absoluteOffset().x) + 3, static_cast<int>(tabs[0]->absoluteOffset().y) + 3),
            0xFF2F66D6);  // the selected tab's background
}

}  // namespace
