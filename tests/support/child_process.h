#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program as a child process with an environment of the test's
// choosing. Knobs read the environment at static initialisation, so tests of
// environment-driven behaviour, exit statuses and death paths go through it.
namespace test_support {

struct ChildSpec {
  std::string program;
  std::vector<std::string> args;
  // Variables set in the child (an empty value sets the variable to "").
  std::map<std::string, std::string> env;
  // Variables removed from the inherited environment.
  std::vector<std::string> unset;
  // Start from an empty environment instead of this process's.
  bool clean_environment = false;
  std::string working_directory;
  std::string input;
  int timeout_seconds = 30;
};

struct ChildResult {
  bool exited = false;       // ended by exit(); false when killed by a signal
  int exit_code = -1;        // when exited
  int signal = 0;            // when killed
  bool timed_out = false;    // killed by the runner after timeout_seconds
  std::string out;
  std::string err;
};

ChildResult runChild(const ChildSpec& spec);

// The lines of a captured stream, without their line feeds.
std::vector<std::string> lines(const std::string& text);

}  // namespace test_support
