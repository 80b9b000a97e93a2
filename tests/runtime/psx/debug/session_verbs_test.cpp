/*
 * Tests the session verbs of the debug endpoint: debug for log channels, cvar and cvars for
 * runtime knobs, state for saving and loading the machine, and session return. The TEST_P cases
 * are instantiated by INSTANTIATE_VERB_ROUTES. VerbTest's run and expectAnswers send a line and
 * compare the answer lines.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/session_run.h"
#include "tests/runtime/psx/debug/endpoint_client.h"
#include "tests/support/temp_dir.h"

namespace {

using debug_test::Lines;
using debug_test::VerbTest;
using psx::cpu::ExecutableWriteSource;

class SessionVerbs : public VerbTest {
 protected:
  // Channel enables and the CORVANE_CW_MAX override outlive a test, so both are reset here before
  // the next test starts.
  ~SessionVerbs() override {
    quorin::enable_channels("");
    psx::config::clear_runtime("CORVANE_CW_MAX");
  }
};

bool anyLineHas(const Lines& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
}

TEST_P(SessionVerbs, DebugReplacesTheEnabledChannels) {
  // The channels are static, so every instantiation of the test sees the same channel objects.
  static quorin::Channel cdc{"cdc"};
  static quorin::Channel disc{"disc"};
  static quorin::Channel spu{"spu"};
  // The list replaces the enabled set rather than adding to it, so spu stays off, and a bare debug
  // turns every channel off.
  EXPECT_EQ(run("debug cdc, disc"), (Lines{"debug channels = cdc, disc"}));
  EXPECT_TRUE(cdc.enabled());
  EXPECT_TRUE(disc.enabled());
  EXPECT_FALSE(spu.enabled());
  EXPECT_EQ(run("debug"), (Lines{"debug channels = (none)"}));
  EXPECT_FALSE(cdc.enabled());
}

TEST_P(SessionVerbs, CvarSetsAndClearsAKnobForThisRun) {
  // Setting and clearing are answered ok only for known knobs. The lowercase render-path name is
  // rejected, and its answer adds a note pointing at the renderpath verb.
  expectAnswers({
      {"cvar", {"cvar <CORVANE_NAME> <value> sets it for this run; `cvar <name>` clears it"}},
      {"cvar CORVANE_CW_MAX 3", {"cvar CORVANE_CW_MAX = 3 -> ok"}},
      {"cvar CORVANE_NO_SUCH_KNOB 1", {"cvar CORVANE_NO_SUCH_KNOB = 1 -> REJECTED"}},
      {"cvar CORVANE_NO_SUCH_KNOB", {"cvar CORVANE_NO_SUCH_KNOB cleared -> REJECTED"}},
      {"cvar corvane_render_path device",
       {"cvar corvane_render_path = device -> REJECTED",
        "NOTE: read at boot; `renderpath device` switches the running renderer"}},
  });
  // cvars reports each knob together with the layer its value came from, here the runtime layer
  // set by the cvar above.
  const Lines report = run("cvars");
  EXPECT_TRUE(anyLineHas(report, "CORVANE_CW_MAX")) << "the report lists the knob";
  EXPECT_TRUE(anyLineHas(report, "runtime")) << "and the layer its value came from";
  EXPECT_EQ(run("cvar CORVANE_CW_MAX"), (Lines{"cvar CORVANE_CW_MAX cleared -> ok"}));
}

TEST_P(SessionVerbs, StateSaveAndLoadRoundTripTheMachine) {
  core.mem_w32(0x80100000, 0x12345678, ExecutableWriteSource::kNative);
  EXPECT_EQ(run("state save one"), (Lines{"state saved scratch/states/one"}));
  core.mem_w32(0x80100000, 0xDEADBEEF, ExecutableWriteSource::kNative);
  EXPECT_EQ(run("state load one"), (Lines{"state loaded scratch/states/one"}));
  EXPECT_EQ(core.mem_r32(0x80100000), 0x12345678u);

  // A missing name or an unknown subcommand gets the same usage line.
  const std::string usage = "usage: state save <name> | state load <name>";
  expectAnswers({{"state save", {usage}}, {"state", {usage}}, {"state keep one", {usage}}});
  test_support::writeText("scratch/states/junk", "not a state");
  // Each refusal echoes its subcommand, cut from the line as the four characters after "state ".
  // The lines cover a file that is not a state, a missing one, and names that leave
  // scratch/states.
  for (const char* line : {"state load junk", "state load missing", "state save ../one", "state load /etc/passwd"}) {
    SCOPED_TRACE(line);
    const Lines answer = run(line);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0].starts_with(fmt::format("state {} REFUSED: ", std::string_view(line).substr(6, 4))))
        << answer[0];
  }
  // After every refusal the machine still holds the value restored by the first load.
  EXPECT_EQ(core.mem_r32(0x80100000), 0x12345678u) << "a refused load leaves the machine";
}

TEST_P(SessionVerbs, SessionReturnNeedsATitleSelector) {
  expectAnswers({
      {"session", {"usage: session return"}},
      {"session leave", {"usage: session return"}},
      {"session return", {"session return REFUSED: this product has no title selector"}},
  });
  // Without returnAvailable the request is refused and no return is flagged. Once it is set, the
  // same verb sets returnToSelector on the session run.
  EXPECT_FALSE(machine.game.sessionRun().returnToSelector);
  machine.game.returnAvailable = true;
  EXPECT_EQ(run("session return"), (Lines{"session return requested"}));
  EXPECT_TRUE(machine.game.sessionRun().returnToSelector);
}

INSTANTIATE_VERB_ROUTES(SessionVerbs);

}  // namespace
