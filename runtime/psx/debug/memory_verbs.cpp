/*
 * Implements debug verbs that read, write and call into guest memory and report machine state.
 * Reads pass through mapped, so they touch only RAM or scratchpad, and are capped at 256 bytes or
 * 64 words. Writes take the guest store path after refusing unaligned or undeliverable stores.
 * callGuest runs guest code under the current turn's budget, with the register file saved and then
 * restored. The remaining verbs arm and query the Core's store watch, print the executor's
 * counters and write RAM through the Snapshotter into a scratch file.
 */
#include "runtime/psx/debug/memory_verbs.h"

#include <array>

#include <fmt/format.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/snapshotter.h"
#include "runtime/psx/debug/store_watch.h"

namespace psx::debug::verbs {
namespace {

constexpr std::uint32_t kMaxBytes = 256;
constexpr std::uint32_t kDefaultBytes = 16;
constexpr std::uint32_t kMaxWords = 64;
constexpr std::uint32_t kDefaultWords = 8;
constexpr const char* kDefaultRamName = "dbg_ram.bin";

// The whole span must be RAM or scratchpad: a debug read never reaches a
// device register, whose read may have side effects.
bool mapped(Core& core, std::uint32_t address, std::uint32_t bytes) {
  // The whole span is checked in one lookup; null means some part of it is not RAM or scratchpad.
  return core.host_ptr({address, bytes}) != nullptr;
}

// What a guest call may leave changed in the register file.
struct RegisterFile {
  // Copies the 32 general registers, hi, lo and pc.
  explicit RegisterFile(const Core& core) : gpr(core.gpr), hi(core.hi), lo(core.lo), pc(core.pc) {}
  void restore(Core& core) const {
    core.gpr = gpr;
    core.hi = hi;
    core.lo = lo;
    core.pc = pc;
  }
  std::array<std::uint32_t, 32> gpr;
  std::uint32_t hi;
  std::uint32_t lo;
  std::uint32_t pc;
};

}  // namespace

void readBytes(const Call& call) {
  const std::optional<std::uint32_t> address = call.args.hex(1);
  if (!address) return call.usage("usage: r <hex> [n]");
  // Example: "r 80010000 1000" reads 256 bytes and says nothing of the cut; with no count it reads
  // 16.
  const std::uint32_t count = std::min(call.args.number(2).value_or(kDefaultBytes), kMaxBytes);
  if (!mapped(call.core, *address, count)) {
    return call.refuse(fmt::format("[r] refused: {:08X}+{} is not guest RAM or scratchpad", *address, count));
  }
  std::string line = fmt::format("{:08X}:", *address);
  for (std::uint32_t i = 0; i < count; ++i) line += fmt::format(" {:02X}", call.core.mem_r8(*address + i));
  call.reply(line);
}

// Unlike r, this verb reports when the count was cut.
void readWords(const Call& call) {
  const std::optional<std::uint32_t> address = call.args.hex(1);
  if (!address) return call.usage("usage: rw <hex> [n]");
  const std::uint32_t requested = call.args.number(2).value_or(kDefaultWords);
  const std::uint32_t served = std::min(requested, kMaxWords);
  if (!mapped(call.core, *address, served * 4)) {
    return call.refuse(
        fmt::format("[rw] refused: {:08X}+{} word(s) is not guest RAM or scratchpad", *address, served));
  }
  std::string line = fmt::format("{:08X}:", *address);
  for (std::uint32_t i = 0; i < served; ++i) line += fmt::format(" {:08X}", call.core.mem_r32(*address + 4 * i));
  call.reply(line);
  // Example: "rw 80010000 100" reads 64 words, then names 0x80010100..0x8001018C as not read.
  if (served < requested) {
    call.reply(fmt::format("[rw] SHORT ANSWER: served {} of {} word(s); 0x{:08X}..0x{:08X} were NOT read", served,
                           requested, *address + 4 * served, *address + 4 * requested - 4));
  }
}

// The value is cut to the store's width, and the reply shows the same cut. Example: "w8 80010000
// 1FF" stores FF and replies "[80010000] <- FF".
template <unsigned kBytes>
void writeMemory(const Call& call) {
  const std::optional<std::uint32_t> address = call.args.hex(1);
  const std::optional<std::uint32_t> value = call.args.hex(2);
  if (!address || !value) return call.usage(fmt::format("usage: w{} <hex-address> <hex-value>", kBytes * 8));
  // A store goes where a guest store goes, device registers included. One
  // the bus would drop is refused in words, or its answer would say it was
  // made; and the store path would spend on it the one full report of an
  // unmapped or unaligned access, which tells where a guest went wrong. From
  // the debugger it is only a wrong address.
  if (Core::unalignedRegisterAccess(*address, kBytes)) {
    return call.refuse(fmt::format("[w{}] refused: {:08X}+{} is unaligned, and no device register answers an "
                                   "unaligned store",
                                   kBytes * 8, *address, kBytes));
  }
  if (!call.core.takesStore(*address, kBytes)) {
    return call.refuse(fmt::format("[w{}] refused: {:08X}+{} does not lie wholly in RAM and reaches no device",
                                   kBytes * 8, *address, kBytes));
  }
  constexpr auto kSource = psx::cpu::ExecutableWriteSource::kMappedStore;
  if constexpr (kBytes == 1) {
    call.core.mem_w8(*address, static_cast<std::uint8_t>(*value), kSource);
    call.reply(fmt::format("[{:08X}] <- {:02X}", *address, *value & 0xFFu));
  } else if constexpr (kBytes == 2) {
    call.core.mem_w16(*address, static_cast<std::uint16_t>(*value), kSource);
    call.reply(fmt::format("[{:08X}] <- {:04X}", *address, *value & 0xFFFFu));
  } else {
    call.core.mem_w32(*address, *value, kSource);
    call.reply(fmt::format("[{:08X}] <- {:08X}", *address, *value));
  }
}

// These match the extern template declarations in the header, so other files use these three
// copies.
template void writeMemory<1>(const Call&);
template void writeMemory<2>(const Call&);
template void writeMemory<4>(const Call&);

// Only the first 4 bytes at the entry are checked for being mapped.
void callGuest(const Call& call) {
  const std::optional<std::uint32_t> entry = call.args.hex(1);
  if (!entry) return call.usage("usage: call <hex> [a0..a3]");
  if (!mapped(call.core, *entry, 4)) {
    return call.refuse(fmt::format("[call] refused: {:08X} is not guest RAM or scratchpad", *entry));
  }
  // Words 2 to 5 fill a0..a3 in order. The first word that is not hex stops the fill, and the
  // arguments after it stay 0.
  std::array<std::uint32_t, 4> arguments{};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::optional<std::uint32_t> word = call.args.hex(2 + i);
    if (!word) break;
    arguments[i] = *word;
  }
  Core& core = call.core;
  // The machine stopped between two fields with live guest state in every
  // register; a call from the debugger must leave none of it changed.
  const RegisterFile saved(core);
  const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
      core, *entry, arguments, psx::cpu::ExecutionBudget::currentTurn(core));
  if (result.returned()) {
    // v0 and v1 are gpr[2] and gpr[3]. They are read here, before restore puts back the saved
    // registers.
    call.reply(fmt::format("call {:08X}(a0={:08X},a1={:08X},a2={:08X},a3={:08X}) -> v0={:08X} v1={:08X}", *entry,
                           arguments[0], arguments[1], arguments[2], arguments[3], core.gpr[2], core.gpr[3]));
  } else {
    call.reply(fmt::format("call {:08X} exited {} at {:08X} after {} cycles: {}", *entry,
                           psx::cpu::executionExitName(result.reason), result.pc, result.cycles, result.message));
  }
  // The registers are restored before the result is passed on.
  saved.restore(core);
  psx::cpu::completeOrPropagate(core, result);
}

// Eight lines of four registers each, then hi and lo.
void registers(const Call& call) {
  const Core& core = call.core;
  for (unsigned r = 0; r < 32; r += 4) {
    call.reply(fmt::format(" r{:<2}={:08X} r{:<2}={:08X} r{:<2}={:08X} r{:<2}={:08X}", r, core.gpr[r], r + 1,
                           core.gpr[r + 1], r + 2, core.gpr[r + 2], r + 3, core.gpr[r + 3]));
  }
  call.reply(fmt::format(" hi={:08X} lo={:08X}", core.hi, core.lo));
}

void watch(const Call& call) {
  const std::optional<std::uint32_t> lo = call.args.hex(1);
  const std::optional<std::uint32_t> hi = call.args.hex(2);
  if (!lo || !hi) return call.usage("usage: watch <lo-hex> <hi-hex>");
  // The range is armed as given, and the reply shows it as half-open.
  call.core.storeWatch().arm({*lo, *hi});
  call.reply(fmt::format("watch [{:08X},{:08X})", *lo, *hi));
}

void unwatch(const Call& call) {
  // An empty range, {0, 0}, takes the place of the armed one.
  call.core.storeWatch().arm({0, 0});
  call.reply("unwatch");
}

void watchHits(const Call& call) { call.reply(fmt::format("watch hits={}", call.core.storeWatch().hits())); }

void guestLedger(const Call& call) {
  for (const std::string& line : psx::cpu::ledgerLines(call.core.mrecExecutor().counters())) call.reply(line);
}

void dumpRam(const Call& call) {
  std::string error;
  // Word 1 names the file, or dbg_ram.bin when it is absent. The reply notes that a .spad file is
  // written alongside.
  const std::optional<std::string> path =
      DebugCommands::scratchFile("bin", DebugCommands::pathOr(call, 1, kDefaultRamName), error);
  if (!path) return call.refuse(fmt::format("dumpram refused: {}", error));
  if (!Snapshotter::writeRam(call.core, *path)) return call.refuse(fmt::format("dumpram: cannot write {}", *path));
  call.reply(fmt::format("dumpram -> {} (+ .spad)", *path));
}

}  // namespace psx::debug::verbs
