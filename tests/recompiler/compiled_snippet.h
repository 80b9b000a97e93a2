#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/recompiler/guest_machine.h"

// Short pieces of guest code run compiled in the system's configuration
// (RAM and scratchpad behind memory callbacks, a block-boundary callback,
// geometry transfers reported) and in configurations without callbacks,
// which take the direct memory paths and keep branches local: plain, with
// the RAM mirrors right behind RAM in host memory, with a code buffer below
// 4 GiB (32-bit lookup-table slots), and with the I/O registers' memory
// open to compiled code.
namespace recompiler_test {

struct Configuration {
  const char* name;
  GuestMachine::Options options;
};
extern const Configuration kConfigurations[5];
// Names parameterized tests after their configuration.
std::string configurationName(const testing::TestParamInfo<Configuration>& info);

inline constexpr std::uint32_t kSnippetPc = 0x80010000;

struct Snippet {
  std::vector<std::uint32_t> code;          // placed at `pc`, a BREAK after it
  std::function<void(GuestMachine&)> setup;  // registers and data before each run
  std::uint32_t pc = kSnippetPc;
};

struct Outcome {
  std::uint32_t pc = 0;
  std::uint32_t flags = 0;
  std::uint32_t cycles = 0;
};

// Places the code (invalidating what was compiled from older words there),
// runs the setup, and runs from the snippet's pc.
Outcome runSnippet(GuestMachine& m, const Snippet& snippet, bool compiled = true);

// Runs the snippet compiled twice on one machine (the second run uses code
// compiled again from the access classes the first one learnt) and
// interpreted on another; expects the three runs to agree on where they
// stopped, their exit flags and cycle counts, the registers and memory.
// `check` looks at each machine after its run.
void expectCompiledLikeInterpreted(const Configuration& configuration, const Snippet& snippet,
                                   const std::function<void(GuestMachine&)>& check);

}  // namespace recompiler_test
