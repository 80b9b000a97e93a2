#pragma once
#include <string>
#include <vector>

// Sorts every CORVANE_* variable of the process: a knob reads it, a title
// asked for it through launch_setting, or nothing matched it (a misspelling).
namespace psx::config {

struct EnvAudit {
  std::vector<std::string> entries;  // whole "NAME=value" texts, sorted
  std::vector<std::string> declared;
  std::vector<std::string> titleSupplied;
  std::vector<std::string> unknown;
};

EnvAudit audit_environment();
// The variables of set knobs whose diagnostic tool is not built yet.
std::vector<std::string> unbuilt_knobs_set();
// Every knob with its value and layer (when withKnobs), then the audit's
// summary, one "UNKNOWN" line per unmatched variable and (when withKnobs)
// one "NOT BUILT" line per set knob that does nothing yet.
std::vector<std::string> cvar_report_lines(bool withKnobs);
void report();
// Logs the report once per process and the audit again at exit.
void report_once();

}  // namespace psx::config
