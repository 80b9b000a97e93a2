#pragma once
#include <cstdint>
#include <vector>

#include "recompiler/mrec.h"

// A recompiler machine over RAM, BIOS and scratchpad with a guest program
// built by mips_guest_program loaded, for the recompiler's benchmarks.
namespace recompiler_bench {

// Bare: no memory tables and only the callbacks a machine needs. As the
// runtime: RAM and scratchpad behind tables that report stores to
// invalidation, a block-boundary callback and the COP2 transfer notice.
// Plain: as the runtime while nothing watches memory, plain loads and stores
// allowed.
enum class Shape { Bare, AsTheRuntime, Plain };

class BenchMachine {
 public:
  // Aborts with a message when the program cannot be read. The program
  // starts with `argument` in $a0.
  BenchMachine(const char* image, Shape shape, std::uint32_t argument = 0);
  ~BenchMachine();
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;

  // One run of `cycles` from where the last stopped; guest instructions run,
  // compiled or interpreted.
  std::uint64_t run(std::uint32_t cycles);
  // The same through the interpreter alone.
  std::uint64_t interpret(std::uint32_t cycles);
  // The share of instructions so far that compiled code ran.
  double compiledShare() const;

 private:
  std::vector<std::uint8_t> ram_, bios_, scratch_;
  std::vector<mrec_mem_map> map_;
  mrec_state* state_ = nullptr;
  std::uint32_t pc_ = 0;
};

}  // namespace recompiler_bench
