#pragma once
#include <string>

#include "bug_report/report.h"

// The two files of a committed report, as whole texts. Neither can fail
// nor touches the file system.
namespace bug_report {

// "report.json", format "bug-report/1": every member always present, in a
// fixed order, two spaces of indent per level. Texts that are not valid
// UTF-8 have each stray byte replaced by U+FFFD, so the file always parses.
std::string toJson(const Report& report);

// "README.md": the pictures shown, the other files listed, the
// reproduction recipe and the facts as a table.
std::string toMarkdown(const Report& report);

}  // namespace bug_report
