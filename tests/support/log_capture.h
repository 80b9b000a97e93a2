#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "quorin/log.h"

namespace test_support {

// Takes every finished log line for its lifetime, instead of stderr.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<quorin::Level> levels;
  std::vector<std::string> lines;
  // The lines without their time stamps: "[channel] text".
  std::vector<std::string> bodies() const;
};

// A line without its leading "[time stamp] ", or a marker when it has none.
std::string withoutStamp(std::string_view line);

}  // namespace test_support
