#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/veneer/scene.h"

namespace {

using namespace veneer;
using veneer_test::Scene;

void setMarkup(Element& element, std::string_view rml) {
  std::string error;
  ASSERT_TRUE(element.setInnerRml(rml, error)) << error;
}

// The setup screen as the first-run disc chooser fills it: one file found,
// one still needed.
ElementDocument& filledSetup(Scene& scene) {
  ElementDocument* document = scene.harness.load("setup.rml");
  EXPECT_NE(document, nullptr);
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
  byId("start").setClass("disabled", true);
  std::string error;
  EXPECT_TRUE(byId("again").setProperty("visibility", "hidden", error)) << error;
  return *document;
}

TEST(SetupScreen, MatchesItsReference) {
  Scene scene({960, 540});
  filledSetup(scene);
  scene.frame();
  EXPECT_TRUE(veneer_test::matchesReference(scene.renderer, "setup"));
}

// The form as a player leaves it before saving: a summary typed, a
// description of two lines being typed, the pointer over Save.
TEST(BugReportForm, MatchesItsReference) {
  test_support::TempDir dir;
  veneer_test::writeTestPicture(dir.file("screen.png"), {320, 180});
  veneer_test::writeTestPicture(dir.file("psx.png"), {512, 256});
  Scene scene({960, 720});
  ElementDocument* document = scene.harness.loadText(veneer_test::readDocument("bug_report.rml"), dir.file("bug-report.rml"));
  ASSERT_NE(document, nullptr);
  document->show(ModalFlag::Modal, FocusFlag::Document);
  ASSERT_TRUE(scene.harness.byId(*document, "summary").focus());
  scene.context.processTextInput("The menu flickers");
  scene.context.processKeyDown(KeyIdentifier::Tab, 0);
  scene.context.processTextInput("Opened the menu twice.");
  scene.context.processKeyDown(KeyIdentifier::Return, 0);
  scene.context.processTextInput("It should open once.");
  scene.frame();
  Element& save = scene.harness.byId(*document, "save");
  const Vector2f at = save.absoluteOffset();
  scene.context.processMouseMove(static_cast<int>(at.x) + 4, static_cast<int>(at.y) + 4, 0);
  scene.frame();
  EXPECT_TRUE(veneer_test::matchesReference(scene.renderer, "bug_report"));
}

}  // namespace
