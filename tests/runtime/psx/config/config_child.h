#pragma once
#include <map>
#include <string>
#include <vector>

// Runs the configuration probe with a clean environment of the test's
// choosing and a list of steps (see config_probe.cpp).
namespace config_test {

struct ProbeRun {
  int exitCode = -1;
  std::map<std::string, std::string> values;  // "name=value" lines of the output
  std::vector<std::string> outLines;
  std::vector<std::string> logLines;  // "[channel:level] text", without the time stamp
};

ProbeRun runProbe(const std::map<std::string, std::string>& env, const std::vector<std::string>& steps,
                  const std::string& workingDirectory = "");

// The log lines that contain the text.
int countLogLines(const ProbeRun& run, const std::string& text);

}  // namespace config_test
