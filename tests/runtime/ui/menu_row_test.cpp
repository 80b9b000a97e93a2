#include "runtime/ui/menu_row.h"

#include <gtest/gtest.h>

#include <string>

#include "veneer/context.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"

namespace {

// One line of the menu dump per row: the attribute that binds it and its
// target, the label and value as the player reads them, and a mark on a
// row that binds nothing.
TEST(MenuRow, DescribesItsBindingLabelAndValue) {
  veneer::Engine engine;
  std::string error;
  veneer::Context* context = engine.createContext("rows", {640, 480}, nullptr, error);
  ASSERT_NE(context, nullptr) << error;
  veneer::ElementDocument* document = context->loadDocumentFromMemory(
      "<rml><body>"
      "<select-button id=\"inert\"><key>Sound &amp; music</key><value>Loud</value></select-button>"
      "<select-button id=\"close\" action=\"close\"><key>Resume</key><value></value></select-button>"
      "<select-button id=\"unknown\" toggle=\"mystery\" adjust=\"\"><key>Mystery</key></select-button>"
      "<select-button id=\"bare\"></select-button>"
      "</body></rml>",
      "rows.rml", error);
  ASSERT_NE(document, nullptr) << error;
  struct Case {
    const char* id;
    bool bound;
    std::string line;
  };
  const Case cases[] = {
      {"inert", false, "INERT=\"\" \"Sound & music = Loud\"   <-- NO BINDING (inert)"},
      {"close", true, "action=\"close\" \"Resume = \""},
      {"unknown", false, "toggle=\"mystery\" \"Mystery = \"   <-- NO BINDING (inert)"},
      {"bare", false, "INERT=\"\" \" = \"   <-- NO BINDING (inert)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const psx::ui::MenuRow row(document->getElementById(c.id),
                               c.bound ? psx::ui::make_action_binding({}, {}) : nullptr, {});
    EXPECT_EQ(row.describe(), c.line);
  }
  EXPECT_EQ(psx::ui::MenuRow(nullptr, nullptr, {}).describe(), "<no element>");
}

}  // namespace
