/*
 * Tests how debug command lines reach a title's own debug menu when the built-in table has no verb
 * for them. A MenuTitle registers three verbs: one that always refuses, one with a multi-line
 * reply, and one named like a table verb. The run helper sends a line through DebugCommands::run
 * and returns the outcome together with each output line. The checks cover reply splitting, usage
 * on extra arguments, refusal text, unknown verbs, precedence of the table, and how help lists the
 * title's verbs.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "tests/support/bare_title.h"

namespace {

using Lines = std::vector<std::string>;

// A title whose debug menu adds verbs of its own (one that refuses to run)
// and one that a verb of the table hides.
class MenuTitle final : public test_support::BareTitle {
 public:
  // The "r" verb counts its runs, so the test can show that the table's own "r" is chosen instead.
  MenuTitle() {
    psx::game::DebugVerb locked;
    locked.name = "locked";
    locked.refusal = [](Core&) { return std::string("not now"); };
    locked.handler = [](psx::game::DebugCall& call) { call.reply = "unlocked"; };
    menu.verb(locked);
    psx::game::DebugVerb hello;
    hello.name = "hello";
    hello.about = "say hello";
    hello.handler = [](psx::game::DebugCall& call) { call.reply = "ok: hello\n\nworld\n"; };
    menu.verb(hello);
    psx::game::DebugVerb shadowed;
    shadowed.name = "r";
    shadowed.handler = [this](psx::game::DebugCall& call) {
      ++shadowedRuns;
      call.reply = "ok";
    };
    menu.add(shadowed);
  }
  psx::game::TitleDebugMenu& debugMenu() override { return menu; }

  psx::game::TitleDebugMenu menu;
  int shadowedRuns = 0;
};

class TitleVerbs : public testing::Test {
 protected:
  // Collects every text the command emits as a separate entry, alongside the outcome used to pick
  // the reply status.
  std::pair<CommandOutcome, Lines> run(std::string_view line) {
    Lines lines;
    const psx::debug::CommandArgs args(line);
    const CommandOutcome outcome = psx::debug::DebugCommands::run(
        core, args, [&lines](std::string_view text) { lines.emplace_back(text); });
    return {outcome, lines};
  }

  MenuTitle title;
  Game game{title};
  Core& core = *game.core;
};

// The title's replies say when they turn a line down, so the endpoint can
// answer those with a client error status.
TEST_F(TitleVerbs, PassesLinesTheTableDoesNotKnowToTheTitle) {
  // A reply is split at newlines; the blank middle line is kept and the trailing newline adds no
  // line.
  EXPECT_EQ(run("hello"), std::make_pair(CommandOutcome::kAnswered, Lines{"ok: hello", "", "world"}));
  // A verb declared without arguments turns down extra words with its usage line and
  // kBadArguments.
  EXPECT_EQ(run("hello there"), std::make_pair(CommandOutcome::kBadArguments, Lines{"usage: hello"}));
  EXPECT_EQ(run("locked"), std::make_pair(CommandOutcome::kRefused, Lines{"refused: not now"}));
  // A verb known to neither the table nor the title gives no output at all.
  EXPECT_EQ(run("frob 1"), std::make_pair(CommandOutcome::kUnknownVerb, Lines{}));
  EXPECT_EQ(run("r 80000000 4").first, CommandOutcome::kAnswered);
  EXPECT_EQ(title.shadowedRuns, 0) << "a verb of the table wins";
}

// The title's verbs come after the table's, each padded to the about column. A verb without an
// about text, like "r", leaves only the padding.
TEST_F(TitleVerbs, HelpListsTheTitlesVerbsLast) {
  Lines lines;
  psx::debug::DebugCommands::help(core, {}, [&lines](std::string_view text) { lines.emplace_back(text); });
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  hello                                    say hello");
  EXPECT_EQ(lines.back(), "  r                                        ");
}

}  // namespace
