#include "runtime/psx/config/env_audit.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ranges>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "quorin/cvar.h"
#include "quorin/environment.h"
#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/config/registration.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/config/settings.h"

namespace psx::config {
namespace {

constexpr std::string_view kChannel = "cfg";
constexpr std::string_view kPrefix = "CORVANE_";

quorin::cvar::Var<bool> g_fullReport{"CORVANE_FULL_KNOB_REPORT", false, kRunOnly};
const Registration g_registration{g_fullReport};

bool g_reported = false;
// The audit's lines as the start-up report gave them. Never destroyed: the
// exit audit reads them from an at-exit handler.
const std::vector<std::string>* g_startAudit = nullptr;

bool g_exitAudited = false;

void reportExitAuditAtExit() { report_exit_audit(); }

// A line that tells of something set that the run does not do: a warning,
// where the rest of the report is information.
bool askedInVain(std::string_view line) {
  return line.starts_with("UNKNOWN") || line.starts_with("UNREAD") || line.starts_with(".env line");
}

bool isSet(const quorin::cvar::VarBase& knob) {
  using quorin::cvar::Layer;
  return knob.has(Layer::kFile) || knob.has(Layer::kEnvironment) || knob.has(Layer::kSet);
}

std::string meant(std::string_view name, const std::vector<std::string>& candidates) {
  const std::optional<std::string_view> nearest = quorin::text::nearest_name(name, candidates, kPrefix);
  return nearest ? fmt::format("; did you mean {}?", *nearest) : std::string();
}

// The name among `names` that `key` spells in other letter case, if any.
template <typename Names>
std::optional<std::string> sameIgnoringCase(std::string_view key, const Names& names) {
  const std::string lower = quorin::text::ascii_lower(key);
  for (const std::string& name : names) {
    if (quorin::text::ascii_lower(name) == lower) return name;
  }
  return std::nullopt;
}

// Each knob's variable, with the name the settings file knows the knob by
// (empty for a knob the file never holds).
using KnobVariables = std::map<std::string, std::string>;

KnobVariables knobVariables() {
  KnobVariables variables;
  quorin::cvar::enumerate([&](quorin::cvar::VarBase& knob) {
    variables.emplace(knob.env_name(), knob.run_only() ? std::string() : knob.name());
  });
  return variables;
}

// Where a knob named in ".env" is set instead; `settings` is the settings
// file, if the run has one.
std::string whereToSet(const std::string& variable, const std::string& setting,
                       const std::optional<std::filesystem::path>& settings) {
  if (setting.empty() || !settings) return fmt::format("set {} in the environment", variable);
  return fmt::format("set {} in the environment or {} in {}", variable, setting, settings->string());
}

// A name as a shell's habits write it in ".env", which reads neither: the
// word export before it, blanks between it and '='. The name without them,
// and what each of them is.
struct WrittenName {
  std::string name;
  std::string faults;  // "; "-separated, empty when the name is written as read
};

WrittenName writtenName(std::string_view key) {
  constexpr std::string_view kExport = "export";
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  WrittenName written;
  if (key.size() > kExport.size() && key.starts_with(kExport) && blank(key[kExport.size()])) {
    key.remove_prefix(kExport.size());
    while (!key.empty() && blank(key.front())) key.remove_prefix(1);
    written.faults = "\"export\" is not read";
  }
  if (!key.empty() && blank(key.back())) {
    if (!written.faults.empty()) written.faults += "; ";
    written.faults += "no blank before \"=\"";
    while (!key.empty() && blank(key.back())) key.remove_suffix(1);
  }
  written.name = key;
  return written;
}

// ".env" is read for the disc variables alone, by their exact names: a line
// for anything else does nothing, whether it names a knob, a misspelling or
// a variable in the wrong letter case. Lines of another tool sharing the
// file are left alone: only a name with the prefix in any case, or one near
// a disc variable or a knob, or missing only the prefix, is told about.
void appendDotEnvLines(std::vector<std::string>& lines, const KnobVariables& knobs,
                       const std::set<std::string>& launchKeys, const std::vector<std::string>& known) {
  // Found once: each knob named in the file would look for it again.
  const std::optional<std::filesystem::path> settings = settings_path();
  const auto notRead = [&](const std::string& knob) {
    return fmt::format(".env gives only the disc variables; {}", whereToSet(knob, knobs.at(knob), settings));
  };
  for (const std::string& key : dot_env_keys()) {
    if (launchKeys.count(key)) continue;
    // A line is judged by the name it means; the warning quotes it as written.
    const WrittenName written = writtenName(key);
    const std::string& name = written.name;
    const std::string faults = written.faults.empty() ? std::string() : "; " + written.faults;
    if (launchKeys.count(name)) {
      lines.push_back(fmt::format("UNKNOWN .env line '{}' matched nothing{}: write {}=<path>", key, faults, name));
      continue;
    }
    if (const std::optional<std::string> knob = sameIgnoringCase(name, std::views::keys(knobs))) {
      lines.push_back(fmt::format(".env line {} is not read: {}", key, notRead(*knob)));
      continue;
    }
    std::string likely;
    if (const std::optional<std::string_view> nearest = quorin::text::nearest_name(name, known, kPrefix)) {
      const std::string guess(*nearest);
      // A misspelt knob would not be read here even spelt right.
      likely = knobs.count(guess) ? fmt::format("; did you mean {}? {}", guess, notRead(guess))
                                  : fmt::format("; did you mean {}?", guess);
    }
    if (likely.empty()) {
      if (const std::optional<std::string> prefixed = sameIgnoringCase(fmt::format("{}{}", kPrefix, name), launchKeys)) {
        likely = fmt::format("; did you mean {}?", *prefixed);
      }
    }
    if (likely.empty() && !quorin::text::ascii_lower(name).starts_with(quorin::text::ascii_lower(kPrefix))) continue;
    lines.push_back(fmt::format("UNKNOWN .env line '{}' matched nothing{}{}", key, faults, likely));
  }
}

// The disc variables set, each with the value the run takes and where it
// is set, as a knob's line shows its layers: the environment's value wins
// over the one in ".env", which follows in brackets.
void appendDiscLines(std::vector<std::string>& lines) {
  std::map<std::string, std::string> discLines;
  for (const LaunchValue& value : declared_launch_values()) {
    const std::string_view where = value.fromDotEnv ? ".env" : "env";
    const auto [line, first] = discLines.try_emplace(value.key);
    line->second += first ? fmt::format("{} = {} [{}]", value.key, value.value, where)
                          : fmt::format(" ({}={})", where, value.value);
  }
  for (auto& [key, line] : discLines) lines.push_back(std::move(line));
}

std::string knobLine(const quorin::cvar::VarBase& knob) {
  using quorin::cvar::Layer;
  const Layer effective = knob.layer();
  std::string line = fmt::format("{} = {} [{}]", knob.name(), knob.effective_string(), layer_name(effective));
  for (const Layer layer : {Layer::kFile, Layer::kEnvironment, Layer::kSet}) {
    if (layer != effective && knob.has(layer)) {
      line += fmt::format(" ({}={})", layer_name(layer), knob.layer_string(layer));
    }
  }
  return line;
}

}  // namespace

EnvAudit audit_environment() {
  const KnobVariables knobs = knobVariables();
  const std::set<std::string> launchKeys = launch_keys();

  EnvAudit audit;
  for (std::string& entry : quorin::config::active()) {
    if (std::string_view(entry).substr(0, kPrefix.size()) != kPrefix) continue;
    std::string name = entry.substr(0, entry.find('='));
    if (knobs.count(name)) {
      audit.declared.push_back(std::move(name));
    } else if (launchKeys.count(name)) {
      audit.titleSupplied.push_back(std::move(name));
    } else {
      audit.unknown.push_back(std::move(name));
    }
    audit.entries.push_back(std::move(entry));
  }
  return audit;
}

std::vector<std::string> cvar_report_lines(KnobLines knobs) {
  std::vector<std::string> lines;
  std::size_t atDefault = 0;
  if (knobs != KnobLines::kNone) {
    quorin::cvar::enumerate([&](quorin::cvar::VarBase& knob) {
      if (knobs == KnobLines::kAll || isSet(knob)) {
        lines.push_back(knobLine(knob));
      } else {
        ++atDefault;
      }
    });
    appendDiscLines(lines);
    std::sort(lines.begin(), lines.end());
  }
  if (atDefault > 0) {
    lines.push_back(fmt::format("{} at their defaults (CORVANE_FULL_KNOB_REPORT=1 lists them)",
                                quorin::text::counted(atDefault, "other knob")));
  }
  const EnvAudit audit = audit_environment();
  lines.push_back(fmt::format("env audit: {} CORVANE_* set -> {} declared, {} title-supplied, {} unknown",
                              audit.entries.size(), audit.declared.size(), audit.titleSupplied.size(),
                              audit.unknown.size()));
  const KnobVariables variables = knobVariables();
  const std::set<std::string> launchKeys = launch_keys();
  std::vector<std::string> known;
  for (const std::string& variable : std::views::keys(variables)) known.push_back(variable);
  known.insert(known.end(), launchKeys.begin(), launchKeys.end());
  std::sort(known.begin(), known.end());
  for (const std::string& name : audit.unknown) {
    lines.push_back(fmt::format("UNKNOWN {} is set and matched nothing{}", name, meant(name, known)));
  }
  appendDotEnvLines(lines, variables, launchKeys, known);
  if (knobs != KnobLines::kNone) {
    for (const std::string& name : unread_knobs_set()) {
      lines.push_back(fmt::format("UNREAD {} is set, but nothing in this program reads it: it does nothing", name));
    }
  }
  return lines;
}

std::vector<std::string> report() {
  const bool everyKnob = g_fullReport.get() || !quorin::config::log_file_path().empty();
  std::vector<std::string> lines = cvar_report_lines(everyKnob ? KnobLines::kAll : KnobLines::kSet);
  for (const std::string& line : lines) {
    if (askedInVain(line)) {
      quorin::warn(kChannel, "{}", line);
    } else {
      quorin::info(kChannel, "{}", line);
    }
  }
  return lines;
}

void report_once() {
  if (g_reported) return;
  g_reported = true;
  // The start-up report holds every audit line the exit audit can give.
  g_startAudit = new std::vector<std::string>(report());
  std::atexit(reportExitAuditAtExit);
}

void report_exit_audit() {
  if (g_startAudit == nullptr || std::exchange(g_exitAudited, true)) return;
  // Only what changed since the start-up report: a title's disc variable
  // asked for meanwhile, say. A warning given at start is not given again.
  for (const std::string& line : cvar_report_lines(KnobLines::kNone)) {
    if (std::find(g_startAudit->begin(), g_startAudit->end(), line) != g_startAudit->end()) continue;
    quorin::info(kChannel, "at exit: {}", line);
  }
}

}  // namespace psx::config
