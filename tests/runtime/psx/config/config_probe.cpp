// A child program for the configuration tests: the knobs read the
// environment at static initialisation, so each test hands it the
// environment and a list of steps, and reads what it prints.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "quorin/cvar.h"
#include "quorin/log.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/config/card_knobs.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/cpu_knobs.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/config/device_knobs.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/config/enhancement_gate.h"
#include "runtime/psx/config/env_audit.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/config/pad_knobs.h"
#include "runtime/psx/config/probe_knobs.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/config/settings.h"
#include "runtime/psx/config/watchdog_knobs.h"
#include "runtime/psx/cpu/fallback_policy.h"
#include "runtime/psx/cpu/override_differential_config.h"

namespace {

using namespace psx::config;

// The fixed words "true" and "false" are what the tests compare against.
std::string yes(bool value) { return value ? "true" : "false"; }

// Comma-joined with no trailing comma: {1, 2, 3} gives "1,2,3", and an empty vector gives "".
std::string list(const std::vector<std::uint32_t>& values) {
  std::string text;
  for (std::uint32_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
  return text;
}

// T must be given explicitly at each call, because a lambda does not convert to std::function
// during template argument deduction. An empty optional prints "none".
template <typename T>
std::string maybe(const std::optional<T>& value, const std::function<std::string(const T&)>& show) {
  return value ? show(*value) : "none";
}

// The '#' flag adds the 0x prefix, so 31 prints "0x1f".
std::string hex16(const std::optional<std::uint16_t>& mask) {
  return maybe<std::uint16_t>(mask, [](std::uint16_t m) { return fmt::format("{:#x}", m); });
}

// Any path other than kDevice is shown as "record".
std::string renderPathName(psx::present::RenderPath path) {
  return path == psx::present::RenderPath::kDevice ? "device" : "record";
}

// A function-local static, so the table is built on the first call only; its order is the output
// order of the "print" step. Entries given by bare name are accessor functions that take no
// argument and return something that converts to std::string.
const std::vector<std::pair<std::string_view, std::function<std::string()>>>& accessors() {
  static const std::vector<std::pair<std::string_view, std::function<std::string()>>> table = {
      {"no_audio", [] { return yes(no_audio()); }},
      {"debug_server_port", [] { return std::to_string(debug_server_port()); }},
      {"store_observe_pcs",
       [] { return maybe<std::vector<std::uint32_t>>(store_observe_pcs(), list); }},
      {"ramdump_path", ramdump_path},
      {"load_state_path", load_state_path},
      {"bug_report_dir", bug_report_dir},
      {"pad_record_path", pad_record_path},
      {"pad_replay_path", pad_replay_path},
      {"pad_resume_path", pad_resume_path},
      {"watchdog_seconds", [] { return std::to_string(watchdog_seconds()); }},
      {"spin_ticks", [] { return std::to_string(spin_ticks()); }},
      {"spin_runs", [] { return std::to_string(spin_runs()); }},
      {"watchdog_boot_seconds", [] { return std::to_string(watchdog_boot_seconds()); }},
      {"native_frames", [] { return std::to_string(native_frames()); }},
      {"asset_dir", asset_dir},
      {"show_window", [] { return yes(show_window()); }},
      {"render_path", [] { return renderPathName(render_path(psx::present::RenderPath::kRecord)); }},
      {"render_path_device", [] { return renderPathName(render_path(psx::present::RenderPath::kDevice)); }},
      {"mrec_fallback_policy",
       [] {
         // Printed as "valid,maxFallbackBlocks,raw", for example "true,4,4" for a valid policy.
         const psx::cpu::FallbackPolicy policy = mrec_fallback_policy();
         return fmt::format("{},{},{}", yes(policy.valid), policy.maxFallbackBlocks, policy.raw);
       }},
      {"override_differential_config",
       [] {
         // Shows only the selector count, not the selectors themselves, and "ok" when there is no
         // error.
         const psx::cpu::OverrideDifferentialConfig config = override_differential_config();
         return fmt::format("{} selectors,{},{},{},{},{}", config.selectors.size(), config.first, config.every,
                            config.deadStackBytes, config.reportPath, config.error.value_or("ok"));
       }},
      {"function_reach_report_path", function_reach_report_path},
      {"owners_dir", owners_dir},
      {"card_path", [] { return "[" + card_path() + "]"; }},
      {"bug_report_clip", [] { return yes(bug_report_clip()); }},
      {"fullscreen", [] { return yes(fullscreen()); }},
      {"picker_titles", picker_titles},
      {"store_watch",
       [] {
         // Five fields joined by '|'. The range is printed as "low-high" in hex, or "none" when
         // absent.
         const StoreWatch watch = store_watch();
         return fmt::format("{}|{}|{}|{}|{}", watch.text,
                            maybe<NumberPair>(watch.range,
                                              [](const NumberPair& p) { return fmt::format("{:x}-{:x}", p.first, p.second); }),
                            watch.limit, yes(watch.registers), yes(watch.backtrace));
       }},
      {"snapshot_schedule",
       [] {
         // The frame list is comma-joined, then the interval, then the maximum count.
         const SnapshotSchedule schedule = snapshot_schedule();
         return fmt::format("{}|{}|{}", list(schedule.frames), schedule.interval, schedule.maxCount);
       }},
      {"present_dump_first_fence", [] { return std::to_string(present_dump_first_fence()); }},
      {"present_shot_frames", [] { return list(present_shot_frames()); }},
      {"gpu_dump_dir", gpu_dump_dir},
      {"gpu_shot_frames", [] { return list(gpu_shot_frames()); }},
      {"gpu_scene_dump_frame", [] { return std::to_string(gpu_scene_dump_frame()); }},
      {"gpu_validation", [] { return yes(gpu_validation()); }},
      {"present_sink", present_sink},
      {"movie_fps", movie_fps},
      {"movie_max_frames", [] { return std::to_string(movie_max_frames()); }},
      {"movie_dc_only", [] { return yes(movie_dc_only()); }},
      {"movie_dump_codes", [] { return yes(movie_dump_codes()); }},
      {"wav_capture_path", wav_capture_path},
      {"spu_write_backtrace",
       [] { return maybe<std::uint32_t>(spu_write_backtrace(), [](std::uint32_t v) { return fmt::format("{:#x}", v); }); }},
      {"guest_poke",
       [] {
         // Each poke prints as "address=value/size;" with address and value in hex. Every poke,
         // including the last, ends with ';'.
         return maybe<std::vector<GuestPoke>>(guest_poke(), [](const std::vector<GuestPoke>& pokes) {
           std::string text;
           for (const GuestPoke& p : pokes) text += fmt::format("{:x}={:x}/{};", p.address, p.value, p.size);
           return text;
         });
       }},
      {"guest_poke_text", guest_poke_text},
      {"forced_input",
       [] {
         // Both masks print in hex with 0x, or "none"; the hold start and stop frame print in
         // decimal.
         const ForcedInput input = forced_input();
         return fmt::format("{}|{}|{}|{}", hex16(input.buttons), hex16(input.hold), input.holdStart, input.stopFrame);
       }},
      {"pad_shot_frames", [] { return list(pad_shot_frames()); }},
      {"pad_dump_frames", [] { return list(pad_dump_frames()); }},
      {"no_host_pads", [] { return yes(no_host_pads()); }},
      {"memory_census", [] { return yes(memory_census()); }},
      {"memory_census_path", memory_census_path},
      {"diagnostic_run_mode", [] { return std::string(diagnostic_run_mode_name(diagnostic_run_mode())); }},
  };
  return table;
}

// A linear search by exact name. An unknown name returns false, which main reports as an unknown
// step with exit code 2.
bool printAccessor(std::string_view name) {
  for (const auto& [known, read] : accessors()) {
    if (known == name) {
      std::printf("%s=%s\n", std::string(name).c_str(), read().c_str());
      return true;
    }
  }
  return false;
}

// "name:rest" -> rest when the step is that name.
std::optional<std::string_view> argumentOf(std::string_view step, std::string_view name) {
  // Requires the exact name followed by ':'. "enh" therefore does not capture "enh_int:3", and the
  // order of the branches in runStep does not matter for such prefixes. "gate:" with nothing after
  // it yields an empty argument, not a refusal.
  if (step.size() <= name.size() || step.substr(0, name.size()) != name || step[name.size()] != ':') {
    return std::nullopt;
  }
  return step.substr(name.size() + 1);
}

// Returns false for an unknown step or a malformed argument. Every accepted step returns true,
// even when the call it makes reports failure in its printed line.
bool runStep(std::string_view step) {
  if (step == "print") {
    // Prints every accessor in table order.
    for (const auto& [name, read] : accessors()) std::printf("%s=%s\n", std::string(name).c_str(), read().c_str());
  } else if (auto name = argumentOf(step, "get")) {
    return printAccessor(*name);
  } else if (step == "load") {
    load_settings();
  } else if (step == "save") {
    std::printf("save=%s\n", yes(save_settings()).c_str());
  } else if (auto on = argumentOf(step, "fullscreen")) {
    std::printf("setFullscreen=%s\n", yes(setFullscreen(*on == "1")).c_str());
  } else if (auto assignment = argumentOf(step, "set")) {
    // Splits at the first '=' so the value may contain '='. A step without '=' is malformed.
    const std::size_t equals = assignment->find('=');
    if (equals == std::string_view::npos) return false;
    const bool applied = set_runtime(assignment->substr(0, equals), assignment->substr(equals + 1));
    std::printf("set=%s\n", yes(applied).c_str());
  } else if (auto knob = argumentOf(step, "clear")) {
    std::printf("clear=%s\n", yes(clear_runtime(*knob)).c_str());
  } else if (auto channels = argumentOf(step, "channels")) {
    note_runtime_debug_channels(*channels);
  } else if (auto keys = argumentOf(step, "launch")) {
    // Up to three keys separated by '|'; "(null)" passes a null key.
    std::vector<std::string> parts;
    // Splits on '|': "A|B" gives {"A", "B"}. The resize to three then pads with empty strings,
    // which are passed as "" rather than null, or drops any fourth key.
    std::size_t at = 0;
    while (true) {
      const std::size_t bar = keys->find('|', at);
      parts.emplace_back(keys->substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
      if (bar == std::string_view::npos) break;
      at = bar + 1;
    }
    parts.resize(3);
    // The pointers point into the strings in `parts`. They stay valid through the launch_setting
    // call because `parts` is not changed after this point.
    auto key = [&](int i) { return parts[i] == "(null)" ? nullptr : parts[i].c_str(); };
    std::printf("launch=[%s]\n", launch_setting({key(0), key(1), key(2)}).c_str());
  } else if (step == "config") {
    // Prints the share directory and applies packaged defaults only when the environment yields a
    // package.
    const Config config = Config::fromEnvironment();
    std::printf("describe=%s\n", config.describe().c_str());
    if (config.package) {
      std::printf("share=%s\n", config.package->shareDir.c_str());
      applyPackagedDefaults(config.package->shareDir);
    }
  } else if (step == "report") {
    report();
  } else if (step == "report_once") {
    report_once();
  } else if (step == "exit_audit") {
    report_exit_audit();
  } else if (auto text = argumentOf(step, "info")) {
    quorin::info("probe", "{}", *text);
  } else if (step == "lines") {
    for (const std::string& line : cvar_report_lines(KnobLines::kAll)) std::printf("line=%s\n", line.c_str());
  } else if (auto gate = argumentOf(step, "gate")) {
    // Splits at the last ':' so "gate:fps60:1" gives name "fps60" and wanted "1". "gate::1" gives
    // an empty name. Any wanted text other than "1" means false.
    const std::size_t colon = gate->rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string name(gate->substr(0, colon));
    const bool wanted = gate->substr(colon + 1) == "1";
    // "(null)" passes a null name, which is different from the empty name "gate::1" gives.
    std::printf("gate=%s\n", yes(enh_gate(name == "(null)" ? nullptr : name.c_str(), wanted)).c_str());
  } else if (auto named = argumentOf(step, "enh_named")) {
    const std::string name(*named);
    std::printf("enh_named=%s\n", yes(enh_named(name == "(null)" ? nullptr : name.c_str())).c_str());
  } else if (auto value = argumentOf(step, "enh_int")) {
    // A knob created on the spot, with the step's number as its value; std::atol gives 0 for text
    // that is not a number.
    const quorin::cvar::Var<long> knob{"PROBE_TERRAIN_DENSITY", std::atol(std::string(*value).c_str())};
    std::printf("enh_int=%ld\n", enh_int(knob));
  } else if (auto value = argumentOf(step, "enh")) {
    const quorin::cvar::Var<bool> knob{"PROBE_RIGHT_STICK", *value == "1"};
    std::printf("enh=%s\n", yes(enh(knob)).c_str());
  } else if (auto times = argumentOf(step, "repeat_named")) {
    // "count:name": asks the gate many times, as a per-frame reader does.
    const std::size_t colon = times->find(':');
    // For "1000:fps60", the gate is asked 1000 times. The printed number is how many of those asks
    // returned true.
    const int count = std::atoi(std::string(times->substr(0, colon)).c_str());
    const std::string name(times->substr(colon + 1));
    int on = 0;
    for (int i = 0; i < count; ++i) on += enh_named(name.c_str()) ? 1 : 0;
    std::printf("repeat_named=%d\n", on);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Steps run in argument order. The first unknown step ends the run with code 2 and the steps after
// it are not run.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!runStep(argv[i])) {
      std::fprintf(stderr, "config_probe: unknown step '%s'\n", argv[i]);
      return 2;
    }
    // Flushed after each step so lines already printed are not lost in the buffer if a later step
    // ends the process abnormally.
    std::fflush(stdout);
  }
  return 0;
}
