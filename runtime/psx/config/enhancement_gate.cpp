/*
 * Decides whether a named enhancement may run. A wanted enhancement passes only in a product run:
 * comparison runs suppress it, and an unknown CORVANE_DIAGNOSTIC_RUN value refuses it. Each
 * outcome is logged once per name. All state lives in one process-wide Gate behind a mutex. enh,
 * enh_int and enh_named all end in enh_gate; enh_named first looks the name up in the CORVANE_ENH
 * list, which is parsed again only when its text changes.
 */
#include "runtime/psx/config/enhancement_gate.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "quorin/cvar.h"
#include "quorin/log.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/config/registration.h"

namespace psx::config {
namespace {

constexpr std::string_view kChannel = "cfg";

quorin::cvar::Var<std::string> g_diagnosticRun{"CORVANE_DIAGNOSTIC_RUN", "product", kRunOnly};
const Registration g_diagnosticRunRegistration{g_diagnosticRun};
quorin::cvar::Var<std::string> g_enh{"CORVANE_ENH", "", kSaved};
const Registration g_enhRegistration{g_enh};

struct Gate {
  std::mutex mutex;
  std::vector<std::string> suppressed;
  std::vector<std::string> refused;
  std::vector<std::string> active;
  bool emptyNameReported = false;
  // Nothing yet: the first enh_named call parses whatever the knob holds.
  std::optional<std::string> listText;
  bool all = false;
  std::vector<std::string> wanted;
};

Gate& gate() {
  // Allocated on the heap and never freed, so the gate stays usable during static destruction.
  static Gate* const state = new Gate();
  return *state;
}

// True the first time a name is noted in the list.
bool firstTime(std::vector<std::string>& names, std::string_view name) {
  // A linear search; each list grows by one entry per distinct name, which is what keeps each log
  // to once per name.
  if (std::find(names.begin(), names.end(), name) != names.end()) return false;
  names.emplace_back(name);
  return true;
}

}  // namespace

DiagnosticRunMode diagnostic_run_mode() {
  const std::string& text = g_diagnosticRun.get();
  if (text == "product") return DiagnosticRunMode::kProduct;
  if (text == "compare-candidate") return DiagnosticRunMode::kCompareCandidate;
  if (text == "compare-reference") return DiagnosticRunMode::kCompareReference;
  return DiagnosticRunMode::kInvalid;
}

const char* diagnostic_run_mode_name(DiagnosticRunMode mode) {
  switch (mode) {
    case DiagnosticRunMode::kProduct:
      return "product";
    case DiagnosticRunMode::kCompareCandidate:
      return "compare-candidate";
    case DiagnosticRunMode::kCompareReference:
      return "compare-reference";
    case DiagnosticRunMode::kInvalid:
      break;
  }
  return "invalid";
}

bool diagnostic_run_is_comparison(DiagnosticRunMode mode) {
  return mode == DiagnosticRunMode::kCompareCandidate || mode == DiagnosticRunMode::kCompareReference;
}

bool enh_gate(const char* name, bool wanted) {
  Gate& state = gate();
  // A null or empty name is always refused, and only the first such call logs.
  if (!name || !*name) {
    std::lock_guard lock(state.mutex);
    if (!state.emptyNameReported) {
      state.emptyNameReported = true;
      quorin::error(kChannel, "enhancement gate called with an empty name; refused");
    }
    return false;
  }
  // The mode is read from the knob at every call, before the lock is taken.
  const DiagnosticRunMode mode = diagnostic_run_mode();
  std::lock_guard lock(state.mutex);
  // An enhancement that is not wanted returns false without logging, whatever the run mode.
  if (!wanted) return false;
  if (diagnostic_run_is_comparison(mode)) {
    if (firstTime(state.suppressed, name)) {
      quorin::warn(kChannel, "{} enhancement suppressed: diagnostic run '{}' must remain enhancement-free", name,
                   diagnostic_run_mode_name(mode));
    }
    return false;
  }
  if (mode != DiagnosticRunMode::kProduct) {
    if (firstTime(state.refused, name)) {
      quorin::error(kChannel,
                    "{} enhancement refused: CORVANE_DIAGNOSTIC_RUN is invalid; expected product, "
                    "compare-candidate, or compare-reference",
                    name);
    }
    return false;
  }
  if (firstTime(state.active, name)) quorin::info(kChannel, "{} enhancement active in product run", name);
  return true;
}

bool enh(const quorin::cvar::Var<bool>& knob) { return enh_gate(knob.name().c_str(), knob.get()); }

long enh_int(const quorin::cvar::Var<long>& knob) {
  const long value = knob.get();
  // A value of 0 counts as not wanted, and a refused knob reads as 0 whatever it holds.
  return enh_gate(knob.name().c_str(), value != 0) ? value : 0;
}

bool enh_named(const char* name) {
  // Sends the empty name through enh_gate so the one-time report still happens.
  if (!name || !*name) return enh_gate(name, false);
  const std::string text = g_enh.get();
  Gate& state = gate();
  bool wanted = false;
  {
    std::lock_guard lock(state.mutex);
    // The first call always parses, because listText starts empty; later calls parse again only
    // when the knob's text has changed.
    if (state.listText != text) {
      state.listText = text;
      // Only the exact text "all" wants every name. Otherwise the text is split at commas, colons
      // and spaces, so "a,b c" wants a, b and c.
      state.all = text == "all";
      state.wanted.clear();
      if (!state.all) {
        for (std::string_view piece : splitList(text, ",: ")) state.wanted.emplace_back(piece);
      }
    }
    wanted = state.all || std::find(state.wanted.begin(), state.wanted.end(), name) != state.wanted.end();
  }
  // Called after the lock is released, because enh_gate takes the same non-recursive mutex.
  return enh_gate(name, wanted);
}

}  // namespace psx::config
