#pragma once
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace host_test {

// A run of the probe in a working directory and user-data directory of the
// test's own, with no display, disc or knob from outside. A stand-in zenity
// is first on the search path, so the setup window offers its file chooser
// (whose answers the probe gives) on any machine; a run that names its own
// PATH decides for itself.
class HostRun {
 public:
  test_support::ChildResult run(const std::vector<std::string>& args,
                                std::map<std::string, std::string> env = {}) const;
  // Puts the probe's title N (its executable the guest program, when named)
  // where the host provisions it.
  void provision(std::size_t title, const std::string& guest = {}) const;
  // A CHD holding the probe's title N's executable under its serial.
  std::string disc(std::size_t title, const std::string& name) const;

  test_support::TempDir work;
  test_support::TempDir discs;
  test_support::TempDir tools;
};

// The log bodies ("[channel] text") of one channel, in order.
std::vector<std::string> channel(const std::string& err, const std::string& name);
bool has(const std::string& text, const std::string& part);

}  // namespace host_test
