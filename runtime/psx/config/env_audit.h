#pragma once
#include <cstdint>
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
// The variables of set knobs that nothing in the program reads.
std::vector<std::string> unread_knobs_set();

// Which knobs a report lists: none, those that hold a value besides their
// default (and a count of the rest), or all.
enum class KnobLines : std::uint8_t { kNone, kSet, kAll };
// The knobs with their values and layers and the disc variables set with
// their values and where they are set, then the audit's summary, one
// "UNKNOWN" line per unmatched variable and per ".env" line that matches
// nothing (with what in it ".env" does not read, an "export" or a blank
// before '=', the name it likely meant, and where a knob it meant is set),
// one ".env line" line per knob named in ".env" (with where it is set
// instead), and (with knobs) one "UNREAD" line per set knob that nothing
// reads.
std::vector<std::string> cvar_report_lines(KnobLines knobs);
// Lists the knobs that are set; all of them when CORVANE_FULL_KNOB_REPORT
// asks, or when the log goes to a file (the terminal then shows only the
// warnings). Returns the lines it logged.
std::vector<std::string> report();
// Logs the report once per process, and at exit the audit's lines that
// changed since.
void report_once();
// The audit's lines that changed since report_once, said once: the product
// host asks for them before the line that says why the program ended, so
// that the line comes last; otherwise they are said at exit.
void report_exit_audit();

}  // namespace psx::config
