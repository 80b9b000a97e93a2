/*
 * Builds a recompiler machine over 2 MB of RAM, the BIOS and the scratchpad, loads a guest
 * executable into RAM and runs it, compiled or through the interpreter alone. The constructor
 * picks the memory tables and callbacks by Shape. Both run and interpret reset the cycle count and
 * continue from the pc the previous call left in pc_.
 */
#include "bench/recompiler/bench_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/mips_guest.h"

namespace recompiler_bench {
namespace {

// interpret divides cycles by this, so 2,000 cycles count as 1,000 instructions.
constexpr std::uint32_t kCyclesPerOpcode = 2;  // a new machine's cost

void cop2Nothing(mrec_state*, std::uint32_t) {}
void transferNothing(mrec_state*, std::uint32_t, std::uint32_t) {}
void ramNothing(mrec_state*, bool) {}
int enterEveryBlock(mrec_state*, std::uint32_t, std::uint32_t*, void*) { return 0; }

// RAM through a memory table that reports stores to invalidation, as the
// execution runtime's map does.
template <int Bytes>
void storeAndReport(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  // The bytes are written before the address range is reported to invalidation.
  std::memcpy(host, &value, Bytes);
  mrec_invalidate(state, address, Bytes);
}

template <int Bytes>
std::uint32_t load(mrec_state*, std::uint32_t, void* host, std::uint32_t) {
  std::uint32_t value = 0;
  std::memcpy(&value, host, Bytes);
  return value;
}

// Each slot gets one of these two templates; only the width differs.
const mrec_memory_ops kRamOps = {storeAndReport<1>, storeAndReport<2>, storeAndReport<4>, load<1>,
                                 load<2>,           load<4>,           load<4>,           storeAndReport<4>};

}  // namespace

BenchMachine::BenchMachine(const char* image, Shape shape, std::uint32_t argument) : ram_(0x200000), bios_(0x80000), scratch_(0x400), map_(18) {
  const bool runtime = shape != Shape::Bare;
  // Bare passes no tables, so RAM and scratchpad are reached directly.
  const mrec_memory_ops* ops = runtime ? &kRamOps : nullptr;
  map_[0] = {0, 0x200000, ram_.data(), ops, nullptr};
  map_[1] = {0x1FC00000, 0x80000, bios_.data(), nullptr, nullptr};
  map_[2] = {0x1F800000, 0x400, scratch_.data(), ops, nullptr};
  // Slots 6 to 8 map 0x200000, 0x400000 and 0x600000 back to map_[0], repeating the 2 MB of RAM;
  // slots 3 to 5 and 9 to 17 stay value-initialised.
  for (int i = 6; i <= 8; ++i) {
    map_[i] = {static_cast<std::uint32_t>(0x200000 * (i - 5)), 0x200000, nullptr, nullptr, &map_[0]};
  }
  mrec_ops callbacks{};
  callbacks.cop2_operation = cop2Nothing;
  callbacks.enable_ram = ramNothing;
  if (runtime) {
    callbacks.cop2_transfer_notice = transferNothing;
    callbacks.block_boundary = enterEveryBlock;
  }
  state_ = mrec_init("bench", map_.data(), map_.size(), &callbacks);
  std::string error;
  auto program = test_support::readGuestExe(std::string(GUEST_DIR) + "/" + image, error);
  if (!program || !state_) {
    std::fprintf(stderr, "cannot set up %s: %s\n", image, error.c_str());
    std::abort();
  }
  // The mask keeps the load inside RAM: an address of 0x80010000 lands at offset 0x10000.
  std::memcpy(ram_.data() + (program->address & 0x1FFFFF), program->bytes.data(), program->bytes.size());
  pc_ = program->entry;
  mrec_get_registers(state_)->gpr[4] = argument;
  // Plain is the runtime shape with plain loads and stores added.
  if (shape == Shape::Plain) mrec_set_plain_access(state_, kMrecPlainLoads | kMrecPlainStores);
}

BenchMachine::~BenchMachine() { mrec_destroy(state_); }

std::uint64_t BenchMachine::run(std::uint32_t cycles) {
  const mrec_execution_stats* stats = mrec_get_execution_stats(state_);
  // The stats are cumulative, so the count before this run is subtracted from the count after it.
  const std::uint64_t before = stats->jit_instructions + stats->fallback_instructions;
  mrec_reset_cycle_count(state_, 0);
  pc_ = mrec_execute(state_, pc_, cycles);
  return stats->jit_instructions + stats->fallback_instructions - before;
}

std::uint64_t BenchMachine::interpret(std::uint32_t cycles) {
  mrec_reset_cycle_count(state_, 0);
  pc_ = mrec_run_interpreter(state_, pc_, cycles);
  return mrec_current_cycle_count(state_) / kCyclesPerOpcode;
}

double BenchMachine::compiledShare() const {
  const mrec_execution_stats* stats = mrec_get_execution_stats(state_);
  const double total = static_cast<double>(stats->jit_instructions + stats->fallback_instructions);
  // Returns 0 before any instruction has run, so there is no division by zero.
  return total > 0 ? static_cast<double>(stats->jit_instructions) / total : 0;
}

}  // namespace recompiler_bench
