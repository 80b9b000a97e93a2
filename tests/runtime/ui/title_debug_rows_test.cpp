/*
 * Checks how TitleDebugRows turns a title's debug menu into menu rows: which "debug:" targets
 * bind, what markup the sections produce, how warp picks step, and the command line that parameter
 * picks compose. It also checks TitleIntSetting's text. Each test fills a DebugTitle's
 * TitleDebugMenu first, then wraps the title in a Game and builds TitleDebugRows over that game
 * with a reply callback, which is empty in most tests.
 */
#include "runtime/ui/title_debug_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "quorin/cvar.h"
#include "runtime/psx/game/title_int_setting.h"
#include "runtime/ui/menu_row.h"

namespace {

using psx::game::DebugParam;
using psx::game::DebugVerb;
using psx::ui::TitleDebugRows;

// A runtime whose debug menu is a public member, so a test fills it directly before the Game is
// made; registerOverrides adds nothing.
class DebugTitle final : public psx::game::GameRuntime {
 public:
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu; }
  psx::game::TitleDebugMenu menu;
};

// The about text is built before the return because name is moved into the result; an action row
// shows it as its key, as "about go" below.
DebugVerb verb(std::string name, std::vector<DebugParam> params = {}, bool listed = true) {
  const std::string about = "about " + name;
  return {.name = std::move(name), .about = about, .params = std::move(params), .listed = listed};
}

// Two levels of places: A (A1, A2), B (B1), C (none).
psx::game::WarpCatalogue places() {
  // Each place holds its sub-places. C has none, which gives an empty second level.
  return {.labels = {"Area", "Spot"}, .places = [](Core&) {
            return std::vector<psx::game::WarpPlace>{{"A", {{"A1", {}, {}}, {"A2", {}, {}}}, {}},
                                                     {"B", {{"B1", {}, {}}}, {}},
                                                     {"C", {}, {}}};
          }};
}

TEST(TitleDebugRows, BindsOnlyWellFormedTargets) {
  DebugTitle title;
  // Four verbs, each with one integer parameter, so verb indices run 0 to 3 and each verb has only
  // parameter 0.
  for (int i = 0; i < 4; ++i) title.menu.verb(verb("v" + std::to_string(i), {DebugParam::integer("n", 0, 9)}));
  title.menu.warp(places());
  Game game(title);
  TitleDebugRows rows(&game, {});
  struct Case {
    const char* target;
    bool binds;
  };
  // "debug:N" binds verb N's action and "debug:N:P" binds its parameter P. Leading zeros are
  // accepted, while signs, spaces, trailing characters and empty parts are not. "debug:3:1" and
  // "debug:99" name no parameter or verb. 2^64 is refused, not wrapped. Warp has levels 0 and 1
  // only.
  const Case cases[] = {
      {"debug:", false},     {"debug:3", true},      {"debug:003", true},   {"debug:3:", false},
      {"debug:03x", false},  {"debug:-1", false},    {"debug: 1", false},   {"debug:3:0", true},
      {"debug:3:1", false},  {"debug:99", false},    {"debug:warp", true},  {"debug:warp:1", true},
      {"debug:warp:2", false}, {"debug:warp:", false}, {"debug:warpx", false}, {"debug:18446744073709551616", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(rows.bind(c.target) != nullptr, c.binds);
  }
  // Without a game no target binds.
  TitleDebugRows withoutGame(nullptr, {});
  EXPECT_EQ(withoutGame.bind("debug:0"), nullptr);
}

TEST(TitleDebugRows, WritesHeadingsOnlyAboveSectionsWithRows) {
  {
    DebugTitle title;
    Game game(title);
    // A menu with no routes yields only the hint paragraph.
    EXPECT_EQ(TitleDebugRows(&game, {}).debugMarkup(), "<p class=\"hint\">This title declares no debug routes.</p>");
  }
  DebugTitle title;
  // Hidden holds only an unlisted verb, so it gets no heading. That verb still takes index 0,
  // which makes "go" verb 1.
  title.menu.section("Hidden");
  title.menu.verb(verb("secret", {}, false));
  title.menu.section("Stats");
  title.menu.readout("hp", [](Core&) { return std::string("9"); });
  title.menu.section("A & B");
  title.menu.verb(verb("go", {DebugParam::hex("at", 0x10, 0xFF)}));
  Game game(title);
  // Only headings after the first carry "spaced", and the heading text is escaped. The readout is
  // an empty div that is filled by id. The parameter row comes before the action row, and the hex
  // value starts at its minimum, 0x10.
  EXPECT_EQ(TitleDebugRows(&game, {}).debugMarkup(),
            "<div class=\"section-heading\">Stats</div><div class=\"readout\" id=\"debug_readout_0\"></div>"
            "<div class=\"section-heading spaced\">A &amp; B</div>"
            "<select-button adjust=\"debug:1:0\"><key>at</key><value>0x10</value></select-button>"
            "<select-button action=\"debug:1\"><key>about go</key><value></value></select-button>");
}

TEST(TitleDebugRows, WarpPicksWrapAndResetDeeperLevels) {
  DebugTitle title;
  title.menu.warp(places());
  Game game(title);
  std::string sent;
  TitleDebugRows rows(&game, [&sent](const std::string& reply) { sent = reply; });
  // Each level starts on its first place.
  EXPECT_EQ(rows.warpText(0) + rows.warpText(1), "AA1");
  rows.warpStep(1, +1);
  EXPECT_EQ(rows.warpText(1), "A2");
  // Stepping back from A wraps to C, and level 1 resets. C has no spots, so level 1 reads "-".
  rows.warpStep(0, -1);
  EXPECT_EQ(rows.warpText(0) + rows.warpText(1), "C-") << "backwards from the first wraps; deeper picks reset";
  EXPECT_FALSE(rows.warpAvailable()) << "C has no spots";
  rows.warpStep(1, +1);
  EXPECT_EQ(rows.warpText(1), "-") << "a level without places does not step";
  // From C, +1 wraps to A and a second +1 reaches B, whose level 1 resets to B1.
  rows.warpStep(0, +1);
  rows.warpStep(0, +1);
  EXPECT_EQ(rows.warpText(0) + rows.warpText(1), "BB1");
  EXPECT_TRUE(rows.warpAvailable());
}

constexpr const char* kWho[] = {"me", "you"};

TEST(TitleDebugRows, ComposesTheCommandLineOfThePicks) {
  DebugTitle title;
  title.menu.verb(verb("give", {DebugParam::integer("n", 1, 3).orAbsent(), DebugParam::hex("mask", 0, 0xFF),
                                DebugParam::word("who", psx::game::DebugNames::of(kWho))}));
  Game game(title);
  TitleDebugRows rows(&game, {});
  // Each parameter starts at its minimum: 1, 0x0 and the first name.
  EXPECT_EQ(rows.line(0), "give 1 0x0 me");
  // Stepping the hex value back from its minimum wraps to its maximum.
  rows.step(0, 1, -1);
  EXPECT_EQ(rows.valueText(0, 1), "0xFF");
  EXPECT_EQ(rows.line(0), "give 1 0xFF me");
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) {
    rows.step(0, 0, +1);
    shown.push_back(rows.valueText(0, 0));
  }
  // With orAbsent, stepping past 3 gives "-" (absent), and the next step wraps to 1.
  EXPECT_EQ(shown, (std::vector<std::string>{"2", "3", "-", "1"}));
  rows.step(0, 0, -1);
  EXPECT_EQ(rows.valueText(0, 0), "-");
  // The absent first parameter drops the mask and the name that follow it.
  EXPECT_EQ(rows.line(0), "give") << "an absent parameter ends the line";
}

// A number carries the setting's unit; a step's name stands alone. A step
// of 0 or below leaves the setting at its minimum.
TEST(TitleSettingText, ShowsTheStepNameElseTheNumberAndItsUnit) {
  // One cvar serves every case, and each case sets its value at Layer::kSet before building the
  // setting.
  static quorin::cvar::Var<long> knob{"title_setting_text_test", 0};
  constexpr std::string_view names[] = {"Low", "High"};
  struct Case {
    long value;
    std::int64_t maximum;
    std::int64_t step;
    std::size_t nameCount;
    const char* text;
  };
  // A value names a step when a name exists for it: 2 with two names falls back to "2%". Value 6
  // on a step of 4 from 0 reads "8%". -3 reads as the minimum. Steps of 0, negative and INT64_MIN
  // all read as the minimum, so "Low" or "0%".
  const Case cases[] = {
      {0, 1, 1, 2, "Low"}, {1, 1, 1, 2, "High"}, {2, 2, 1, 2, "2%"}, {6, 10, 4, 0, "8%"}, {-3, 10, 4, 0, "0%"},
      {1, 1, 0, 2, "Low"}, {7, 10, 0, 0, "0%"},  {1, 1, -2, 2, "Low"}, {7, 10, INT64_MIN, 0, "0%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    knob.set(c.value, quorin::cvar::Layer::kSet);
    const psx::game::TitleIntSetting setting{.unitSuffix = "%", .knob = &knob, .minimum = 0, .maximum = c.maximum,
                                             .step = c.step, .valueNames = std::span(names, c.nameCount)};
    EXPECT_EQ(setting.text(), c.text);
  }
}

}  // namespace
