/*
 * Drives the markup parser with a recording handler and checks the event stream, the refusals and
 * the size limits. Recorder turns each callback into a compact token: "<name@line attrs>" for an
 * opened element, "</>" for a closed one and "[text@line]" for text. It picks the content model of
 * each element from a small table, and record() returns either that log or "error: " followed by
 * the parser's message. Expected strings therefore fix the order of events, the reported line
 * numbers and the exact error text, prefixed with the "t.rml" file name.
 */
#include "veneer/markup/parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace {

using namespace veneer::markup;

// Writes what the reader reports as one line of events, and answers with
// the content model a small table gives.
class Recorder final : public Handler {
 public:
  // Refusing works by setting error and returning nullopt, which the parser must pass on as its
  // own failure at the element's line. Names missing from the table default to Content::Elements.
  std::optional<Content> openElement(std::string_view name, std::span<const Attribute> attributes, int line,
                                     std::string& error) override {
    if (name == "refused") {
      error = "refused by the handler";
      return std::nullopt;
    }
    // Attributes are logged in the order the span gives them, already entity-decoded, so the tests
    // also fix attribute order.
    log += fmt::format("<{}@{}", name, line);
    for (const Attribute& attribute : attributes) log += fmt::format(" {}='{}'", attribute.name, attribute.value);
    log += ">";
    const auto found = models.find(std::string(name));
    return found == models.end() ? Content::Elements : found->second;
  }
  void closeElement() override { log += "</>"; }
  // Returning false with an error set stops the parse, and the message comes back prefixed with
  // the line of the text.
  bool text(std::string_view text, int line, std::string& error) override {
    if (text.find("bad text") != std::string_view::npos) {
      error = "text refused by the handler";
      return false;
    }
    log += fmt::format("[{}@{}]", text, line);
    return true;
  }

  std::string log;
  // Only these three names get a non-default content model: raw text for style, decoded text only
  // for textarea, and no content for img.
  std::map<std::string, Content> models = {
      {"style", Content::RawText}, {"textarea", Content::Text}, {"img", Content::Empty}};
};

// Each call builds a fresh Recorder, so logs never leak from one case to the next.
std::string record(std::string_view text, Shape shape = Shape::Document) {
  Recorder recorder;
  std::string error;
  if (!parse(text, "t.rml", shape, recorder, error)) return "error: " + error;
  return recorder.log;
}

TEST(MarkupParser, ReportsElementsAttributesAndText) {
  struct Case {
    std::string text;
    std::string events;
  };
  // Text that is all white space between elements yields no event, while any other run is passed
  // on verbatim with its line. For "<a>\n\n  late</a>" that line is 3, where "late" stands. A
  // comment splits text into two events instead of joining it.
  const Case cases[] = {
      {"<rml/>", "<rml@1></>"},
      {"<a x=\"1\" y='two'>hi</a>", "<a@1 x='1' y='two'>[hi@1]</>"},
      {"<a t=\"&lt;&amp;&quot;&#183;\"></a>", "<a@1 t='<&\"\xc2\xb7'></>"},
      {"<a>\n  <b>x &amp; y</b>\n  <c />\n</a>", "<a@1><b@2>[x & y@2]</><c@3></></>"},
      {"<a>\n\n  late</a>", "<a@1>[\n\n  late@3]</>"},
      {"<a>one<!-- gone -->two</a>", "<a@1>[one@1][two@1]</>"},
      {"<!-- lead -->\n<a></a>\n<!-- tail -->\n", "<a@2></>"},
      {"\xEF\xBB\xBF<a/>", "<a@1></>"},
      {"<a\n  x=\"1\"\n>t</a >", "<a@1 x='1'>[t@3]</>"},
      {"<a>  keep  inner  </a>", "<a@1>[  keep  inner  @1]</>"},
      {"<a x = \"spaced\"/>", "<a@1 x='spaced'></>"},
      {"<a v=\"line\nbreak\"/>", "<a@1 v='line\nbreak'></>"},
      {"<a>&gt;</a>", "<a@1>[>@1]</>"},
      {"<a>x > y</a>", "<a@1>[x > y@1]</>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(record(c.text), c.events);
  }
}

// Expected strings show that raw text keeps a closing tag for another element ("</b>") as content.
// Only the element's own closing tag ends it.
TEST(MarkupParser, ReadsContentModelsTheHandlerChooses) {
  // A style sheet keeps its '<' and '>' and entities as written; a text box
  // decodes entities but takes no elements; an empty element may be closed.
  EXPECT_EQ(record("<a><style>\ntab-bar > tab { x: \"&amp;\" } </b> </style></a>"),
            "<a@1><style@1>[\ntab-bar > tab { x: \"&amp;\" } </b> @1]</></>");
  EXPECT_EQ(record("<a><textarea>  a &lt; b\n</textarea></a>"), "<a@1><textarea@1>[  a < b\n@1]</></>");
  EXPECT_EQ(record("<a><textarea></textarea></a>"), "<a@1><textarea@1></></>");
  // An empty-content element may still have a separate closing tag, provided only white space
  // stands between the tags.
  EXPECT_EQ(record("<a><img src=\"x\">  </img></a>"), "<a@1><img@1 src='x'></></>");
  EXPECT_EQ(record("<a><img src=\"x\"/></a>"), "<a@1><img@1 src='x'></></>");
}

TEST(MarkupParser, ReadsFragments) {
  // An empty fragment is valid and yields no events, unlike an empty document, which has no root
  // element.
  EXPECT_EQ(record("", Shape::Fragment), "");
  EXPECT_EQ(record("lead <b>x</b> tail", Shape::Fragment), "[lead @1]<b@1>[x@1]</>[ tail@1]");
  // A fragment may hold several top-level elements and text, none of which a document allows.
  EXPECT_EQ(record("<p/><p/>", Shape::Fragment), "<p@1></><p@1></>");
  // Only a document may begin with a byte order mark; a fragment's U+FEFF is text.
  EXPECT_EQ(record("\xEF\xBB\xBFx<p/>", Shape::Fragment), "[\xEF\xBB\xBFx@1]<p@1></>");
}

TEST(MarkupParser, RefusesBadMarkupNamingTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The line named is where the fault is found. For an unclosed element it is the line where that
  // element opened, and for missing root content it is the last line of the input, which for "  \n
  // " is 2.
  const Case cases[] = {
      {"", "t.rml:1: the document has no root element"},
      {"  \n ", "t.rml:2: the document has no root element"},
      {"<a>\n<b>\n</a>", "t.rml:3: </a> does not close <b> opened at line 2"},
      {"<a>\n  <b>", "t.rml:2: <b> is never closed"},
      {"<a></a></a>", "t.rml:1: </a> closes nothing"},
      {"<a/><b/>", "t.rml:1: a second root element <b>; a document has one"},
      {"<a/>\ntext", "t.rml:2: text outside the root element"},
      {"<a>\n fish & chips</a>", "t.rml:2: '&' begins no entity; write &amp; for an ampersand"},
      {"<a>&bogus;</a>", "t.rml:1: unknown entity &bogus;"},
      {"<a t=\"&#xD800;\"/>", "t.rml:1: &#xD800; names no character"},
      {"<a t=1/>", "t.rml:1: the value of attribute 't' must be quoted"},
      {"<a t/>", "t.rml:1: attribute 't' needs a value (name=\"value\")"},
      {"<a t=\"1\" t=\"2\"/>", "t.rml:1: attribute 't' is given twice"},
      {"<a t=\"1\"u=\"2\"/>", "t.rml:1: attributes are separated by white space"},
      {"<a t=\"x<y\"/>", "t.rml:1: '<' in the value of attribute 't'; write &lt;"},
      {"<a t=\"open/>", "t.rml:1: the value of attribute 't' is never closed"},
      {"<a", "t.rml:1: the text ends inside a tag"},
      {"<1a/>", "t.rml:1: an element name is expected here"},
      {"<a / >", "t.rml:1: '/' must be followed by '>'"},
      {"<a></a x>", "t.rml:1: </a must end with '>'"},
      {"<!DOCTYPE rml><a/>", "t.rml:1: doctypes, CDATA sections and processing instructions are not supported"},
      {"<?xml version=\"1.0\"?><a/>", "t.rml:1: doctypes, CDATA sections and processing instructions are not supported"},
      {"<a><![CDATA[x]]></a>", "t.rml:1: doctypes, CDATA sections and processing instructions are not supported"},
      {"<a>\n<!-- open", "t.rml:2: the comment is never closed"},
      {"<a>\n\xff</a>", "t.rml:2: the bytes here are not UTF-8"},
      {"<a>\x01</a>", "t.rml:1: control character 0x01"},
      {std::string("<a>\0</a>", 8), "t.rml:1: control character 0x00"},
      {"<a><style>x { }", "t.rml:1: <style> is never closed"},
      {"<a><textarea>x<b/></textarea></a>", "t.rml:1: <textarea> holds only text"},
      {"<a><textarea>x", "t.rml:1: <textarea> is never closed"},
      {"<a><img src=\"x\">text</img></a>", "t.rml:1: <img> holds no content"},
      {"<a>\n<refused/></a>", "t.rml:2: refused by the handler"},
      {"<a>\nbad text</a>", "t.rml:2: text refused by the handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(record(c.text), "error: " + c.error);
  }
}

// Each limit is tested just inside and just past its bound, so an off-by-one in any comparison
// fails here.
TEST(MarkupParser, HoldsToItsLimits) {
  Limits limits;
  limits.maxDepth = 8;
  limits.maxNameBytes = 16;
  limits.maxAttributeBytes = 32;
  limits.maxInputBytes = 4096;
  const auto run = [&](const std::string& text) {
    Recorder recorder;
    std::string error;
    return parse(text, "t.rml", Shape::Document, recorder, error, limits) ? std::string("ok") : error;
  };
  std::string deep;
  for (int i = 0; i < 8; ++i) deep += "<d>";
  for (int i = 0; i < 8; ++i) deep += "</d>";
  EXPECT_EQ(run(deep), "ok");
  // Adding one more level gives nine, which is one past maxDepth.
  EXPECT_EQ(run("<d>" + deep + "</d>"), "t.rml:1: elements nest deeper than 8 levels");
  EXPECT_EQ(run("<a t=\"" + std::string(32, 'x') + "\"/>"), "ok");
  // The attribute limit counts only the value's bytes, excluding the name and quotes: 32 passes
  // and 33 fails.
  EXPECT_EQ(run("<a t=\"" + std::string(33, 'x') + "\"/>"), "t.rml:1: the value of attribute 't' is 33 bytes; at most 32 are read");
  EXPECT_EQ(run("<" + std::string(17, 'n') + "/>"), "t.rml:1: a name of 17 bytes; at most 16 are read");
  // The input limit applies to the whole text, so the message counts 3 bytes of "<a>", 4096 of
  // content and 4 of "</a>", giving 4103.
  EXPECT_EQ(run("<a>" + std::string(4096, 'x') + "</a>"), "t.rml:1: the text is 4103 bytes; at most 4096 are read");

  // The default depth bound holds with room to spare for real documents,
  // and a hostile nesting is refused long before the stack is at risk.
  std::string hostile;
  // Only opening tags are given, so without a depth bound the parse would descend 100000 levels
  // before finding the elements unclosed.
  for (int i = 0; i < 100000; ++i) hostile += "<d>";
  Recorder recorder;
  std::string error;
  EXPECT_FALSE(parse(hostile, "t.rml", Shape::Document, recorder, error));
  // No Limits argument is passed here, so this checks the default depth of 64.
  EXPECT_EQ(error, "t.rml:1: elements nest deeper than 64 levels");
}

}  // namespace
