#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/recompiler/guest_machine.h"

// Runs guest code twice from the same state, once as the guest's own words
// and once as the optimizer made them, and tells whether registers,
// memory, exit and cycles came out the same. Alongside, each list is also
// run record by record, and before every record what constant propagation
// and the access classes claim of the registers is checked against their
// values.
namespace recompiler_test {

struct DifferentialConfig {
  const char* name;
  bool boundary;      // no local branches, as in the system
  bool ramCallbacks;  // RAM and scratchpad through a memory table, as in the system
};

// Names a configuration in the tests' names and messages.
void PrintTo(const DifferentialConfig& config, std::ostream* out);

// Code under test: guest words at a pc, run until execution leaves them.
struct Region {
  std::uint32_t pc;
  std::vector<std::uint32_t> words;
  bool contains(std::uint32_t address) const { return address - pc < 4 * words.size(); }
};

enum class Verdict { Same, Excused, Undecided, Different };

struct DifferentialTotals {
  int same = 0;
  int excused = 0;     // a divergence the optimizer makes on purpose
  int undecided = 0;   // still running when the run was cut short
  int claims = 0;      // register claims checked
  std::string firstFailure;
};

class Differential {
 public:
  explicit Differential(const DifferentialConfig& config);
  ~Differential();

  // Memory and registers for one run, the same on every machine.
  void randomize(std::mt19937& rng);
  // Places words in guest memory on every machine (code, programs).
  void place(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  // One run of the region from the randomized state.
  Verdict run(const Region& region, std::string& report);

  DifferentialTotals& totals() { return totals_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  DifferentialTotals totals_;
};

// How many samples a test takes: its own count in the suite, scaled by
// ZOLTE_OPTIMIZER_SAMPLES (a factor) for longer runs on demand, from the
// seed ZOLTE_OPTIMIZER_SEED (0 when unset).
int differential_samples(int suite);
std::uint32_t differential_seed();

}  // namespace recompiler_test
