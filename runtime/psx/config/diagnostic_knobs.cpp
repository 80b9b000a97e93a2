/*
 * Declares the run-only diagnostic knobs and the accessors that read them on each call. These
 * cover store watching, snapshots and shots, GPU and scene dumps, the render device, the movie
 * player, SPU backtraces, guest pokes, forced pad input and the memory census. Text knobs that
 * hold lists or masks are parsed again at every call. A frame list that fails to parse logs an
 * error and schedules nothing, and a bad pad mask or SPU offset logs an error and is ignored. One
 * bad item in the poke list makes the whole result nothing. Every knob declared here is listed in
 * one Registration.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "quorin/cvar.h"
#include "quorin/log.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/config/device_knobs.h"
#include "runtime/psx/config/env_audit.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/config/probe_knobs.h"
#include "runtime/psx/config/registration.h"

namespace psx::config {
namespace {

using Flag = quorin::cvar::Var<bool>;
using Number = quorin::cvar::Var<long>;
using Text = quorin::cvar::Var<std::string>;

Text g_cw{"CORVANE_CW", "", kRunOnly};
// Read through positive32, so 0 or a negative value gives a limit of 0.
Number g_cwMax{"CORVANE_CW_MAX", 64, kRunOnly};
Flag g_cwGpr{"CORVANE_CW_GPR", false, kRunOnly};
Flag g_cwBt{"CORVANE_CW_BT", false, kRunOnly};
Text g_snapAt{"CORVANE_SNAP_AT", "", kRunOnly};
Number g_snapEvery{"CORVANE_SNAP_EVERY", 0, kRunOnly};
Number g_snapMax{"CORVANE_SNAP_MAX", 8, kRunOnly};
Number g_fps60DumpFrom{"CORVANE_FPS60_DUMP_FROM", 0, kRunOnly};
Text g_presentShotAt{"CORVANE_PRESENT_SHOT_AT", "", kRunOnly};
Text g_gpuDump{"CORVANE_GPU_DUMP", "", kRunOnly};
Text g_shotAt{"CORVANE_SHOT_AT", "", kRunOnly};
// The default -1 means no scene dump; the value is passed on unchanged.
Number g_sceneDump{"CORVANE_SCENEDUMP", -1, kRunOnly};
Flag g_gpuDebug{"CORVANE_GPU_DEBUG", false, kRunOnly};
Text g_presentSink{"CORVANE_PRESENT_SINK", "", kRunOnly};
Text g_fmvFps{"CORVANE_FMV_FPS", "", kRunOnly};
Number g_fmvMaxFrames{"CORVANE_FMV_MAXFRAMES", 0, kRunOnly};
Flag g_fmvDcOnly{"CORVANE_FMV_DCONLY", false, kRunOnly};
Flag g_fmvDumpCodes{"CORVANE_FMV_DUMPCODES", false, kRunOnly};
Text g_wav{"CORVANE_WAV", "", kRunOnly};
Text g_spuBt{"CORVANE_SPUBT", "", kRunOnly};
Text g_guestPoke{"CORVANE_GUEST_POKE", "", kRunOnly};
Text g_forceButtons{"CORVANE_FORCE_BUTTONS", "", kRunOnly};
Text g_forceHold{"CORVANE_FORCE_HOLD", "", kRunOnly};
Number g_forceHoldAt{"CORVANE_FORCE_HOLD_AT", 0, kRunOnly};
// Passed on as it stands, so the default of -1 reaches ForcedInput.
Number g_forceStopAt{"CORVANE_FORCE_STOP_AT", -1, kRunOnly};
Text g_padShotAt{"CORVANE_PAD_SHOT_AT", "", kRunOnly};
Text g_padDumpAt{"CORVANE_PAD_DUMP_AT", "", kRunOnly};
Flag g_padNoPad{"CORVANE_PAD_NOPAD", false, kRunOnly};
Flag g_memCensus{"CORVANE_MEMCENSUS", false, kRunOnly};
Text g_memCensusOut{"CORVANE_MEMCENSUS_OUT", "", kRunOnly};

// Lists all thirty knobs declared above; a new knob must be added here too.
const Registration g_registration{
    g_cw,          g_cwMax,        g_cwGpr,        g_cwBt,          g_snapAt,       g_snapEvery,
    g_snapMax,     g_fps60DumpFrom, g_presentShotAt, g_gpuDump,     g_shotAt,       g_sceneDump,
    g_gpuDebug,    g_presentSink,  g_fmvFps,       g_fmvMaxFrames,  g_fmvDcOnly,    g_fmvDumpCodes,
    g_wav,         g_spuBt,        g_guestPoke,    g_forceButtons,  g_forceHold,    g_forceHoldAt,
    g_forceStopAt, g_padShotAt,    g_padDumpAt,    g_padNoPad,      g_memCensus,    g_memCensusOut,
};

// Declared for the movie player, which nothing starts (the games drive the
// MDEC themselves): setting one does nothing, and the knob report says so.
const std::array<const quorin::cvar::VarBase*, 3> kReadByNothing = {&g_fmvFps, &g_fmvMaxFrames, &g_fmvDumpCodes};

// Positive values only, capped at 32 bits.
std::uint32_t positive32(long value) {
  // Zero and negative values give 0; a long above 32 bits, such as 5000000000, is clamped to
  // 4294967295.
  if (value <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<long>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::vector<std::uint32_t> frameList(const Text& knob) {
  const std::string& text = knob.get();
  std::optional<std::vector<std::uint32_t>> frames = parseUnsignedList(text, 0);
  // The error is logged at every call that reads a bad list, not only once.
  if (!frames) {
    quorin::error("cfg", "{}='{}' is not a list of frame numbers; nothing is scheduled", knob.name(), text);
    return {};
  }
  return std::move(*frames);
}

std::optional<std::uint16_t> padMask(const Text& knob) {
  const std::string& text = knob.get();
  // An empty knob means no forced mask and logs nothing.
  if (text.empty()) return std::nullopt;
  const std::optional<std::uint32_t> mask = parseUnsigned(text, 16);
  // A mask that parses but is too wide, such as "1FFFF", is rejected like text that does not
  // parse.
  if (!mask || *mask > 0xFFFF) {
    quorin::error("cfg", "{}='{}' is not a hex pad mask; ignored", knob.name(), text);
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*mask);
}

// One item is address:value or address:value:size. Address and value are hexadecimal, and the size
// is decimal and must be 1, 2 or 4, with 1 when it is left out. For example, "80010000:FF:2"
// writes 0xFF as two bytes.
std::optional<GuestPoke> parsePoke(std::string_view item) {
  const std::vector<std::string_view> parts = splitList(item, ":");
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  const std::optional<std::uint32_t> address = parseUnsigned(parts[0], 16);
  const std::optional<std::uint32_t> value = parseUnsigned(parts[1], 16);
  if (!address || !value) return std::nullopt;
  GuestPoke poke{*address, *value, 1};
  if (parts.size() == 3) {
    const std::optional<std::uint32_t> size = parseUnsigned(parts[2], 10);
    if (!size || (*size != 1 && *size != 2 && *size != 4)) return std::nullopt;
    poke.size = *size;
  }
  return poke;
}

}  // namespace

// Names, by their environment names, the movie knobs from kReadByNothing that were set at any
// layer other than the default, for the knob report.
std::vector<std::string> unread_knobs_set() {
  std::vector<std::string> names;
  for (const quorin::cvar::VarBase* knob : kReadByNothing) {
    if (knob->layer() != quorin::cvar::Layer::kDefault) names.push_back(knob->env_name());
  }
  return names;
}

SnapshotSchedule snapshot_schedule() {
  return {frameList(g_snapAt), positive32(g_snapEvery.get()), positive32(g_snapMax.get())};
}
std::int64_t present_dump_first_fence() { return g_fps60DumpFrom.get(); }
std::vector<std::uint32_t> present_shot_frames() { return frameList(g_presentShotAt); }
std::string gpu_dump_dir() { return g_gpuDump.get(); }
std::vector<std::uint32_t> gpu_shot_frames() { return frameList(g_shotAt); }
std::int64_t gpu_scene_dump_frame() { return g_sceneDump.get(); }
std::string wav_capture_path() { return g_wav.get(); }
bool memory_census() { return g_memCensus.get(); }
std::string memory_census_path() { return g_memCensusOut.get(); }

bool gpu_validation() { return g_gpuDebug.get(); }
std::string present_sink() { return g_presentSink.get(); }
std::string movie_fps() { return g_fmvFps.get(); }
std::int64_t movie_max_frames() { return g_fmvMaxFrames.get(); }
bool movie_dc_only() { return g_fmvDcOnly.get(); }
bool movie_dump_codes() { return g_fmvDumpCodes.get(); }

std::optional<std::uint32_t> spu_write_backtrace() {
  const std::string& text = g_spuBt.get();
  if (text.empty()) return std::nullopt;
  const std::optional<std::uint32_t> offset = parseUnsigned(text, 16);
  // Unlike padMask, the failed parse is returned as it is, so the caller gets nothing after the
  // error.
  if (!offset) quorin::error("config", "CORVANE_SPUBT={} is not a hex SPU register offset; ignored", text);
  return offset;
}

StoreWatch store_watch() {
  StoreWatch watch;
  // The raw text is kept next to the parsed range.
  watch.text = g_cw.get();
  watch.range = parsePair(watch.text, {',', 16});
  watch.limit = positive32(g_cwMax.get());
  watch.registers = g_cwGpr.get();
  watch.backtrace = g_cwBt.get();
  return watch;
}

std::optional<std::vector<GuestPoke>> guest_poke() {
  std::vector<GuestPoke> pokes;
  for (std::string_view item : splitList(g_guestPoke.get(), ",")) {
    const std::optional<GuestPoke> poke = parsePoke(item);
    // A single bad item discards every poke, including the ones already parsed.
    if (!poke) return std::nullopt;
    pokes.push_back(*poke);
  }
  return pokes;
}

std::string guest_poke_text() { return g_guestPoke.get(); }

ForcedInput forced_input() {
  // Buttons and hold are separate masks; a missing or bad mask is nothing, and the hold frame is
  // clamped by positive32.
  return {padMask(g_forceButtons), padMask(g_forceHold), positive32(g_forceHoldAt.get()), g_forceStopAt.get()};
}

std::vector<std::uint32_t> pad_shot_frames() { return frameList(g_padShotAt); }
std::vector<std::uint32_t> pad_dump_frames() { return frameList(g_padDumpAt); }
bool no_host_pads() { return g_padNoPad.get(); }

}  // namespace psx::config
