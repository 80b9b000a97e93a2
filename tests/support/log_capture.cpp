/*
 * LogCapture installs a quorin sink that appends each line and its level to the parallel `lines`
 * and `levels` vectors. Its destructor installs an empty sink in its place. withoutStamp removes
 * the leading UTC time stamp before a line's body.
 */
#include "tests/support/log_capture.h"

#include <regex>

namespace test_support {

LogCapture::LogCapture() {
  // The sink captures `this`, which is why the class cannot be copied.
  quorin::set_sink([this](quorin::Level level, std::string_view line) {
    levels.push_back(level);
    lines.emplace_back(line);
  });
}

LogCapture::~LogCapture() { quorin::set_sink({}); }

std::vector<std::string> LogCapture::bodies() const {
  std::vector<std::string> out;
  for (const std::string& line : lines) out.push_back(withoutStamp(line));
  return out;
}

std::string withoutStamp(std::string_view line) {
  // Matches only at the start of the line: "[YYYY-MM-DDTHH:MM:SS.mmmZ] ", with milliseconds and
  // the trailing space.
  static const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] )");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(line.begin(), line.end(), match, stamp)) return "<no time stamp: " + std::string(line) + ">";
  return std::string(match.suffix().first, match.suffix().second);
}

}  // namespace test_support
