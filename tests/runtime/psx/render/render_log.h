#pragma once
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace render_test {

// The captured lines of the render channel, without time stamps.
inline std::vector<std::string> renderLines(const test_support::LogCapture& log) {
  std::vector<std::string> out;
  for (const std::string& body : log.bodies()) {
    if (body.starts_with("[render")) out.push_back(body);
  }
  return out;
}

}  // namespace render_test
