#include "tests/recompiler/optimizer_differential.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recompiler/opcode.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/random_blocks.h"

namespace {

using recompiler_test::Differential;
using recompiler_test::DifferentialConfig;
using recompiler_test::Region;
using recompiler_test::Verdict;

constexpr std::uint32_t kRandomCode = 0x800E0000;  // clear of the data and the programs
constexpr int kStatesPerBlock = 4;

const DifferentialConfig kConfigs[] = {
    {"system", true, true},
    {"standalone", false, false},
};

class OptimizerDifferential : public testing::TestWithParam<DifferentialConfig> {
 protected:
  // Runs a region from several random states; false once one differs.
  bool check(Differential& differential, std::mt19937& rng, const Region& region, int states,
             const test_support::GuestProgram* program = nullptr) {
    for (int s = 0; s < states; ++s) {
      if (program) differential.place(program->address, program->bytes);
      differential.randomize(rng);
      std::string report;
      if (differential.run(region, report) == Verdict::Different) {
        ADD_FAILURE() << report;
        return false;
      }
    }
    return true;
  }

  static void summarize(Differential& differential, int runs) {
    const auto& t = differential.totals();
    std::printf("%d runs: %d the same, %d excused, %d undecided; %d register claims checked\n", runs, t.same, t.excused,
                t.undecided, t.claims);
    // Most runs must come to an end, or the test tests little.
    EXPECT_GT(t.same, runs / 2);
  }
};

// The end of a block that would start at word `first`: after an
// unconditional jump and its delay slot, at a SYSCALL or a Status or Cause
// write, at a word of opcode 0x3B, or at the end of the code.
std::size_t blockEnd(const std::vector<std::uint32_t>& words, std::size_t first) {
  for (std::size_t i = first; i < words.size(); ++i) {
    const std::uint32_t word = words[i];
    if (mrec::is_unconditional_jump(word)) return std::min(i + 2, words.size());
    if (mrec::is_syscall(word) || mrec::op_of(word) == mrec::OP_BLOCK_END) return i + 1;
  }
  return words.size();
}

TEST_P(OptimizerDifferential, RandomBlocksRunAsTheirWordsDo) {
  Differential differential(GetParam());
  std::mt19937 rng(recompiler_test::differential_seed() * 2 + 1);
  const int blocks = recompiler_test::differential_samples(350);
  for (int b = 0; b < blocks; ++b) {
    const Region region{kRandomCode, recompiler_test::randomBlock(rng, kRandomCode)};
    if (!check(differential, rng, region, kStatesPerBlock)) return;
  }
  summarize(differential, blocks * kStatesPerBlock);
}

TEST_P(OptimizerDifferential, CompiledBlocksRunAsTheirWordsDo) {
  static const char* const kPrograms[] = {
      "recompiler_guest_corpus_o0.exe",   "recompiler_guest_corpus_o1.exe",   "recompiler_guest_corpus.exe",
      "recompiler_guest_corpus_os.exe",   "recompiler_guest_workload_o0.exe", "recompiler_guest_workload_o1.exe",
      "recompiler_guest_workload.exe",
  };
  Differential differential(GetParam());
  std::mt19937 rng(recompiler_test::differential_seed() * 2);
  // Every block start in a long run; in the suite, every few.
  const int stride = recompiler_test::differential_samples(1) > 1 ? 1 : 7;
  const int states = recompiler_test::differential_samples(1) > 1 ? 8 : 2;
  int runs = 0;
  for (const char* name : kPrograms) {
    SCOPED_TRACE(name);
    std::string error;
    const auto program = test_support::readGuestExe(recompiler_test::guestPath(name), error);
    ASSERT_TRUE(program) << error;
    std::vector<std::uint32_t> words(program->bytes.size() / 4);
    std::memcpy(words.data(), program->bytes.data(), 4 * words.size());
    for (std::size_t first = rng() % stride; first < words.size(); first += stride) {
      const std::size_t end = blockEnd(words, first);
      const Region region{program->address + 4 * static_cast<std::uint32_t>(first),
                          std::vector<std::uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(first),
                                                     words.begin() + static_cast<std::ptrdiff_t>(end))};
      if (!check(differential, rng, region, states, &*program)) return;
      runs += states;
    }
  }
  summarize(differential, runs);
}

INSTANTIATE_TEST_SUITE_P(BothConfigurations, OptimizerDifferential, testing::ValuesIn(kConfigs),
                         [](const testing::TestParamInfo<DifferentialConfig>& info) {
                           return std::string(info.param.name) == "system" ? "System" : "Standalone";
                         });

}  // namespace
