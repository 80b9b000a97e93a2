/*
 * Tests the two markup helpers. rmlTextMarkup escapes <, >, & and double quotes, and leaves
 * apostrophes and UTF-8 bytes as they are. rmlAttributeText returns an attribute only when it is
 * stored as a string, and the fallback otherwise.
 */
#include "runtime/ui/markup_text.h"

#include <gtest/gtest.h>

#include "veneer/element.h"

namespace {

TEST(RmlTextMarkup, EscapesTheFourMarkupCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<b&c", "a&lt;b&amp;c"},
      {"say \"hi\" > 'there'", "say &quot;hi&quot; &gt; 'there'"},
      {"plain \xc3\xa9 text", "plain \xc3\xa9 text"},
      {"", ""},
  };
  for (const auto& [text, markup] : cases) EXPECT_EQ(psx::ui::rmlTextMarkup(text), markup) << text;
}

TEST(RmlAttributeText, GivesTextAttributesAndTheFallbackOtherwise) {
  veneer::Element element("div");
  element.setAttribute("action", std::string("a&amp;b"));
  element.setAttribute("count", 3);
  element.setAttribute("flag", true);
  EXPECT_EQ(psx::ui::rmlAttributeText(element, "action", "none"), "a&amp;b");  // as stored, not decoded
  // Numbers and booleans are not turned into text; they get the fallback, just as a missing
  // attribute does.
  EXPECT_EQ(psx::ui::rmlAttributeText(element, "count", "none"), "none");
  EXPECT_EQ(psx::ui::rmlAttributeText(element, "flag", "none"), "none");
  EXPECT_EQ(psx::ui::rmlAttributeText(element, "absent", "none"), "none");
}

}  // namespace
