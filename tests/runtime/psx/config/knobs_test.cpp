/*
 * Checks, through a child probe process started with a chosen environment, what each configuration
 * accessor reports as text and which log lines reading it produces. Each Case row holds the
 * variables, the accessor, the expected text and at most one required log line. expectCases starts
 * one child per row and sends it only that accessor as a get: command. The defaults test asks one
 * child for a full print instead, and the last test sends one child a sequence of get, set and
 * clear commands, so there the order of its output lines is what is checked.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "tests/runtime/psx/config/config_child.h"

namespace {

using config_test::countLogLines;
using config_test::runProbe;

// One table row; accessor is the name sent after get: and the key looked up in the child's values.
struct Case {
  std::map<std::string, std::string> env;
  std::string accessor;
  std::string value;
  std::string logged = "";  // a log line that must appear, when not empty
};

// Each row gets its own child, so a variable set for one row cannot reach the next. The trace
// names the row by its variables in quotes followed by the accessor, e.g. CORVANE_WATCHDOG='five'
// watchdog_seconds, because a failing EXPECT would otherwise point only at the table.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string described;
    for (const auto& [name, value] : c.env) described += fmt::format("{}='{}' ", name, value);
    SCOPED_TRACE(described + c.accessor);
    const config_test::ProbeRun run = runProbe(c.env, {"get:" + c.accessor});
    // A failing ASSERT returns from expectCases, so the rows after it are skipped too; values.at
    // would throw if the child printed nothing for the accessor.
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.values.at(c.accessor), c.value);
    if (!c.logged.empty()) {
      // Exactly one matching line is required, so a warning logged twice for one read fails the
      // row.
      EXPECT_EQ(countLogLines(run, c.logged), 1);
    }
  }
}

// With no variables set, every listed accessor must read its default and nothing may be logged.
// Compound accessors join their fields with commas: override_differential_config reads its
// selector count, the first, every and dead-stack counts (16, 64, 8192), the report path and a
// status, and card_path prints [] for no card.
TEST(GeneralKnobs, ReadDefaultsInAnEmptyEnvironment) {
  const config_test::ProbeRun run = runProbe({}, {"print"});
  ASSERT_EQ(run.exitCode, 0);
  const std::map<std::string, std::string> expected = {
      {"no_audio", "false"},
      {"debug_server_port", "0"},
      {"store_observe_pcs", ""},
      {"watchdog_seconds", "3"},
      {"spin_ticks", "8000000"},
      {"spin_runs", "48"},
      {"watchdog_boot_seconds", "-1"},
      {"native_frames", "0"},
      {"show_window", "false"},
      {"render_path", "record"},
      {"mrec_fallback_policy", "true,1,1"},
      {"override_differential_config", "0 selectors,16,64,8192,scratch/override_differential.json,ok"},
      {"owners_dir", "scratch/owners"},
      {"card_path", "[]"},
      {"bug_report_clip", "true"},
      {"fullscreen", "false"},
      {"asset_dir", ""},
      {"diagnostic_run_mode", "product"},
  };
  // The accessor name labels a mismatch; values.at throws if the print left one out.
  for (const auto& [name, value] : expected) EXPECT_EQ(run.values.at(name), value) << name;
  // The streamed front() is only evaluated when the expectation fails, that is when logLines is
  // non-empty.
  EXPECT_TRUE(run.logLines.empty()) << run.logLines.front();
}

// debug_server_port: 1 reads as 5959, while 2 and 65535 are taken as given; 65536, 0 and -1 all
// read 0, and 0x1000 is taken as hex, 4096. A negative block limit gives false,0,-5, while 0 and
// 12 give true with the limit repeated. The card path loses surrounding blanks and tabs but keeps
// inner spaces. Store observe entries are hex even without 0x, e.g. 8001A0F0 is 2147590384, and
// one bad entry (G is no hex digit) makes the whole list none.
TEST(GeneralKnobs, MapKnobValuesToWhatTheirReadersUse) {
  // The render path is matched without regard to case; unknown non-empty text falls to device with
  // one warning, while empty text keeps record. "yes" turns fullscreen on. Two selector words
  // count as 2 selectors, and CORVANE_OVERRIDE_DIFF_EVERY=0 is kept as 0. A bad selector or a
  // negative count zeroes all three counts and puts the reason in the status field. An empty
  // report path keeps the counts but empties the path.
  expectCases({
      {{{"CORVANE_DEBUG_SERVER", "1"}}, "debug_server_port", "5959"},
      {{{"CORVANE_DEBUG_SERVER", "2"}}, "debug_server_port", "2"},
      {{{"CORVANE_DEBUG_SERVER", "65535"}}, "debug_server_port", "65535"},
      {{{"CORVANE_DEBUG_SERVER", "65536"}}, "debug_server_port", "0"},
      {{{"CORVANE_DEBUG_SERVER", "0"}}, "debug_server_port", "0"},
      {{{"CORVANE_DEBUG_SERVER", "-1"}}, "debug_server_port", "0"},
      {{{"CORVANE_DEBUG_SERVER", "0x1000"}}, "debug_server_port", "4096"},
      {{{"CORVANE_MREC_FALLBACK_BLOCK_LIMIT", "-5"}}, "mrec_fallback_policy", "false,0,-5"},
      {{{"CORVANE_MREC_FALLBACK_BLOCK_LIMIT", "0"}}, "mrec_fallback_policy", "true,0,0"},
      {{{"CORVANE_MREC_FALLBACK_BLOCK_LIMIT", "12"}}, "mrec_fallback_policy", "true,12,12"},
      {{{"CORVANE_CARD", "  /cards/my card.mcr \t"}}, "card_path", "[/cards/my card.mcr]"},
      {{{"CORVANE_STORE_OBSERVE", "8001A0F0, 0x80020000"}}, "store_observe_pcs", "2147590384,2147614720"},
      {{{"CORVANE_STORE_OBSERVE", "8001A0F0,8001A0G0"}}, "store_observe_pcs", "none"},
      {{{"CORVANE_RENDER_PATH", "DEVICE"}}, "render_path", "device"},
      {{{"CORVANE_RENDER_PATH", "Record"}}, "render_path_device", "record"},
      {{{"CORVANE_RENDER_PATH", "vulkan"}},
       "render_path_device",
       "device",
       "[cfg:warn] CORVANE_RENDER_PATH='vulkan' matched no render path, using 'device'. Valid: record | device."},
      {{{"CORVANE_RENDER_PATH", ""}}, "render_path", "record", "CORVANE_RENDER_PATH='' matched no render path"},
      {{{"CORVANE_FULLSCREEN", "yes"}}, "fullscreen", "true"},
      {{{"CORVANE_OVERRIDE_DIFF", "0x80012345 mathSin"}, {"CORVANE_OVERRIDE_DIFF_EVERY", "0"}},
       "override_differential_config",
       "2 selectors,16,0,8192,scratch/override_differential.json,ok"},
      {{{"CORVANE_OVERRIDE_DIFF", "0x8001234Z"}},
       "override_differential_config",
       "0 selectors,0,0,0,scratch/override_differential.json,"
       "selector '0x8001234Z' starts with 0x but is not a 32-bit hex address"},
      {{{"CORVANE_OVERRIDE_DIFF_FIRST", "-1"}},
       "override_differential_config",
       "0 selectors,0,0,0,scratch/override_differential.json,"
       "sampling counts must be non-negative 32-bit values; got first=-1 every=64 dead-stack=8192"},
      {{{"CORVANE_OVERRIDE_DIFF_REPORT", ""}}, "override_differential_config",
       "0 selectors,16,64,8192,,the report path is empty"},
  });
}

// A value that does not parse is refused with one cvar warning, and the accessor keeps the layer
// beneath, here the defaults 3, 48 and false. Empty text is refused for CORVANE_WATCHDOG_BOOT, but
// an empty CORVANE_NOAUDIO needs no logged line and reads false. Blanks around a number are
// dropped before parsing: ' 0x10 ' gives 16.
TEST(GeneralKnobs, RefuseValuesThatDoNotParseAndKeepTheLowerLayers) {
  expectCases({
      {{{"CORVANE_WATCHDOG", "five"}},
       "watchdog_seconds",
       "3",
       "[cvar:warn] CORVANE_WATCHDOG: \"five\" is not a valid value for CORVANE_WATCHDOG; ignored"},
      {{{"CORVANE_SPIN_RUNS", "12 runs"}}, "spin_runs", "48", "\"12 runs\" is not a valid value for CORVANE_SPIN_RUNS"},
      {{{"CORVANE_NOAUDIO", "maybe"}}, "no_audio", "false", "\"maybe\" is not a valid value for CORVANE_NOAUDIO"},
      {{{"CORVANE_FULLSCREEN", "sure"}}, "fullscreen", "false", "\"sure\" is not a valid value for fullscreen"},
      {{{"CORVANE_WATCHDOG_BOOT", ""}}, "watchdog_boot_seconds", "-1", "\"\" is not a valid value"},
      {{{"CORVANE_NOAUDIO", ""}}, "no_audio", "false"},
      {{{"CORVANE_SPIN_TICKS", " 0x10 "}}, "spin_ticks", "16"},
  });
}

// Frame lists split on commas, blanks and tabs, read 0x as hex and a leading 0 as octal (010 is
// 8). One entry past 32 bits or one word empties the whole list with a single error.
// snapshot_schedule prints list|every|max: a negative every reads 0, an explicit max of 0 stays 0,
// and with only every=60 set the max reads 8.
TEST(DiagnosticKnobs, ParseCompoundValues) {
  // store_watch prints the raw text, a range or none, the max, then the CORVANE_CW_GPR and
  // CORVANE_CW_BT flags; CW_MAX 0 or -3 reads 0, and unset it reads 64. Guest pokes print
  // address=value/number: an absent number reads 1, 2 and 4 are kept, while 0, 3, 8 or the
  // four-field 80010000:ff:1:1 turn the whole list to none, yet guest_poke_text still returns the
  // raw text. forced_input reads buttons|hold|hold-at|stop-at, and a mask past FFFF is refused.
  expectCases({
      {{{"CORVANE_PRESENT_SHOT_AT", "30, 10,\t10 20"}}, "present_shot_frames", "30,10,10,20"},
      {{{"CORVANE_SHOT_AT", "010,0x10,10"}}, "gpu_shot_frames", "8,16,10"},
      {{{"CORVANE_PAD_SHOT_AT", "5,4294967296"}},
       "pad_shot_frames",
       "",
       "[cfg:error] CORVANE_PAD_SHOT_AT='5,4294967296' is not a list of frame numbers; nothing is scheduled"},
      {{{"CORVANE_PAD_DUMP_AT", "5,six"}}, "pad_dump_frames", "", "CORVANE_PAD_DUMP_AT='5,six' is not a list"},
      {{{"CORVANE_SNAP_AT", "1,2"}, {"CORVANE_SNAP_EVERY", "-4"}, {"CORVANE_SNAP_MAX", "0"}},
       "snapshot_schedule",
       "1,2|0|0"},
      {{{"CORVANE_SNAP_EVERY", "60"}}, "snapshot_schedule", "|60|8"},
      {{{"CORVANE_CW", "0x80010000,8001FFFF"}, {"CORVANE_CW_MAX", "0"}, {"CORVANE_CW_BT", "1"}},
       "store_watch",
       "0x80010000,8001FFFF|80010000-8001ffff|0|false|true"},
      {{{"CORVANE_CW", "80010000"}, {"CORVANE_CW_MAX", "-3"}}, "store_watch", "80010000|none|0|false|false"},
      {{{"CORVANE_CW", "80010000, 80010010"}, {"CORVANE_CW_GPR", "on"}}, "store_watch",
       "80010000, 80010010|none|64|true|false"},
      {{{"CORVANE_GUEST_POKE", "80010000:ff,0x80010004:1234:2,80010008::7:4"}},
       "guest_poke",
       "80010000=ff/1;80010004=1234/2;80010008=7/4;"},
      {{{"CORVANE_GUEST_POKE", ""}}, "guest_poke", ""},
      {{{"CORVANE_GUEST_POKE", "80010000:ff:1:1"}}, "guest_poke", "none"},
      {{{"CORVANE_GUEST_POKE", "80010000:ff,80010004:1:3"}}, "guest_poke", "none"},
      {{{"CORVANE_GUEST_POKE", "80010000:ff:0"}}, "guest_poke", "none"},
      {{{"CORVANE_GUEST_POKE", "80010000:ff:8"}}, "guest_poke", "none"},
      {{{"CORVANE_GUEST_POKE", "80010000:ff:8"}}, "guest_poke_text", "80010000:ff:8"},
      {{{"CORVANE_FORCE_BUTTONS", "FFFF"}, {"CORVANE_FORCE_STOP_AT", "-1"}}, "forced_input", "0xffff|none|0|-1"},
      {{{"CORVANE_FORCE_HOLD", "0x4000"}, {"CORVANE_FORCE_HOLD_AT", "120"}, {"CORVANE_FORCE_STOP_AT", "600"}},
       "forced_input",
       "none|0x4000|120|600"},
      {{{"CORVANE_FORCE_BUTTONS", "10000"}},
       "forced_input",
       "none|none|0|-1",
       "[cfg:error] CORVANE_FORCE_BUTTONS='10000' is not a hex pad mask; ignored"},
      {{{"CORVANE_SPUBT", "1AA"}}, "spu_write_backtrace", "0x1aa"},
      {{{"CORVANE_SPUBT", "reverb"}},
       "spu_write_backtrace",
       "none",
       "[config:error] CORVANE_SPUBT=reverb is not a hex SPU register offset; ignored"},
      {{{"CORVANE_SCENEDUMP", "240"}}, "gpu_scene_dump_frame", "240"},
      {{{"CORVANE_FMV_MAXFRAMES", "12"}}, "movie_max_frames", "12"},
      {{{"CORVANE_PRESENT_SINK", "640x480"}}, "present_sink", "640x480"},
  });
}

// A set: override is seen by the very next get:, and clear: goes back to the environment value.
// Each command adds one output line: set= and clear= report success, and get prints
// accessor=value.
TEST(DiagnosticKnobs, SeeRuntimeOverridesAtTheNextCall) {
  const config_test::ProbeRun run =
      runProbe({{"CORVANE_GPU_DUMP", "dumps"}},
               {"get:gpu_dump_dir", "set:CORVANE_GPU_DUMP=other", "get:gpu_dump_dir", "set:CORVANE_SHOT_AT=3 4",
                "get:gpu_shot_frames", "clear:CORVANE_GPU_DUMP", "get:gpu_dump_dir"});
  ASSERT_EQ(run.exitCode, 0);
  // The second gpu_dump_dir must already read other, so a value cached from the first read would
  // fail here.
  const std::vector<std::string> expected = {"gpu_dump_dir=dumps",   "set=true",  "gpu_dump_dir=other", "set=true",
                                             "gpu_shot_frames=3,4", "clear=true", "gpu_dump_dir=dumps"};
  EXPECT_EQ(run.outLines, expected);
}

}  // namespace
