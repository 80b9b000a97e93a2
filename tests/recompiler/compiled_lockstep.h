#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tests/recompiler/guest_machine.h"

// Runs guest code on two machines built alike: one executes compiled
// blocks, the other interprets every block. Both start from the same state
// and go forward one block at a time (or one whole run at a time); after
// each step everything the guest can see must be the same: pc, exit flags,
// cycle count, registers, coprocessor registers, memory and the accesses
// the memory callbacks saw, and the compiled side must have counted as
// executed instructions exactly those the interpreter spent cycles on.
namespace recompiler_test {

struct CodeRegion;

struct CompiledConfig {
  const char* name;
  // As the system runs: a block-boundary callback, the COP2 transfer
  // notice, RAM and scratchpad behind memory callbacks. Otherwise none of
  // them, so that local branches, idle loops, direct block linking and
  // direct stores are compiled, and code goes to a code-buffer pool.
  bool system;
  // The compiled machine makes plain loads and stores of RAM and the
  // scratchpad itself, so only the stores that its callbacks saw (those
  // into words holding code) are its own; memory is compared either way.
  bool plain = false;
  // The callback admits the entries it answers, as the executor's does, so
  // that compiled code makes them itself while admissions stand.
  bool admit = false;
};

void PrintTo(const CompiledConfig& config, std::ostream* out);

extern const CompiledConfig kCompiledConfigs[3];

class LockStep {
 public:
  explicit LockStep(const CompiledConfig& config);
  ~LockStep();
  LockStep(const LockStep&) = delete;
  LockStep& operator=(const LockStep&) = delete;

  GuestMachine& compiled() { return *compiled_; }
  GuestMachine& reference() { return *reference_; }
  // Applies a change to both machines alike (memory, registers).
  template <typename F>
  void both(F change) {
    change(*compiled_);
    change(*reference_);
  }

  // The same words, program, registers or cost on both machines. Placing
  // code invalidates what either machine made of the old words.
  void poke(std::uint32_t address, const std::vector<std::uint32_t>& words);
  void load(const test_support::GuestProgram& program);
  void setRegisters(const mrec_registers& registers);
  void setCyclesPerOpcode(std::uint32_t cycles);
  // Both machines' cycle counts, logs and statistics start again from 0.
  void restart();

  // One block from pc on each machine; "" when they agree, else what
  // differs, with the block's words and the registers it started from.
  std::string step(std::uint32_t pc);
  // One run of up to `cycles` from pc on each machine.
  std::string run(std::uint32_t pc, std::uint32_t cycles);
  // Blocks one after another from pc until a run stops with a flag in
  // `stopFlags`, the pc leaves [low, high), or `maxSteps` blocks ran.
  struct Walk {
    std::string difference;
    std::uint32_t pc = 0;
    int steps = 0;
    bool stopped = false;  // by a flag or by leaving the range
    // Stopped where the two machines may part on purpose: a jump to no
    // code, or to words that are no instructions, with a load still
    // delayed; an access to no memory that compiled code makes as a direct
    // access; a divide check that the optimizer removed from the block
    // around it, entered in the middle.
    bool excused = false;
  };
  Walk walk(std::uint32_t pc, std::uint32_t stopFlags, int maxSteps, std::uint32_t low = 0,
            std::uint32_t high = 0xFFFFFFFF);

  // After every step only the 64 KiB of RAM at `dataWindow` are compared
  // (with the scratchpad and the I/O registers); this compares all of RAM
  // and the BIOS: "" when they agree.
  std::string compareAllMemory();
  void setDataWindow(std::uint32_t physical) { dataWindow_ = physical; }
  // Only the compiled machine's pc, for a step that is to go wrong.
  std::uint32_t lastPc() const { return lastPc_; }

 private:
  // What differs after a step, on top of `out`.
  std::string compare(std::uint32_t startPc, const mrec_registers& before, std::uint32_t compiledPc,
                      std::uint32_t referencePc, std::uint64_t compiledInstructions, std::uint32_t referenceCycles,
                      std::string out);
  std::string describe(std::uint32_t pc, const mrec_registers& before);
  bool excused();

  CompiledConfig config_;
  std::unique_ptr<CodeRegion> pool_;
  std::unique_ptr<GuestMachine> compiled_;
  std::unique_ptr<GuestMachine> reference_;
  std::uint32_t cyclesPerOpcode_ = 0;
  std::uint32_t dataWindow_ = 0x100000;
  std::uint32_t lastPc_ = 0;
  std::uint32_t lastReferencePc_ = 0;
  std::uint32_t lastStartPc_ = 0;
};

}  // namespace recompiler_test
