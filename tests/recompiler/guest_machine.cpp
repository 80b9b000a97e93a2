/*
 * Builds a recompiler state over host buffers laid out like the console's memory map, and records
 * what the recompiler does to it. Static callbacks find their machine through the state's context
 * pointer and append to the machine's public vectors, then call the optional std::function hooks.
 * Memory tables log each I/O access, and each RAM and scratchpad access when asked. Each entry is
 * stamped with the instructions executed so far before the access is carried out on the buffer.
 * host() translates guest addresses for poke, peek and load, which write behind the recompiler's
 * back; only load invalidates what it wrote.
 */
#include "tests/recompiler/guest_machine.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace recompiler_test {
namespace {

constexpr std::uint32_t kIoBase = 0x1F801000;
// Bit 30 of Status, written to cp0[12] once the state exists.
constexpr std::uint32_t kGeometryEnabled = 0x40000000;

template <int Bits>
std::uint32_t readHost(const void* host) {
  std::uint32_t value = 0;
  // Copies Bits / 8 bytes into value, which on a little-endian host fills its low-order bytes and
  // leaves the rest 0.
  std::memcpy(&value, host, Bits / 8);
  return value;
}

template <int Bits>
void writeHost(void* host, std::uint32_t value) {
  std::memcpy(host, &value, Bits / 8);
}

void countAccess(mrec_state* state, GuestMachine& machine, bool io, MemoryAccess access) {
  const mrec_execution_stats& stats = *mrec_get_execution_stats(state);
  // The stamp is jit_instructions + fallback_instructions at the moment of the access.
  machine.accessCounts.push_back(stats.jit_instructions + stats.fallback_instructions);
  if (io) machine.ioCounts.push_back(machine.accessCounts.back());
  if (machine.accessed) machine.accessed(access);
}

// The tables record every access in the machine's log and keep the values
// in their memory. The RAM table also reports every store to invalidation,
// the way the machine core's booked stores do.
template <int Bits, std::vector<MemoryAccess> GuestMachine::*Log, bool Reports>
void recordStore(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  auto& machine = *static_cast<GuestMachine*>(mrec_get_context(state));
  (machine.*Log).push_back({'s', Bits, address, value});
  // io is true only for the instantiations that log to ioAccesses. The hook runs before writeHost,
  // so it sees memory as it was before the store.
  countAccess(state, machine, Log == &GuestMachine::ioAccesses, (machine.*Log).back());
  writeHost<Bits>(host, value);
  // Only the RAM table reports its stores to invalidation.
  if (Reports) mrec_invalidate(state, address, Bits / 8);
}

template <int Bits, std::vector<MemoryAccess> GuestMachine::*Log>
std::uint32_t recordLoad(mrec_state* state, std::uint32_t, void* host, std::uint32_t address) {
  auto& machine = *static_cast<GuestMachine*>(mrec_get_context(state));
  const std::uint32_t value = readHost<Bits>(host);
  (machine.*Log).push_back({'l', Bits, address, value});
  countAccess(state, machine, Log == &GuestMachine::ioAccesses, (machine.*Log).back());
  return value;
}

template <int Bits>
constexpr auto ioStore = recordStore<Bits, &GuestMachine::ioAccesses, false>;
template <int Bits>
constexpr auto ioLoad = recordLoad<Bits, &GuestMachine::ioAccesses>;
template <int Bits>
constexpr auto ramStore = recordStore<Bits, &GuestMachine::ramAccesses, true>;
template <int Bits>
constexpr auto ramLoad = recordLoad<Bits, &GuestMachine::ramAccesses>;

// Stores of 8, 16 and 32 bits, then loads of the same widths; the last two slots reuse the 32-bit
// load and store.
const mrec_memory_ops kIoOps = {ioStore<8>, ioStore<16>, ioStore<32>, ioLoad<8>,
                                ioLoad<16>, ioLoad<32>,  ioLoad<32>,  ioStore<32>};
const mrec_memory_ops kRamOps = {ramStore<8>, ramStore<16>, ramStore<32>, ramLoad<8>,
                                 ramLoad<16>, ramLoad<32>,  ramLoad<32>,  ramStore<32>};

// Four 2 MiB views, 8 MiB in all.
constexpr std::size_t kMirroredBytes = 0x800000;

std::uint8_t* mapMirroredRam() {
  const int fd = memfd_create("guest ram", 0);
  // Reserving the whole range first, with no access, keeps the four fixed mappings next to each
  // other.
  void* reserved = mmap(nullptr, kMirroredBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fd < 0 || ftruncate(fd, 0x200000) != 0 || reserved == MAP_FAILED) {
    ADD_FAILURE() << "no memory for mirrored RAM";
    std::abort();
  }
  auto* base = static_cast<std::uint8_t*>(reserved);
  for (std::size_t view = 0; view < 4; ++view) {
    // MAP_FIXED places view n at base + n * 0x200000 over the reservation. MAP_SHARED on the one
    // file makes a write through any view show in all four.
    if (mmap(base + view * 0x200000, 0x200000, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) ==
        MAP_FAILED) {
      ADD_FAILURE() << "cannot map a RAM mirror";
      std::abort();
    }
  }
  // The mappings keep the memory after the descriptor is closed.
  close(fd);
  return base;
}

}  // namespace

std::string guestPath(const std::string& file) { return std::string(GUEST_DIR) + "/" + file; }

GuestMachine::GuestMachine(Options options)
    : bios_(0x80000), scratch_(0x400), io_(0x2000), map_(18) {
  if (options.contiguousMirrors) {
    mirrored_ = mapMirroredRam();
    ram_ = mirrored_;
  } else {
    ramBuffer_.resize(0x200000);
    ram_ = ramBuffer_.data();
  }
  // With ramCallbacks, RAM and scratchpad go through kRamOps; otherwise they have no table.
  const mrec_memory_ops* memoryOps = options.ramCallbacks ? &kRamOps : nullptr;
  map_[0] = {0x00000000, 0x200000, ram_, memoryOps, nullptr};
  map_[1] = {0x1FC00000, 0x80000, bios_.data(), nullptr, nullptr};
  map_[2] = {0x1F800000, 0x400, scratch_.data(), memoryOps, nullptr};
  map_[4] = {kIoBase, 0x2000, io_.data(), &kIoOps, nullptr};
  for (int i = 6; i <= 8; ++i) {
    const auto base = static_cast<std::uint32_t>(0x200000 * (i - 5));
    // Slots 6 to 8 start at 0x200000, 0x400000 and 0x600000 and name slot 0 as their original.
    // They get a host pointer only with contiguous mirrors; for slot 6 that is mirrored_ +
    // 0x200000.
    map_[i] = {base, 0x200000, mirrored_ ? mirrored_ + base : nullptr, nullptr, &map_[0]};
  }
  map_[17] = {0x2000000, options.codeBufferSize, options.codeBuffer, nullptr, nullptr};
  mrec_ops ops{};
  ops.cop2_transfer_notice = options.transferNotice ? &GuestMachine::onTransfer : nullptr;
  ops.cop2_operation = &GuestMachine::onCop2;
  ops.enable_ram = &GuestMachine::onEnableRam;
  // Every direct-access query is answered yes.
  if (options.directHardware) ops.direct_hw_query = [](mrec_state*, std::uint32_t, bool, std::uint8_t) { return true; };
  ops.block_boundary = options.boundary ? &GuestMachine::onBoundary : nullptr;
  admits_ = options.admit;
  // The track is cleared before its address is handed to mrec_follow_calls.
  mrec_track_clear(&track);
  ops.block_boundary_opaque = this;
  ops.fallback_admission = options.admission ? &GuestMachine::onAdmission : nullptr;
  ops.fallback_admission_opaque = this;
  ops.context = this;
  state_ = mrec_init("test", map_.data(), map_.size(), &ops);
  EXPECT_NE(state_, nullptr);
  // As a title leaves Status once it has set up geometry: the coprocessor on.
  if (state_) regs().cp0[12] = kGeometryEnabled;
  // The executor's watch and call tracking are set up only when entries are admitted.
  if (state_ && options.admit) {
    mrec_watch_boundary(state_, &boundaryIdle, &boundaryEpoch);
    mrec_follow_calls(state_, &track);
  }
}

GuestMachine::~GuestMachine() {
  if (state_) mrec_destroy(state_);
  // Unmapping the whole reservation removes all four views.
  if (mirrored_) munmap(mirrored_, kMirroredBytes);
}

GuestMachine& GuestMachine::of(mrec_state* state) { return *static_cast<GuestMachine*>(mrec_get_context(state)); }

int GuestMachine::onBoundary(mrec_state* state, std::uint32_t pc, std::uint32_t* newPc, void* opaque) {
  GuestMachine& machine = of(state);
  EXPECT_EQ(opaque, &machine);
  machine.boundaryPcs.push_back(pc);
  if (machine.admits_) enterTracked(machine.track, pc, machine.regs(), machine.ram());
  const int answer = machine.boundary ? machine.boundary(pc, newPc) : 0;
  // An entry is admitted only when the test's callback, or its default of 0, lets the block run.
  if (answer == 0 && machine.admits_) mrec_admit_entry(state, pc);
  return answer;
}

void enterTracked(mrec_call_track& track, std::uint32_t pc, const mrec_registers& registers, const std::uint8_t* ram) {
  const std::uint32_t ra = registers.gpr[31];
  // ra points past a call and its delay slot, so ra - 8 is the call word. Its offset is taken
  // within the 2 MiB of RAM.
  const std::uint32_t offset = (ra - 8) & 0x1FFFFF;
  std::uint32_t word = 0;
  // Reads only when ra differs from cached_return and ra - 8 has bits 23 to 28 clear, that is,
  // when it lies in RAM or its mirrors in any segment. For ra = 0x80010008 the word is read at
  // offset 0x10000; otherwise word stays 0.
  if (ra != track.cached_return && ((ra - 8) & 0x1F800000u) == 0 && offset <= 0x1FFFFC) {
    std::memcpy(&word, ram + offset, 4);
  }
  mrec_track_enter(&track, pc, ra, registers.gpr, word);
}

int GuestMachine::onAdmission(mrec_state* state, const mrec_fallback_event* event, void* opaque) {
  GuestMachine& machine = of(state);
  EXPECT_EQ(opaque, &machine);
  machine.admissionRequests.push_back(*event);
  // With no test callback, every fallback is answered 0.
  return machine.admission ? machine.admission(*event) : 0;
}

void GuestMachine::onCop2(mrec_state* state, std::uint32_t opcode) {
  GuestMachine& machine = of(state);
  machine.cop2Operations.push_back(opcode);
  if (machine.cop2Operation) machine.cop2Operation(opcode);
}

void GuestMachine::onTransfer(mrec_state* state, std::uint32_t opcode, std::uint32_t value) {
  of(state).cop2Transfers.emplace_back(opcode, value);
}

void GuestMachine::onEnableRam(mrec_state* state, bool enable) { of(state).ramEnables.push_back(enable); }

std::uint8_t* GuestMachine::host(std::uint32_t address) {
  // Masking folds the kuseg, kseg0 and kseg1 segments onto physical addresses; under 8 MiB, the
  // mirrors fold onto RAM, so 0x80620000 lands at offset 0x20000. I/O addresses have no host here:
  // they record a failure and give null.
  const std::uint32_t physical = address & 0x1FFFFFFF;
  if (physical < 0x800000) return ram_ + (physical & 0x1FFFFF);
  if (physical >= 0x1FC00000 && physical < 0x1FC80000) return bios_.data() + (physical - 0x1FC00000);
  if (physical >= 0x1F800000 && physical < 0x1F800400) return scratch_.data() + (physical - 0x1F800000);
  ADD_FAILURE() << "no test memory at " << std::hex << address;
  return nullptr;
}

void GuestMachine::poke(std::uint32_t address, const std::vector<std::uint32_t>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Words with no host memory are skipped. Nothing is invalidated, so a test must call
    // mrec_invalidate itself before running rewritten code.
    if (std::uint8_t* at = host(address + 4 * static_cast<std::uint32_t>(i))) std::memcpy(at, &words[i], 4);
  }
}

std::uint32_t GuestMachine::peek(std::uint32_t address) {
  std::uint32_t value = 0;
  // Unmapped addresses read as 0.
  if (const std::uint8_t* at = host(address)) std::memcpy(&value, at, 4);
  return value;
}

void GuestMachine::load(const test_support::GuestProgram& program) {
  for (std::size_t i = 0; i < program.bytes.size(); ++i) {
    *host(program.address + static_cast<std::uint32_t>(i)) = program.bytes[i];
  }
  // Invalidating after the copy makes blocks built from the old bytes be rebuilt.
  mrec_invalidate(state_, program.address, static_cast<std::uint32_t>(program.bytes.size()));
}

test_support::GuestProgram GuestMachine::loadExe(const std::string& name) {
  std::string error;
  auto program = test_support::readGuestExe(guestPath(name), error);
  EXPECT_TRUE(program) << error;
  // On failure the test gets an empty program and nothing is loaded.
  if (!program) return {};
  load(*program);
  return *program;
}

std::uint32_t GuestMachine::run(std::uint32_t pc, std::uint32_t cycles) {
  // The count starts at 0, so cycles is the whole budget of this run.
  mrec_reset_cycle_count(state_, 0);
  return mrec_execute(state_, pc, cycles);
}

}  // namespace recompiler_test
