/*
 * Runs short guest snippets either compiled or interpreted and checks that both modes end in the
 * same state. runSnippet appends a stop sequence, writes the words, drops stale compiled code over
 * them, then runs from the snippet's pc with a limit of 100000. expectCompiledLikeInterpreted
 * makes one machine per mode and runs the snippet twice on each. After each run it compares the
 * returned outcome, the registers, the memory areas and the logged I/O and geometry operations.
 * The "pool" configuration takes its code buffer from one shared low mapping.
 */
#include "tests/recompiler/compiled_snippet.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "tests/recompiler/mips_words.h"

namespace recompiler_test {
namespace {

// 16 << 20 is 16 MiB: the length of the shared mapping, and the codeBufferSize given to the "pool"
// configuration.
constexpr std::uint32_t kCodeBufferBytes = 16 << 20;

// One region for every machine of the process: the first live machine
// makes its pool there.
void* lowCodeBuffer() {
  // The function-local static is mapped once, on the first call, and every later call returns the
  // same pointer. MAP_32BIT asks Linux for an address in the low 2 GiB. The table below cannot be
  // built without this region, so a failed mapping aborts.
  static void* const region = [] {
    void* memory = mmap(nullptr, kCodeBufferBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    return memory;
  }();
  return region;
}

}  // namespace

// The table needs lowCodeBuffer() at dynamic initialization, so the mapping exists before any test
// runs. Option fields left out of the designated initializers keep their defaults.
const Configuration kConfigurations[5] = {
    {"system", {.ramCallbacks = true, .boundary = true, .transferNotice = true}},
    {"direct", {}},
    {"mirrored", {.contiguousMirrors = true}},
    {"pool", {.codeBuffer = lowCodeBuffer(), .codeBufferSize = kCodeBufferBytes}},
    {"hardware", {.directHardware = true}},
};

std::string configurationName(const testing::TestParamInfo<Configuration>& info) { return info.param.name; }

Outcome runSnippet(GuestMachine& m, const Snippet& snippet, bool compiled) {
  std::vector<std::uint32_t> words = snippet.code;
  // The BREAK ends the run. The jump back to pc, with a NOP in its delay slot, makes the words
  // after the BREAK defined code rather than leftover memory.
  words.insert(words.end(), {mips::brk(), mips::j(snippet.pc), mips::kNop});
  m.poke(snippet.pc, words);
  // Each word is 4 bytes, so a 3-word snippet becomes 6 words and invalidates 24 bytes. Without
  // this, a second run would reuse code compiled from the old words.
  mrec_invalidate(m.state(), snippet.pc, static_cast<std::uint32_t>(4 * words.size()));
  if (snippet.setup) snippet.setup(m);
  // The cycle count starts at 0, so outcome.cycles counts only this run.
  mrec_reset_cycle_count(m.state(), 0);
  Outcome outcome;
  outcome.pc = compiled ? mrec_execute(m.state(), snippet.pc, 100000)
                        : mrec_run_interpreter(m.state(), snippet.pc, 100000);
  outcome.flags = m.exitFlags();
  outcome.cycles = mrec_current_cycle_count(m.state());
  return outcome;
}

namespace {

// The registers are compared bytewise as one mrec_registers block. The memory areas are compared
// by their fixed sizes: 0x200000 bytes of RAM, 0x400 of scratchpad and 0x2000 of I/O.
void expectSameMachine(GuestMachine& a, GuestMachine& b) {
  EXPECT_EQ(std::memcmp(&a.regs(), &b.regs(), sizeof(mrec_registers)), 0) << "registers differ";
  EXPECT_EQ(std::memcmp(a.ram(), b.ram(), 0x200000), 0) << "RAM differs";
  EXPECT_EQ(std::memcmp(a.scratch(), b.scratch(), 0x400), 0) << "scratchpad differs";
  EXPECT_EQ(std::memcmp(a.io(), b.io(), 0x2000), 0) << "I/O memory differs";
  EXPECT_EQ(a.ioAccesses, b.ioAccesses);
  EXPECT_EQ(a.cop2Operations, b.cop2Operations);
}

}  // namespace

void expectCompiledLikeInterpreted(const Configuration& configuration, const Snippet& snippet,
                                   const std::function<void(GuestMachine&)>& check) {
  SCOPED_TRACE(configuration.name);
  // The compiled machine comes first: it gets the code buffer's pool.
  GuestMachine compiled(configuration.options);
  GuestMachine interpreted(configuration.options);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "second run");
    // The logs are cleared before each run, so the comparison covers only the run just made.
    for (GuestMachine* m : {&interpreted, &compiled}) {
      m->ioAccesses.clear();
      m->cop2Operations.clear();
    }
    // The interpreted run goes first and is the reference for the compiled outcome.
    const Outcome expected = runSnippet(interpreted, snippet, false);
    check(interpreted);
    const Outcome got = runSnippet(compiled, snippet);
    EXPECT_EQ(got.pc, expected.pc);
    EXPECT_EQ(got.flags, expected.flags);
    EXPECT_EQ(got.cycles, expected.cycles);
    check(compiled);
    expectSameMachine(compiled, interpreted);
  }
  // This fails if the compiled machine ran no compiled instructions, which would make the
  // comparison test only the interpreter.
  EXPECT_GT(compiled.stats().jit_instructions, 0u);
}

}  // namespace recompiler_test
