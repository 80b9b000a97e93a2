/*
 * Runs the config probe program as a child with an environment of exactly the given variables, the
 * steps as arguments, and an optional working directory. It then splits the child's output for the
 * tests. Stdout lines are kept whole and also indexed by name at their first '='. Stderr lines
 * lose their leading time stamp so tests can compare them exactly.
 */
#include "tests/runtime/psx/config/config_child.h"

#include "tests/support/child_process.h"

namespace config_test {

ProbeRun runProbe(const std::map<std::string, std::string>& env, const std::vector<std::string>& steps,
                  const std::string& workingDirectory) {
  test_support::ChildSpec spec;
  spec.program = CONFIG_PROBE;
  spec.args = steps;
  spec.env = env;
  spec.clean_environment = true;
  spec.working_directory = workingDirectory;
  const test_support::ChildResult result = test_support::runChild(spec);

  ProbeRun run;
  // Minus one stands for a child that did not exit normally, so it never equals a real exit code
  // the tests expect such as 0.
  run.exitCode = result.exited ? result.exit_code : -1;
  run.outLines = test_support::lines(result.out);
  for (const std::string& line : run.outLines) {
    const std::size_t equals = line.find('=');
    // Splitting at the first '=' keeps any '=' inside the value. A name printed twice keeps its
    // last value.
    if (equals != std::string::npos) run.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  for (const std::string& line : test_support::lines(result.err)) {
    // A line such as "[stamp] [cfg] text" becomes "[cfg] text": the slice starts at the second
    // '['. Lines without "] [" are kept unchanged.
    const std::size_t stamp = line.find("] [");
    run.logLines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
  }
  return run;
}

int countLogLines(const ProbeRun& run, const std::string& text) {
  int count = 0;
  // Counts lines, not occurrences: a line holding the text twice counts once.
  for (const std::string& line : run.logLines) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace config_test
