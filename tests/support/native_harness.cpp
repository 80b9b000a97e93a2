/*
 * Helpers for tests that run a native or its guest routine on a Core and compare what each leaves
 * behind. Memory access goes through host pointers into RAM and the scratchpad. A call is set up
 * as an O32 caller would: arguments in a0-a3, sp at kCallStack and ra at kCallReturn.
 * compareWithGuest captures the machine, runs the guest routine, captures again, restores the
 * start and runs the native, then diffs the two end states. The rest places a guest executable as
 * a code module and reads back ordering-table slot assignments and held GPU packets.
 */
#include "tests/support/native_harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "tests/support/mips_guest.h"

namespace test_support {
namespace {

// Bit 30 of the COP0 Status register (cop0[12]), which makes coprocessor 2, the GTE, usable.
constexpr std::uint32_t kStatusGteUsable = 0x40000000;
// Bounds every guest run started here, through dispatchGuest or callOriginal.
constexpr psx::cpu::ExecutionBudget kGuestCallBudget{kGuestCallCycles, 100'000};

// Indexed by GTE data register number, for gteDifferences' report.
constexpr const char* kDataNames[32] = {"VXY0", "VZ0",  "VXY1", "VZ1",  "VXY2", "VZ2",  "RGBC", "OTZ",
                                        "IR0",  "IR1",  "IR2",  "IR3",  "SXY0", "SXY1", "SXY2", "SXYP",
                                        "SZ0",  "SZ1",  "SZ2",  "SZ3",  "RGB0", "RGB1", "RGB2", "RES1",
                                        "MAC0", "MAC1", "MAC2", "MAC3", "IRGB", "ORGB", "LZCS", "LZCR"};
// Indexed by GTE control register number; names joining two fields are registers that hold a pair
// of 16-bit values in one word.
constexpr const char* kControlNames[32] = {"RT11RT12", "RT13RT21", "RT22RT23", "RT31RT32", "RT33", "TRX",  "TRY",
                                           "TRZ",      "L11L12",   "L13L21",   "L22L23",   "L31L32", "L33", "RBK",
                                           "GBK",      "BBK",      "LR1LR2",   "LR3LG1",   "LG2LG3", "LB1LB2",
                                           "LB3",      "RFC",      "GFC",      "BFC",      "OFX",  "OFY",  "H",
                                           "DQA",      "DQB",      "ZSF3",     "ZSF4",     "FLAG"};

// A broken test, not a guest fault.
std::uint8_t* hostBytes(Core& core, std::uint32_t address, std::uint32_t size) {
  // Any span host_ptr cannot map aborts the process instead of returning an error, so every poke
  // and peek below either succeeds or ends the run.
  std::uint8_t* bytes = core.host_ptr(GuestSpan{address, size});
  if (bytes == nullptr) {
    quorin::error("test", "FATAL: 0x{:08X} (+{}) is neither RAM nor scratchpad", address, size);
    std::abort();
  }
  return bytes;
}

// memcpy lets the guest address be unaligned and copies the value's host byte representation as
// is.
template <typename T>
void poke(Core& core, std::uint32_t address, T value) {
  std::memcpy(hostBytes(core, address, sizeof value), &value, sizeof value);
}

template <typename T>
T peek(Core& core, std::uint32_t address) {
  T value;
  std::memcpy(&value, hostBytes(core, address, sizeof value), sizeof value);
  return value;
}

// Compares whole words at byte offsets not in [skipFrom, skipTo); trailing bytes past the last
// full word are ignored, and actual must be at least as long as expected. Only the first limit
// differences are printed. With limit 2 and five differing words, two lines are printed and then
// "3 more differing words".
void compareWords(std::string& out, std::string_view area, std::uint32_t base, std::span<const std::uint8_t> expected,
                  std::span<const std::uint8_t> actual, std::uint32_t skipFrom, std::uint32_t skipTo,
                  std::size_t limit) {
  std::size_t found = 0;
  for (std::uint32_t at = 0; at + 4 <= expected.size(); at += 4) {
    if (at >= skipFrom && at < skipTo) continue;
    if (std::memcmp(expected.data() + at, actual.data() + at, 4) == 0) continue;
    if (found++ >= limit) continue;
    std::uint32_t want, got;
    std::memcpy(&want, expected.data() + at, 4);
    std::memcpy(&got, actual.data() + at, 4);
    out += fmt::format("{} 0x{:08X}: expected 0x{:08X}, got 0x{:08X}\n", area, base + at, want, got);
  }
  if (found > limit) out += fmt::format("{}: {} more differing words\n", area, found - limit);
}

// Registers past the given arguments keep their values. More than four arguments aborts because
// nothing here builds the stack slots that further O32 arguments would need.
void prepareCall(Core& core, std::span<const std::uint32_t> arguments) {
  if (arguments.size() > 4) {
    quorin::error("test", "FATAL: {} arguments; a call takes at most four", arguments.size());
    std::abort();
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) core.gpr[4 + i] = arguments[i];
  core.gpr[29] = kCallStack;
  core.gpr[31] = kCallReturn;
}

// Only guest runs set the GTE-usable bit; native calls made through callNative alone leave Status
// as it is.
void prepareGuestCall(Core& core, std::span<const std::uint32_t> arguments) {
  prepareCall(core, arguments);
  // The games run with the GTE enabled; a routine using it would otherwise
  // take a coprocessor-unusable exception.
  core.cop0[12] |= kStatusGteUsable;
}

// v0 and v1 are read after the call, whether or not it returned.
CallOutcome outcome(Core& core, psx::cpu::ExecutionResult result) {
  return {std::move(result), core.gpr[2], core.gpr[3]};
}

}  // namespace

void poke8(Core& core, std::uint32_t address, std::uint8_t value) { poke(core, address, value); }
void poke16(Core& core, std::uint32_t address, std::uint16_t value) { poke(core, address, value); }
void poke32(Core& core, std::uint32_t address, std::uint32_t value) { poke(core, address, value); }

// Words are stored at consecutive word addresses from address, each through poke32's mapping
// check.
void pokeWords(Core& core, std::uint32_t address, std::span<const std::uint32_t> words) {
  for (const std::uint32_t word : words) {
    poke32(core, address, word);
    address += 4;
  }
}

std::uint8_t peek8(Core& core, std::uint32_t address) { return peek<std::uint8_t>(core, address); }
std::uint16_t peek16(Core& core, std::uint32_t address) { return peek<std::uint16_t>(core, address); }
std::uint32_t peek32(Core& core, std::uint32_t address) { return peek<std::uint32_t>(core, address); }

std::vector<std::uint32_t> peekWords(Core& core, std::uint32_t address, std::size_t count) {
  std::vector<std::uint32_t> words(count);
  for (std::uint32_t& word : words) {
    word = peek32(core, address);
    address += 4;
  }
  return words;
}

// Data registers 12-15 come from the raw state rather than readData; std::min maps 15 to raw word
// 14, so SXYP reads as SXY2. Every other register goes through the GTE's register reads.
GteRegisters GteRegisters::read(psx::cpu::Gte& gte) {
  GteRegisters registers;
  const psx::cpu::GteRawState raw = gte.saveRaw();
  for (unsigned r = 0; r < 32; ++r) {
    if (r >= 12 && r <= 15) {
      // The screen FIFO is read as the guest's MFC2 sees it: SXYP is SXY2.
      std::memcpy(&registers.data[r], raw.registers.data() + 4 * std::min(r, 14u), 4);
    } else {
      registers.data[r] = gte.readData(r);
    }
    registers.control[r] = gte.readControl(r);
  }
  return registers;
}

// IRGB (28) is written before IR1-IR3 and SXYP (15) before SXY0-SXY2, so the direct writes that
// follow decide those registers. Data registers 29 and 31 are never written.
void GteRegisters::load(psx::cpu::Gte& gte) const {
  gte.writeData(28, data[28]);
  for (unsigned r = 0; r < 12; ++r) gte.writeData(r, data[r]);
  gte.writeData(15, data[15]);
  for (unsigned r = 12; r < 15; ++r) gte.writeData(r, data[r]);
  for (unsigned r = 16; r < 28; ++r) gte.writeData(r, data[r]);
  gte.writeData(30, data[30]);
  for (unsigned r = 0; r < 32; ++r) gte.writeControl(r, control[r]);
}

// Unlike compareWords, this reports every differing register, data registers first, with no limit.
std::string gteDifferences(const GteRegisters& expected, const GteRegisters& actual) {
  std::string out;
  for (unsigned r = 0; r < 32; ++r) {
    if (expected.data[r] != actual.data[r]) {
      out += fmt::format("{} (data {}): expected 0x{:08X}, got 0x{:08X}\n", kDataNames[r], r, expected.data[r],
                         actual.data[r]);
    }
  }
  for (unsigned r = 0; r < 32; ++r) {
    if (expected.control[r] != actual.control[r]) {
      out += fmt::format("{} (control {}): expected 0x{:08X}, got 0x{:08X}\n", kControlNames[r], r,
                         expected.control[r], actual.control[r]);
    }
  }
  return out;
}

// The GTE is kept twice: as readable registers for comparison, and as raw state, which is what
// restore puts back.
GuestState GuestState::capture(Core& core) {
  GuestState state;
  state.ram.assign(core.ram.begin(), core.ram.end());
  state.scratchpad.assign(core.scratchpad.begin(), core.scratchpad.end());
  state.gte = GteRegisters::read(core.gte());
  state.gteRaw = core.gte().saveRaw();
  state.gpr = core.gpr;
  return state;
}

// Only RAM, scratchpad, GTE and general registers are put back; COP0 and everything else in the
// Core keep their current values.
void GuestState::restore(Core& core) const {
  std::copy(ram.begin(), ram.end(), core.ram.begin());
  std::copy(scratchpad.begin(), scratchpad.end(), core.scratchpad.begin());
  core.gte().restoreRaw(gteRaw);
  core.gpr = gpr;
}

// Words at RAM offsets from kStackScratchBytes below the call stack's top to 0x100 above it are
// not compared, and neither are general registers outside kO32PreservedOrResultRegisters. The
// scratchpad is compared in full, and the GTE always without a limit.
std::string differences(const GuestState& expected, const GuestState& actual, std::size_t limit) {
  std::string out;
  const std::uint32_t stackTop = kCallStack & (Core::kRamBytes - 1);
  compareWords(out, "RAM", 0x80000000, expected.ram, actual.ram, stackTop - kStackScratchBytes, stackTop + 0x100,
               limit);
  compareWords(out, "scratchpad", Core::kScratchpadBase, expected.scratchpad, actual.scratchpad, 0, 0, limit);
  out += gteDifferences(expected.gte, actual.gte);
  for (const unsigned r : psx::cpu::kO32PreservedOrResultRegisters) {
    if (expected.gpr[r] != actual.gpr[r]) {
      out += fmt::format("{}: expected 0x{:08X}, got 0x{:08X}\n", psx::cpu::gprName(r), expected.gpr[r],
                         actual.gpr[r]);
    }
  }
  return out;
}

// A native call goes through invokeNativeFunction with the same register setup a guest call gets.
CallOutcome callNative(Core& core, std::uint32_t address, psx::cpu::NativeFunction function,
                       std::span<const std::uint32_t> arguments) {
  prepareCall(core, arguments);
  return outcome(core, psx::cpu::invokeNativeFunction(core, address, function));
}

CallOutcome callGuest(Core& core, std::uint32_t address, std::span<const std::uint32_t> arguments) {
  prepareGuestCall(core, arguments);
  return outcome(core, psx::cpu::dispatchGuest(core, address, kGuestCallBudget, "native harness"));
}

// The order matters: the native starts from the restored start state, and its end is compared
// against the guest's end. restore does not touch cop0, so the GTE-usable bit set for the guest
// run stays set during the native run. When the guest routine did not return, its exit is added to
// the differences.
Comparison compareWithGuest(Core& core, std::uint32_t address, psx::cpu::NativeFunction function,
                            std::span<const std::uint32_t> arguments) {
  const GuestState start = GuestState::capture(core);
  Comparison comparison;
  prepareGuestCall(core, arguments);
  comparison.guest = outcome(core, psx::cpu::callOriginal(core, address, kGuestCallBudget));
  const GuestState guestEnd = GuestState::capture(core);
  start.restore(core);
  comparison.native = callNative(core, address, function, arguments);
  comparison.differences = differences(guestEnd, GuestState::capture(core));
  if (!comparison.guest.result.returned()) {
    comparison.differences += fmt::format("the guest routine did not return: {} at 0x{:08X} {}\n",
                                          psx::cpu::executionExitName(comparison.guest.result.reason),
                                          comparison.guest.result.pc, comparison.guest.result.message);
  }
  return comparison;
}

// On failure, returns nullopt with error as readGuestExe left it. Otherwise the bytes are stored
// at their load address and a module named module is activated over physical [address, address +
// size) with the bytes' digest. The result is the program's entry point.
std::optional<std::uint32_t> placeGuestProgram(Core& core, const std::string& path, std::string_view module,
                                               std::string& error) {
  const std::optional<GuestProgram> program = readGuestExe(path, error);
  if (!program) return std::nullopt;
  core.mem_write(program->address, program->bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
  const std::uint32_t physical = program->address & 0x1FFFFFFFu;
  const auto size = static_cast<std::uint32_t>(program->bytes.size());
  psx::code_module::activate(core, module, {physical, physical + size}, psx::code_module::digest(program->bytes));
  return program->entry;
}

// Each node's result is whatever tables.assigned reports after the walk starts, in the order of
// nodes.
std::vector<std::optional<psx::present::OtSlot>> assignedSlots(Core& core, std::span<const std::uint32_t> nodes) {
  psx::gpu::OtTables& tables = core.otTables();
  // Sorting is all a walk's start does; the assignments stay for the walk.
  tables.beginWalk();
  std::vector<std::optional<psx::present::OtSlot>> slots;
  for (const std::uint32_t node : nodes) slots.push_back(tables.assigned(node));
  return slots;
}

std::optional<psx::present::OtSlot> emptySlotAfter(Core& core, std::uint32_t node) {
  return core.otTables().emptyAfter(node);
}

// Each packet's words are copied into the result, so the list does not depend on the selection
// made here.
std::vector<HeldPacket> heldPackets(Core& core, std::uint32_t table) {
  psx::gpu::HostPackets& packets = core.hostPackets();
  packets.select(table);
  std::vector<HeldPacket> held;
  for (std::size_t i = 0; i < packets.selectedCount(); ++i) {
    const psx::gpu::HostPackets::Packet& packet = packets.selectedPacket(i);
    const auto words = packets.words(packet);
    held.push_back({packet.node, packet.after, packet.site, {words.begin(), words.end()}});
  }
  return held;
}

}  // namespace test_support
