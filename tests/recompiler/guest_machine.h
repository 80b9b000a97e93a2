#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/support/mips_guest.h"

// A recompiler machine over the console's memory map, as the execution
// runtime builds it: RAM, BIOS, scratchpad and I/O registers, with the RAM
// mirrors pointing back to RAM.
namespace recompiler_test {

struct MemoryAccess {
  char kind;  // 'l' load, 's' store
  int bits;
  std::uint32_t address;
  std::uint32_t value;
  friend bool operator==(const MemoryAccess&, const MemoryAccess&) = default;
};

class GuestMachine {
 public:
  struct Options {
    bool ramCallbacks = false;  // RAM and scratchpad through a memory table
    bool boundary = false;      // install the block-boundary callback
    // The callback admits every entry it answers 0 for, as the executor
    // does when nothing it watches can change: the machine's `boundaryIdle`
    // and `boundaryEpoch` watched, its `track` followed (the callback keeps
    // it at the entries it is called for).
    bool admit = false;
    bool admission = false;     // install the fallback-admission callback
    bool transferNotice = false;
    // Map slot 17: memory (whole pages) for the code-buffer pool.
    void* codeBuffer = nullptr;
    std::uint32_t codeBufferSize = 0;
    // The RAM mirrors at host addresses right behind RAM, mapping the same
    // memory, as a direct memory map has them.
    bool contiguousMirrors = false;
    // Let compiled code reach the I/O registers' memory directly.
    bool directHardware = false;
  };
  GuestMachine() : GuestMachine(Options{}) {}
  explicit GuestMachine(Options options);
  ~GuestMachine();
  GuestMachine(const GuestMachine&) = delete;
  GuestMachine& operator=(const GuestMachine&) = delete;

  mrec_state* state() const { return state_; }
  mrec_registers& regs() { return *mrec_get_registers(state_); }
  std::uint8_t* ram() { return ram_; }
  std::uint8_t* bios() { return bios_.data(); }
  std::uint8_t* scratch() { return scratch_.data(); }
  std::uint8_t* io() { return io_.data(); }
  std::vector<mrec_mem_map>& map() { return map_; }

  // Writes guest words into RAM, BIOS or scratchpad behind the recompiler's
  // back (as a debugger would), at any segment's address.
  void poke(std::uint32_t address, const std::vector<std::uint32_t>& words);
  std::uint32_t peek(std::uint32_t address);
  void load(const test_support::GuestProgram& program);
  // Loads a program built by mips_guest_program; fails the test when absent.
  test_support::GuestProgram loadExe(const std::string& name);
  // Resets the cycle count to 0 and runs from pc for the given cycles.
  std::uint32_t run(std::uint32_t pc, std::uint32_t cycles = 10'000'000);
  std::uint32_t exitFlags() { return mrec_exit_flags(state_); }
  const mrec_execution_stats& stats() { return *mrec_get_execution_stats(state_); }

  // Callbacks; they default to entering every block and admitting every
  // fallback.
  std::function<int(std::uint32_t pc, std::uint32_t* newPc)> boundary;
  std::function<int(const mrec_fallback_event& event)> admission;
  std::function<void(std::uint32_t opcode)> cop2Operation;
  std::vector<std::uint32_t> cop2Operations;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cop2Transfers;
  std::vector<bool> ramEnables;
  std::vector<std::uint32_t> boundaryPcs;
  std::uint32_t boundaryIdle = 0;
  std::uint64_t boundaryEpoch = 0;
  mrec_call_track track;
  // Called at every access through either table, after it is logged.
  std::function<void(const MemoryAccess& access)> accessed;
  std::vector<mrec_fallback_event> admissionRequests;
  std::vector<MemoryAccess> ioAccesses;    // through the I/O slot's table
  std::vector<MemoryAccess> ramAccesses;   // through the RAM table, when given
  // At every access through either table: the instructions executed so far
  // (jit_instructions + fallback_instructions), the device clock's view.
  std::vector<std::uint64_t> accessCounts;
  // The same count at every access through the I/O slot's table only.
  std::vector<std::uint64_t> ioCounts;

 private:
  static GuestMachine& of(mrec_state* state);
  static int onBoundary(mrec_state* state, std::uint32_t pc, std::uint32_t* newPc, void* opaque);
  static int onAdmission(mrec_state* state, const mrec_fallback_event* event, void* opaque);
  static void onCop2(mrec_state* state, std::uint32_t opcode);
  static void onTransfer(mrec_state* state, std::uint32_t opcode, std::uint32_t value);
  static void onEnableRam(mrec_state* state, bool enable);
  std::uint8_t* host(std::uint32_t address);

  std::vector<std::uint8_t> ramBuffer_;
  std::uint8_t* mirrored_ = nullptr;  // four views of one 2 MiB memory
  std::uint8_t* ram_ = nullptr;
  std::vector<std::uint8_t> bios_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> io_;
  std::vector<mrec_mem_map> map_;
  mrec_state* state_ = nullptr;
  bool admits_ = false;
};

// The track's step at an entry of pc as the executor takes it, the call
// word read from RAM where ra moved and RAM's first window holds ra - 8.
void enterTracked(mrec_call_track& track, std::uint32_t pc, const mrec_registers& registers, const std::uint8_t* ram);

// Where the test programs were built.
std::string guestPath(const std::string& file);

}  // namespace recompiler_test
