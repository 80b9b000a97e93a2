/*
 * Checks Element through what it does: attribute storage, class and id kept inside their
 * attributes, writing and reading inner markup, selector queries, and event dispatch with
 * attaching and detaching listeners. Most tests load a body through the Harness, look elements up
 * by id, and compare either the written markup or a log of listener calls. The round-trip tests
 * write an element's markup, read it back with setInnerRml and expect the same markup again, so
 * the writer and the reader must agree. Listeners are declared before the harness or element so
 * they are still alive when the elements let go of them and report the detach.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/veneer/harness.h"
#include "veneer/event.h"

namespace {

using namespace veneer;
using veneer_test::Harness;

// Wraps the fragment in rml and body elements so the harness reads it as a whole document; the
// result may be null when loading fails, hence each caller's ASSERT_NE before using it.
ElementDocument* loadBody(Harness& harness, std::string_view body) {
  return harness.loadText(fmt::format("<rml><body>{}</body></rml>", body));
}

TEST(Element, KeepsTextAndNumberAttributes) {
  Element element("div");
  element.setAttribute("action", std::string("close"));
  element.setAttribute("count", 3);
  element.setAttribute("ratio", 0.5);
  element.setAttribute("flag", true);
  EXPECT_EQ(element.attributeText("action", "none"), "close");
  EXPECT_EQ(element.attributeText("count", "fallback"), "fallback");  // a number is not text
  EXPECT_EQ(element.attributeText("missing", "fallback"), "fallback");
  ASSERT_NE(element.attribute("count"), nullptr);
  // The stored value is a variant, and the int that went in comes back as an int rather than being
  // turned into text.
  EXPECT_EQ(std::get<int>(*element.attribute("count")), 3);
  EXPECT_TRUE(element.hasAttribute("flag"));
  element.removeAttribute("flag");
  EXPECT_FALSE(element.hasAttribute("flag"));
  element.setAttribute("action", std::string("quit"));
  // Four attributes were set and flag was removed, so three remain; setting action again must
  // replace it, not add a fourth.
  ASSERT_EQ(element.attributes().size(), 3u);
  EXPECT_EQ(element.attributes()[0].name, "action");  // replaced in its place
  EXPECT_EQ(element.attributeText("action", ""), "quit");
}

TEST(Element, KeepsIdAndClassesInTheirAttributes) {
  Element element("div");
  element.setAttribute("class", std::string("  row  provided row "));
  // Whitespace before, between and after names is dropped, and the repeated row is kept once, in
  // the order first seen.
  EXPECT_EQ(element.classes(), (std::vector<std::string>{"row", "provided"}));
  element.setClass("wide", true);
  element.setClass("row", false);
  // Removing a class that is already gone changes nothing.
  element.setClass("row", false);
  EXPECT_EQ(element.attributeText("class", ""), "provided wide");
  element.setClass("provided", false);
  element.setClass("wide", false);
  // Once the last class is removed the class attribute itself disappears instead of staying as
  // empty text.
  EXPECT_FALSE(element.hasAttribute("class"));
  element.setId("status");
  EXPECT_EQ(element.id(), "status");
  EXPECT_EQ(element.attributeText("id", ""), "status");
  element.removeAttribute("id");
  // id() reads the id attribute, so removing the attribute also clears the id.
  EXPECT_EQ(element.id(), "");
}

TEST(Element, WritesItsChildrenAsMarkup) {
  Harness harness;
  ElementDocument* document = loadBody(harness,
                                       "<div id=\"d\"><p class=\"a b\">x &amp; &lt;y&gt; &#183;</p><img src=\"a&quot;b.png\"/>"
                                       "<input type=\"text\" id=\"i\"/><textarea id=\"ta\">line &lt;1&gt;</textarea><span></span></div>");
  ASSERT_NE(document, nullptr);
  Element& div = harness.byId(*document, "d");
  // Escaped ampersand and angle brackets stay escaped, the numeric reference comes back as the raw
  // UTF-8 character, a quote in an attribute becomes &quot;, and the textarea's content is written
  // as a value attribute with an empty body.
  EXPECT_EQ(div.innerRml(),
            "<p class=\"a b\">x &amp; &lt;y&gt; \xc2\xb7</p><img src=\"a&quot;b.png\"/><input type=\"text\" id=\"i\"/>"
            "<textarea id=\"ta\" value=\"line &lt;1&gt;\"></textarea><span></span>");
  harness.byId(*document, "i").setAttribute("size", 4);
  // Setting another attribute on the input must not make a value attribute appear.
  EXPECT_EQ(harness.byId(*document, "i").attributeText("value", "-"), "-");
  std::string error;
  const std::string again = div.innerRml();
  // Reading the written markup replaces the div's children; the error text is printed only if the
  // read fails.
  ASSERT_TRUE(div.setInnerRml(again, error)) << error;
  EXPECT_EQ(div.innerRml(), again);  // what it writes, it reads back
  // The escaped textarea content reaches the control's value unescaped.
  EXPECT_EQ(static_cast<ElementFormControl&>(harness.byId(*document, "ta")).value(), "line <1>");
}

// A control character that arrived as a number must leave as one: the reader
// refuses it raw, so an element could not take its own markup back.
TEST(Element, WritesControlCharactersItCanReadBack) {
  Harness harness;
  ElementDocument* document =
      loadBody(harness, "<div id=\"d\"><p title=\"t&#1;\">a&#19;b&#127;\tc</p></div>");
  ASSERT_NE(document, nullptr);
  Element& div = harness.byId(*document, "d");
  const std::string written = div.innerRml();
  // Control characters in both text and attributes are written as decimal references, while the
  // tab stays raw because the reader accepts it.
  EXPECT_EQ(written, "<p title=\"t&#1;\">a&#19;b&#127;\tc</p>");
  std::string error;
  ASSERT_TRUE(div.setInnerRml(written, error)) << error;
  EXPECT_EQ(div.innerRml(), written);
}

// U+FEFF leading an element's text is a character of the text, not a byte
// order mark to drop when the markup is read back.
TEST(Element, KeepsALeadingZeroWidthNoBreakSpaceOnItsWayBack) {
  Harness harness;
  ElementDocument* document = loadBody(harness, "<div id=\"d\">&#xFEFF;lead<p>x</p></div>");
  ASSERT_NE(document, nullptr);
  Element& div = harness.byId(*document, "d");
  const std::string written = div.innerRml();
  // The character is written as its three raw UTF-8 bytes at the very start, exactly where a
  // reader that drops a byte order mark would lose it.
  EXPECT_EQ(written, "\xEF\xBB\xBFlead<p>x</p>");
  std::string error;
  ASSERT_TRUE(div.setInnerRml(written, error)) << error;
  EXPECT_EQ(div.innerRml(), written);
}

TEST(Element, RefusesInnerMarkupOutsideTheSubset) {
  struct Case {
    std::string rml;
    std::string error;
  };
  const Case cases[] = {
      {"<table/>", "inner markup of <div>:1: the element <table> is not supported"},
      {"<p>\n<head/></p>", "inner markup of <div>:2: <head> is not allowed inside <p>"},
      {"<title>x</title>", "inner markup of <div>:1: <title> is not allowed inside <div>"},
      {"<p style=\"color: #fff\"/>", "inner markup of <div>:1: <p> has a style attribute; the subset styles elements only from style sheets"},
      {"<img/>", "inner markup of <div>:1: <img> needs a src attribute"},
      {"<input type=\"checkbox\"/>", "inner markup of <div>:1: <input type=\"checkbox\"> is not supported (text, password, number)"},
      {"<input maxlength=\"-1\"/>", "inner markup of <div>:1: <input maxlength=\"-1\"> needs a count of characters"},
      {"<p>open", "inner markup of <div>:1: <p> is never closed"},
      {"a & b", "inner markup of <div>:1: '&' begins no entity; write &amp; for an ampersand"},
  };
  Harness harness;
  ElementDocument* document = loadBody(harness, "<div id=\"d\"><p>kept</p></div>");
  ASSERT_NE(document, nullptr);
  Element& div = harness.byId(*document, "d");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rml);
    std::string error;
    EXPECT_FALSE(div.setInnerRml(c.rml, error));
    EXPECT_EQ(error, c.error);
    // A refused fragment leaves the existing children as they were, so nothing is half replaced.
    EXPECT_EQ(div.innerRml(), "<p>kept</p>");
  }
  std::string error;
  // The p's first child is its text node.
  Element* text = div.child(0)->child(0);
  ASSERT_TRUE(text->isText());
  EXPECT_FALSE(text->setInnerRml("x", error));
  EXPECT_EQ(error, "<#text> holds no markup");
  auto img = document->createElement("img", error);
  // An img refuses markup even before it is attached to the document.
  EXPECT_FALSE(img->setInnerRml("x", error));
  EXPECT_EQ(error, "<img> holds no markup");
  // For a name outside the body subset, createElement returns null and sets the error.
  EXPECT_EQ(document->createElement("head", error), nullptr);
  EXPECT_EQ(error, "<head> is not an element of a document's body");
}

TEST(Element, AnswersQueriesBelowItself) {
  Harness harness;
  ElementDocument* document = loadBody(harness,
                                       "<div id=\"a\" class=\"k\"><div id=\"b\" class=\"k\"><p id=\"c\" class=\"k\">t</p></div>"
                                       "<p id=\"d\"/></div>");
  ASSERT_NE(document, nullptr);
  Element& a = harness.byId(*document, "a");
  // Maps results to ids so both order and membership are compared in one check.
  const auto ids = [](const std::vector<Element*>& elements) {
    std::vector<std::string> out;
    for (Element* e : elements) out.push_back(e->id());
    return out;
  };
  EXPECT_EQ(ids(a.getElementsByTagName("div")), std::vector<std::string>{"b"});  // not itself
  EXPECT_EQ(ids(a.getElementsByTagName("p")), (std::vector<std::string>{"c", "d"}));
  // Results come in document order, and the document matches among all its descendants.
  EXPECT_EQ(ids(document->querySelectorAll(".k")), (std::vector<std::string>{"a", "b", "c"}));
  // A selector list yields each match once, in document order, not grouped by selector.
  EXPECT_EQ(ids(document->querySelectorAll("div > p, #d")), (std::vector<std::string>{"c", "d"}));
  // Only d is a direct child of a div that is itself a child of body; c's div is nested inside a.
  EXPECT_EQ(ids(document->querySelectorAll("body > div > p")), std::vector<std::string>{"d"});
  EXPECT_EQ(a.querySelector("p")->id(), "c");
  EXPECT_EQ(a.querySelector("span"), nullptr);
  // getElementById on an element searches only below it, so it does not find a itself.
  EXPECT_EQ(a.getElementById("a"), nullptr);
  EXPECT_EQ(document->getElementById("c")->parentNode()->id(), "b");
  EXPECT_EQ(harness.byId(*document, "c").ownerDocument(), document);
  EXPECT_TRUE(document->querySelectorAll("*").size() == 4u);  // text is no element
}

// A malformed selector, or a child given to an element that takes none, ends the process with a
// FATAL message instead of returning an error; the expected texts are regular expressions, hence
// the escaped plus.
TEST(ElementDeathTest, EndsOnAMalformedQueryOrChild) {
  Element element("div");
  EXPECT_DEATH(element.querySelector("a +"), "FATAL: veneer: selector 'a \\+'");
  ElementText text("x");
  EXPECT_DEATH(text.appendChild(std::make_unique<Element>("p")), "FATAL: veneer: <#text> takes no child elements");
  ElementFormControl input("input");
  EXPECT_DEATH(input.appendChild(std::make_unique<Element>("p")), "FATAL: veneer: <input> takes no child elements");
}

// Logs what reaches it, in order.
class Log final : public EventListener {
 public:
  // Keeps a reference to the caller's vector, which must outlive this listener.
  explicit Log(std::string name, std::vector<std::string>& lines) : name_(std::move(name)), lines_(lines) {}
  void processEvent(Event& event) override {
    // Indexed by the phase's integer value, so this relies on the phases being ordered capture,
    // target, bubble.
    static constexpr const char* kPhases[] = {"capture", "target", "bubble"};
    lines_.push_back(fmt::format("{} {} {}", name_, event.currentElement()->id(), kPhases[static_cast<int>(event.phase())]));
    // action lets a test stop propagation or remove listeners from inside the call.
    if (action) action(event);
  }
  void onAttach(Element* element) override { lines_.push_back(fmt::format("{} attached to {}", name_, element->id())); }
  void onDetach(Element* element) override { lines_.push_back(fmt::format("{} detached from {}", name_, element->id())); }
  std::function<void(Event&)> action;

 private:
  std::string name_;
  std::vector<std::string>& lines_;
};

TEST(ElementEvents, CaptureThenTargetThenBubble) {
  // Listeners outlive the document they listen on.
  std::vector<std::string> lines;
  Log a("a", lines);
  Log b("b", lines);
  Harness harness;
  ElementDocument* document = loadBody(harness, "<div id=\"outer\"><p id=\"inner\"/></div>");
  ASSERT_NE(document, nullptr);
  document->setId("doc");
  Element& outer = harness.byId(*document, "outer");
  Element& inner = harness.byId(*document, "inner");
  document->addEventListener(EventId::Click, &a, true);
  document->addEventListener(EventId::Click, &a, true);  // once only
  // Added without the capture flag, so outer hears the click only on the way back up.
  outer.addEventListener(EventId::Click, &a);
  inner.addEventListener(EventId::Click, &b);
  inner.addEventListener(EventId::Click, &a, true);
  outer.addEventListener(EventId::KeyDown, &b);
  // Clearing drops any lines logged while attaching, leaving only the dispatch.
  lines.clear();
  EXPECT_TRUE(inner.dispatchEvent(EventId::Click));
  // Capture runs at the document before the target; at the target, listeners run in the order they
  // were added whatever their capture flag, so b comes before a.
  EXPECT_EQ(lines, (std::vector<std::string>{"a doc capture", "b inner target", "a inner target", "a outer bubble"}));

  // Stopping ends the dispatch after the current element's listeners.
  lines.clear();
  b.action = [](Event& event) { event.stopPropagation(); };
  // dispatchEvent returns false once propagation was stopped.
  EXPECT_FALSE(inner.dispatchEvent(EventId::Click));
  EXPECT_EQ(lines, (std::vector<std::string>{"a doc capture", "b inner target", "a inner target"}));

  // Focus and blur do not bubble.
  outer.addEventListener(EventId::Focus, &a);
  inner.addEventListener(EventId::Focus, &b);
  b.action = nullptr;
  lines.clear();
  EXPECT_TRUE(inner.dispatchEvent(EventId::Focus));
  // outer's listener was added without the capture flag, so with no bubbling only the target's
  // listener runs.
  EXPECT_EQ(lines, std::vector<std::string>{"b inner target"});
}

TEST(ElementEvents, ListenersMayRemoveThemselvesWhileRunning) {
  Harness harness;
  ElementDocument* document = loadBody(harness, "<p id=\"p\"/>");
  ASSERT_NE(document, nullptr);
  Element& p = harness.byId(*document, "p");
  std::vector<std::string> lines;
  Log first("first", lines);
  Log second("second", lines);
  // first removes both listeners during the dispatch; second must not run afterwards even though
  // it was registered on the same element.
  first.action = [&](Event&) {
    p.removeEventListener(EventId::Click, &first);
    p.removeEventListener(EventId::Click, &second);
  };
  p.addEventListener(EventId::Click, &first);
  p.addEventListener(EventId::Click, &second);
  lines.clear();
  p.dispatchEvent(EventId::Click);
  // Each removal calls onDetach at once, still inside first's call.
  EXPECT_EQ(lines, (std::vector<std::string>{"first p target", "first detached from p", "second detached from p"}));
  lines.clear();
  p.dispatchEvent(EventId::Click);
  EXPECT_TRUE(lines.empty());
}

TEST(ElementEvents, LeavingTheDocumentLetsGoOfListeners) {
  Harness harness;
  ElementDocument* document = loadBody(harness, "<div id=\"box\"><p id=\"row\"><span id=\"deep\"/></p></div>");
  ASSERT_NE(document, nullptr);
  // The document is shown so an element in it can take focus.
  document->show(ModalFlag::None, FocusFlag::None);
  Element& box = harness.byId(*document, "box");
  Element* row = &harness.byId(*document, "row");
  Element* deep = &harness.byId(*document, "deep");
  std::vector<std::string> lines;
  Log log("log", lines);
  row->addEventListener(EventId::Click, &log);
  deep->addEventListener(EventId::KeyDown, &log, true);
  ASSERT_TRUE(deep->focus());
  lines.clear();
  std::string error;
  ASSERT_TRUE(box.setInnerRml("<p id=\"fresh\"/>", error));
  // Replacing the children detaches the listeners of every removed element, the parent before its
  // descendant.
  EXPECT_EQ(lines, (std::vector<std::string>{"log detached from row", "log detached from deep"}));
  // The focus was inside: it goes to the document.
  EXPECT_EQ(harness.context.focusElement(), document);
  // Removed elements stay readable until the context's next update.
  EXPECT_EQ(row->id(), "row");
  // The removed element keeps its id but has no owner document or parent any more, and it cannot
  // take focus.
  EXPECT_EQ(row->ownerDocument(), nullptr);
  EXPECT_EQ(row->parentNode(), nullptr);
  EXPECT_FALSE(row->focus());
  // update releases the removed elements, so row and deep must not be used after this line.
  harness.context.update();
  EXPECT_EQ(box.child(0)->id(), "fresh");
}

TEST(ElementEvents, AnElementDestroyedFirstTellsItsListeners) {
  std::vector<std::string> lines;
  Log log("log", lines);
  {
    // The element is destroyed at the end of this block while the log is still alive; it tells
    // listeners about itself before those of its child.
    Element element("p");
    element.setId("gone");
    auto child = std::make_unique<Element>("span");
    child->setId("child");
    child->addEventListener(EventId::Click, &log);
    element.appendChild(std::move(child));
    element.addEventListener(EventId::Click, &log);
    lines.clear();
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"log detached from gone", "log detached from child"}));
}

}  // namespace
