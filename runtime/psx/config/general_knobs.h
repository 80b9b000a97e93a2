/*
 * Declares the knob objects that general_knobs.cpp defines, as cvars of three value kinds: Flag,
 * Number and Text. Only the registry's own files include this header. Other code reaches the
 * values through the accessor functions, which may also parse or clamp them.
 */
#pragma once
#include <string>

#include "quorin/cvar.h"

// The registry's own knobs, for the registry's files only: other areas read
// them through the accessor headers.
namespace psx::config::detail {

using Flag = quorin::cvar::Var<bool>;
using Number = quorin::cvar::Var<long>;
using Text = quorin::cvar::Var<std::string>;

// Each of these matches one definition in general_knobs.cpp, which holds its variable name,
// default and run-only choice.
extern Flag g_noAudio;
extern Number g_debugServer;
extern Text g_storeObserve;
extern Text g_ramdump;
extern Text g_loadState;
extern Text g_bugReportDir;
extern Text g_padRecord;
extern Text g_padReplay;
extern Text g_padResume;
extern Number g_watchdog;
extern Number g_spinTicks;
extern Number g_spinRuns;
extern Number g_watchdogBoot;
extern Number g_nativeFrames;
extern Text g_assetDir;
extern Flag g_showWindow;
extern Text g_settings;
extern Text g_renderPath;
extern Number g_mrecFallbackBlockLimit;
extern Text g_overrideDiff;
extern Number g_overrideDiffFirst;
extern Number g_overrideDiffEvery;
extern Number g_overrideDiffDeadStack;
extern Text g_overrideDiffReport;
extern Text g_reachReport;
extern Text g_ownersDir;
extern Text g_card;
extern Flag g_bugReportClip;
extern Flag g_fullscreen;
extern Text g_pickerTitles;
extern Flag g_nopace;
extern Flag g_repl;
extern Text g_debugChannels;
extern Text g_logFile;

}  // namespace psx::config::detail
