#include "runtime/ui/menu_document.h"

#include <gtest/gtest.h>

#include <string>

#include "veneer/context.h"
#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/style/computed_values.h"

namespace {

// Without a game no row steps with arrows, so the footer's prompt for Left
// and Right ("Change") is not shown; the prompt for the tab keys is, when
// there are tabs to switch.
TEST(MenuDocument, FooterNamesOnlyTheMovesThatWorkWhereNoRowSteps) {
  for (const bool tabs : {true, false}) {
    SCOPED_TRACE(tabs ? "a tab bar" : "no tab bar");
    veneer::Engine engine;
    std::string error;
    veneer::Context* context = engine.createContext("menu", {640, 480}, nullptr, error);
    ASSERT_NE(context, nullptr) << error;
    const std::string rml = std::string("<rml><body>") + (tabs ? "<tab-bar><tab>Game</tab></tab-bar>" : "") +
                            "<pane><select-button action=\"close\"><key>Resume</key><value></value></select-button>"
                            "</pane><div id=\"footer\"><div id=\"sideways\"><span>Change</span></div>"
                            "<div id=\"switch_tabs\"><span>Tabs</span></div></div></body></rml>";
    veneer::ElementDocument* document = context->loadDocumentFromMemory(rml, "menu.rml", error);
    ASSERT_NE(document, nullptr) << error;
    psx::ui::MenuDocument menu(context, document, nullptr, false);
    menu.show();
    menu.update();
    const auto displayed = [document](const char* id) {
      veneer::Element* prompt = document->getElementById(id);
      return prompt != nullptr && prompt->computedValues().display != veneer::style::Display::None;
    };
    EXPECT_FALSE(displayed("sideways"));
    EXPECT_EQ(displayed("switch_tabs"), tabs);
  }
}

}  // namespace
