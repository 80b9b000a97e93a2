#include "runtime/psx/config/env_audit.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include <fmt/core.h>

#include "quorin/cvar.h"
#include "quorin/environment.h"
#include "quorin/log.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/config/runtime_override.h"

namespace psx::config {
namespace {

constexpr std::string_view kChannel = "cfg";
constexpr std::string_view kPrefix = "CORVANE_";

bool g_reported = false;

void reportExitAudit() {
  for (const std::string& line : cvar_report_lines(false)) quorin::info(kChannel, "at exit: {}", line);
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
  std::set<std::string> knobVariables;
  quorin::cvar::enumerate([&](quorin::cvar::VarBase& knob) { knobVariables.insert(knob.env_name()); });
  const std::set<std::string> launchKeys = launch_keys();

  EnvAudit audit;
  for (std::string& entry : quorin::config::active()) {
    if (std::string_view(entry).substr(0, kPrefix.size()) != kPrefix) continue;
    std::string name = entry.substr(0, entry.find('='));
    if (knobVariables.count(name)) {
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

std::vector<std::string> cvar_report_lines(bool withKnobs) {
  std::vector<std::string> lines;
  if (withKnobs) {
    quorin::cvar::enumerate([&](quorin::cvar::VarBase& knob) { lines.push_back(knobLine(knob)); });
    std::sort(lines.begin(), lines.end());
  }
  const EnvAudit audit = audit_environment();
  lines.push_back(fmt::format("env audit: {} CORVANE_* set -> {} declared, {} title-supplied, {} unknown",
                              audit.entries.size(), audit.declared.size(), audit.titleSupplied.size(),
                              audit.unknown.size()));
  for (const std::string& name : audit.unknown) lines.push_back(fmt::format("UNKNOWN {} is set and matched nothing", name));
  if (withKnobs) {
    for (const std::string& name : unbuilt_knobs_set()) {
      lines.push_back(fmt::format("NOT BUILT {} is set, but the tool it drives is not built yet: it does nothing", name));
    }
  }
  return lines;
}

void report() {
  for (const std::string& line : cvar_report_lines(true)) {
    if (line.starts_with("UNKNOWN") || line.starts_with("NOT BUILT")) {
      quorin::warn(kChannel, "{}", line);
    } else {
      quorin::info(kChannel, "{}", line);
    }
  }
}

void report_once() {
  if (g_reported) return;
  g_reported = true;
  report();
  std::atexit(reportExitAudit);
}

}  // namespace psx::config
