/*
 * Defines the configuration registry's general knobs and reads them back for the rest of the
 * runtime. Each knob is a cvar named by its variable, with a default and a flag saying whether it
 * is run-only or saved. The audit's knob table gives a run-only knob no settings-file name, so
 * only saved knobs appear there. One Registration lists every knob defined here, and the public
 * accessors below all read through `get()`. Most accessors return the value as it is. The debug
 * port, card path, render path, fallback policy and override-differential config turn the raw
 * value into what their callers use.
 */
#include "runtime/psx/config/general_knobs.h"

#include <strings.h>

#include <limits>

#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/config/card_knobs.h"
#include "runtime/psx/config/cpu_knobs.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/config/pad_knobs.h"
#include "runtime/psx/config/registration.h"
#include "runtime/psx/config/watchdog_knobs.h"
#include "runtime/psx/cpu/fallback_policy.h"
#include "runtime/psx/cpu/override_differential_config.h"

namespace psx::config {
namespace detail {

Flag g_noAudio{"CORVANE_NOAUDIO", false, kRunOnly};
Number g_debugServer{"CORVANE_DEBUG_SERVER", 0, kRunOnly};
Text g_storeObserve{"CORVANE_STORE_OBSERVE", "", kRunOnly};
Text g_ramdump{"CORVANE_RAMDUMP", "", kRunOnly};
Text g_loadState{"CORVANE_LOAD_STATE", "", kRunOnly};
Text g_bugReportDir{"CORVANE_BUG_REPORT_DIR", "", kRunOnly};
Text g_padRecord{"CORVANE_PAD_RECORD", "", kRunOnly};
Text g_padReplay{"CORVANE_PAD_REPLAY", "", kRunOnly};
Text g_padResume{"CORVANE_PAD_RESUME", "", kRunOnly};
Number g_watchdog{"CORVANE_WATCHDOG", 3, kRunOnly};
Number g_spinTicks{"CORVANE_SPIN_TICKS", 8000000, kRunOnly};
Number g_spinRuns{"CORVANE_SPIN_RUNS", 48, kRunOnly};
Number g_watchdogBoot{"CORVANE_WATCHDOG_BOOT", -1, kRunOnly};
Number g_nativeFrames{"CORVANE_NATIVE_FRAMES", 0, kRunOnly};
Text g_assetDir{"CORVANE_ASSET_DIR", "", kRunOnly};
Flag g_showWindow{"CORVANE_SHOW_WINDOW", false, kRunOnly};
Text g_settings{"CORVANE_SETTINGS", "", kRunOnly};
Text g_renderPath{"CORVANE_RENDER_PATH", "record", kSaved};
Number g_mrecFallbackBlockLimit{"CORVANE_MREC_FALLBACK_BLOCK_LIMIT", 1, kRunOnly};
Text g_overrideDiff{"CORVANE_OVERRIDE_DIFF", "", kRunOnly};
Number g_overrideDiffFirst{"CORVANE_OVERRIDE_DIFF_FIRST", 16, kRunOnly};
Number g_overrideDiffEvery{"CORVANE_OVERRIDE_DIFF_EVERY", 64, kRunOnly};
Number g_overrideDiffDeadStack{"CORVANE_OVERRIDE_DIFF_DEAD_STACK", 8192, kRunOnly};
Text g_overrideDiffReport{"CORVANE_OVERRIDE_DIFF_REPORT", std::string(psx::cpu::kDefaultDifferentialReportPath),
                          kRunOnly};
Text g_reachReport{"CORVANE_REACH_REPORT", "", kRunOnly};
Text g_ownersDir{"CORVANE_OWNERS_DIR", "scratch/owners", kRunOnly};
Text g_card{"CORVANE_CARD", "", kRunOnly};
Flag g_bugReportClip{"CORVANE_BUG_REPORT_CLIP", true, kSaved};
// The settings file knows this knob as "fullscreen" and the environment as CORVANE_FULLSCREEN,
// since it sets an `env_name` apart from its name and is not run-only.
Flag g_fullscreen{"fullscreen", false, {.run_only = false, .env_name = "CORVANE_FULLSCREEN"}};
Text g_pickerTitles{"CORVANE_PICKER_TITLES", "", kRunOnly};
Flag g_nopace{"CORVANE_NOPACE", false, kRunOnly};
Flag g_repl{"CORVANE_REPL", false, kRunOnly};
// Declared for the knob report and the audit; the log module reads these
// two variables itself.
Text g_debugChannels{"CORVANE_DEBUG", "", kRunOnly};
Text g_logFile{"CORVANE_LOG_FILE", "", kRunOnly};

namespace {

// The list holds all 34 knobs defined above, each once, in the order they are declared.
const Registration g_registration{
    g_noAudio,         g_debugServer,       g_storeObserve,     g_ramdump,
    g_loadState,       g_bugReportDir,      g_padRecord,        g_padReplay,
    g_padResume,       g_watchdog,          g_spinTicks,        g_spinRuns,
    g_watchdogBoot,    g_nativeFrames,      g_assetDir,         g_showWindow,
    g_settings,        g_renderPath,        g_mrecFallbackBlockLimit, g_overrideDiff,
    g_overrideDiffFirst, g_overrideDiffEvery, g_overrideDiffDeadStack, g_overrideDiffReport,
    g_reachReport,     g_ownersDir,         g_card,             g_bugReportClip,
    g_fullscreen,      g_pickerTitles,      g_nopace,           g_repl,
    g_debugChannels,   g_logFile,
};

}  // namespace
}  // namespace detail

using namespace detail;

bool no_audio() { return g_noAudio.get(); }
bool show_window() { return g_showWindow.get(); }
std::int64_t native_frames() { return g_nativeFrames.get(); }
std::string asset_dir() { return g_assetDir.get(); }
std::string picker_titles() { return g_pickerTitles.get(); }

// The value 1 asks for the default port, 2 through 65535 is taken as the port itself, and anything
// else gives 0. For example, 0 gives 0, 1 gives 5959, 8080 gives 8080, and both -1 and 70000 give
// 0, since a `uint16_t` cannot hold them.
std::uint16_t debug_server_port() {
  constexpr std::uint16_t kDefaultPort = 5959;
  const long value = g_debugServer.get();
  if (value == 1) return kDefaultPort;
  if (value >= 2 && value <= std::numeric_limits<std::uint16_t>::max()) return static_cast<std::uint16_t>(value);
  return 0;
}

std::optional<std::vector<std::uint32_t>> store_observe_pcs() { return parseUnsignedList(g_storeObserve.get(), 16); }
std::string ramdump_path() { return g_ramdump.get(); }
std::string load_state_path() { return g_loadState.get(); }
std::string bug_report_dir() { return g_bugReportDir.get(); }
std::string function_reach_report_path() { return g_reachReport.get(); }
std::string owners_dir() { return g_ownersDir.get(); }

std::string pad_record_path() { return g_padRecord.get(); }
std::string pad_replay_path() { return g_padReplay.get(); }
std::string pad_resume_path() { return g_padResume.get(); }

std::int64_t watchdog_seconds() { return g_watchdog.get(); }
std::int64_t watchdog_boot_seconds() { return g_watchdogBoot.get(); }
std::int64_t spin_ticks() { return g_spinTicks.get(); }
std::int64_t spin_runs() { return g_spinRuns.get(); }

// Blanks around the value are dropped, so " card.mcd " names card.mcd.
std::string card_path() { return std::string(quorin::text::trim(g_card.get())); }

// The match ignores case, so "Device" or "RECORD" is accepted. Any other text, including a value
// set empty over the "record" default, warns on every call and returns `fallback`.
psx::present::RenderPath render_path(psx::present::RenderPath fallback) {
  const std::string& text = g_renderPath.get();
  if (strcasecmp(text.c_str(), "record") == 0) return psx::present::RenderPath::kRecord;
  if (strcasecmp(text.c_str(), "device") == 0) return psx::present::RenderPath::kDevice;
  // An enum value other than the two named ones is printed as "?" in the warning.
  const char* fallbackName = fallback == psx::present::RenderPath::kRecord   ? "record"
                             : fallback == psx::present::RenderPath::kDevice ? "device"
                                                                             : "?";
  quorin::warn("cfg", "CORVANE_RENDER_PATH='{}' matched no render path, using '{}'. Valid: record | device.", text,
               fallbackName);
  return fallback;
}

bool bug_report_clip() { return g_bugReportClip.get(); }
bool fullscreen() { return g_fullscreen.get(); }

// A negative limit marks the policy invalid and clamps the block count to 0, while `raw` keeps
// what was given. For example, -3 gives valid=false, maxFallbackBlocks=0 and raw=-3, and 5 gives
// valid=true, maxFallbackBlocks=5 and raw=5.
psx::cpu::FallbackPolicy mrec_fallback_policy() {
  const long value = g_mrecFallbackBlockLimit.get();
  return {.valid = value >= 0, .maxFallbackBlocks = value < 0 ? 0 : static_cast<std::uint64_t>(value), .raw = value};
}

// The five CORVANE_OVERRIDE_DIFF* knobs are combined in one call, so their values are read
// together.
psx::cpu::OverrideDifferentialConfig override_differential_config() {
  return psx::cpu::overrideDifferentialConfigFrom(g_overrideDiff.get(), g_overrideDiffFirst.get(),
                                                  g_overrideDiffEvery.get(), g_overrideDiffDeadStack.get(),
                                                  g_overrideDiffReport.get());
}

}  // namespace psx::config
