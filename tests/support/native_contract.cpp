/*
 * Checks a native override against the guest routine it replaces by running both from one seeded
 * start. checkNativeContract seeds registers and stack arguments, captures the machine, and runs
 * the original. It then restores the capture and dispatches to the installed native while a
 * LogCapture collects invalidation lines. A Probes object puts probe in front of each watched
 * callee, recording every sub-call into whichever vector recording names. The ends are then
 * compared register by register, word by word, in the GTE and against the booked store ranges.
 */
#include "tests/support/native_contract.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"

namespace test_support {
namespace {

constexpr unsigned kSp = 29;
constexpr unsigned kRa = 31;
constexpr std::uint32_t kStatusGteUsable = 0x40000000;
constexpr psx::cpu::ExecutionBudget kBudget{kGuestCallCycles, 100'000};
// s0-s7 (16-23), sp, fp and ra: each must be back at its entry value when the native returns.
constexpr unsigned kKeptAtEntry[] = {16, 17, 18, 19, 20, 21, 22, 23, 29, 30, 31};

// The one check in progress: probes are plain functions.
std::vector<GuestSubCall>* recording = nullptr;
struct Wrapped {
  std::uint32_t address = 0;
  psx::cpu::NativeFunction function = nullptr;
  std::string name;
  psx::cpu::NativeReturn nativeReturn = psx::cpu::NativeReturn::Value;
};
// Set by the Probes constructor and cleared by its destructor. probe dereferences it unchecked, so
// it may run only while a Probes exists.
std::vector<Wrapped>* wrapped = nullptr;

// Records the call if a run is in progress. It then runs the override that the address held before
// Probes, or, when there was none, leaves the call to callOriginalOrPropagate.
void probe(Core& core) {
  // Inside a native, pc is the address it was reached at.
  const std::uint32_t entry = core.pc;
  if (recording != nullptr) {
    GuestSubCall call{entry, core.gpr[kRa], core.gpr[kSp]};
    for (unsigned i = 0; i < 4; ++i) call.a[i] = core.gpr[4 + i];
    for (unsigned i = 0; i < 8; ++i) call.s[i] = core.gpr[16 + i];
    recording->push_back(call);
  }
  for (const Wrapped& w : *wrapped) {
    if (w.address == entry && w.function != nullptr) {
      w.function(core);
      return;
    }
  }
  psx::cpu::callOriginalOrPropagate(core, entry);
}

struct Registers {
  std::array<std::uint32_t, 32> gpr{};
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
};

Registers registersOf(const Core& core) { return {core.gpr, core.hi, core.lo}; }

// r0 is left alone and every other register gets its own pattern; r4 gets 0x5EED0404 and hi gets
// 0x5EED2020. The arguments then overwrite a0-a3. Stack arguments start at sp+16, above the four
// argument slots, and status bit 30 is set so the GTE can be used.
void seed(Core& core, const ContractCall& call) {
  for (unsigned r = 1; r < 32; ++r) core.gpr[r] = seededRegister(r);
  core.hi = seededRegister(32);
  core.lo = seededRegister(33);
  for (std::size_t i = 0; i < call.arguments.size() && i < 4; ++i) core.gpr[4 + i] = call.arguments[i];
  core.gpr[kSp] = kCallStack;
  core.gpr[kRa] = kCallReturn;
  pokeWords(core, kCallStack + 16, call.stackArguments);
  core.cop0[12] |= kStatusGteUsable;
}

std::string registerName(unsigned r) {
  if (r == 32) return "hi";
  if (r == 33) return "lo";
  return std::string(psx::cpu::gprName(r));
}

// Indices 32 and 33 stand for hi and lo, matching the indices seed used for them.
std::uint32_t registerValue(const Registers& regs, unsigned r) {
  return r == 32 ? regs.hi : r == 33 ? regs.lo : regs.gpr[r];
}

// Offsets are relative to the entry sp. The unsigned cast wraps a negative offset, so -8 matches
// kCallStack - 8.
bool loose(const ContractCall& call, std::uint32_t address) {
  for (const std::int32_t offset : call.looseStackOffsets) {
    if (address == kCallStack + static_cast<std::uint32_t>(offset)) return true;
  }
  return false;
}

// Compares whole aligned words and skips loose ones. Only the first eight differences get a line;
// with 11 differing words, 8 are printed and then "3 more differing words".
void compareMemory(std::string& out, std::string_view area, std::uint32_t base, std::span<const std::uint8_t> want,
                   std::span<const std::uint8_t> got, const ContractCall& call) {
  std::size_t found = 0;
  for (std::uint32_t at = 0; at + 4 <= want.size(); at += 4) {
    if (std::memcmp(want.data() + at, got.data() + at, 4) == 0 || loose(call, base + at)) continue;
    if (found++ >= 8) continue;
    std::uint32_t w, g;
    std::memcpy(&w, want.data() + at, 4);
    std::memcpy(&g, got.data() + at, 4);
    out += fmt::format("{} 0x{:08X}: the guest leaves 0x{:08X}, the native 0x{:08X}\n", area, base + at, w, g);
  }
  if (found > 8) out += fmt::format("{}: {} more differing words\n", area, found - 8);
}

// The ranges booked stores reported to code invalidation, with their source.
struct Notified {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  unsigned source = 0;
};

std::vector<Notified> notifiedRanges(const LogCapture& capture) {
  // Begin and end are eight-digit hex with an exclusive end; the source is decimal.
  static const std::regex line(R"(\[invalidate\] \[([0-9A-F]{8}),([0-9A-F]{8})\) source (\d+))");
  std::vector<Notified> ranges;
  for (const std::string& text : capture.lines) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    // Reported as the store's address; compared physically.
    const auto begin = static_cast<std::uint32_t>(std::stoul(match[1], nullptr, 16));
    const auto end = static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
    // The begin is masked to its physical address and the length kept: [0x80001000,0x80001010)
    // becomes [0x1000,0x1010).
    ranges.push_back({begin & 0x1FFFFFFFu, (begin & 0x1FFFFFFFu) + (end - begin),
                      static_cast<unsigned>(std::stoul(match[3]))});
  }
  return ranges;
}

// A word that differs between the start and the native's end must overlap, physically, a range
// from a mapped-store or CPU source. physicalBase is used for the overlap test and guestBase for
// the message, and lines are capped at eight as in compareMemory.
void checkStoresBooked(std::string& out, std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                       std::uint32_t physicalBase, std::uint32_t guestBase, const std::vector<Notified>& ranges) {
  std::size_t found = 0;
  for (std::uint32_t at = 0; at + 4 <= before.size(); at += 4) {
    if (std::memcmp(before.data() + at, after.data() + at, 4) == 0) continue;
    const std::uint32_t physical = physicalBase + at;
    bool booked = false;
    for (const Notified& range : ranges) {
      const bool source = range.source == static_cast<unsigned>(psx::cpu::ExecutableWriteSource::kMappedStore) ||
                          range.source == static_cast<unsigned>(psx::cpu::ExecutableWriteSource::kCpu);
      // Half-open overlap: the word [physical, physical + 4) touches [begin, end).
      if (source && physical < range.end && physical + 4 > range.begin) booked = true;
    }
    if (booked) continue;
    if (found++ < 8) {
      out += fmt::format("0x{:08X} changed without a booked mapped store\n", guestBase + at);
    }
  }
  if (found > 8) out += fmt::format("{} more words changed without a booked mapped store\n", found - 8);
}

std::string describe(const GuestSubCall& c) {
  return fmt::format("0x{:08X} ra=0x{:08X} sp=0x{:08X} a=[{:08X} {:08X} {:08X} {:08X}] s=[{:08X} {:08X} {:08X} "
                     "{:08X} {:08X} {:08X} {:08X} {:08X}]",
                     c.entry, c.ra, c.sp, c.a[0], c.a[1], c.a[2], c.a[3], c.s[0], c.s[1], c.s[2], c.s[3], c.s[4],
                     c.s[5], c.s[6], c.s[7]);
}

// Calls are matched by index, so one extra or missing sub-call makes every later index differ, and
// the shorter side shows "none".
void compareCalls(std::string& out, const std::vector<GuestSubCall>& guest, const std::vector<GuestSubCall>& native) {
  const std::size_t n = std::max(guest.size(), native.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i < guest.size() && i < native.size() && guest[i] == native[i]) continue;
    out += fmt::format("sub-call {}: the guest makes {}, the native {}\n", i,
                       i < guest.size() ? describe(guest[i]) : "none", i < native.size() ? describe(native[i]) : "none");
  }
}

// The recording overrides, in place for one check.
class Probes {
 public:
  // For each callee, saves any resolved override's function, name and return kind and removes it,
  // then installs probe. A callee with no override keeps a null function, and probe then falls
  // through to the original.
  Probes(Core& core, std::span<const std::uint32_t> callees) : core_(core) {
    wrapped = &wrapped_;
    for (const std::uint32_t callee : callees) {
      Wrapped w{callee};
      const psx::cpu::DispatchVerdict verdict = psx::cpu::resolveHostDispatch(core, callee);
      if (verdict.override) {
        if (const auto* entry = core.nativeDispatcher().find(*verdict.override)) {
          w.function = entry->function;
          w.name = entry->name;
          w.nativeReturn = entry->nativeReturn;
        }
        psx::cpu::removeNativeOverride(core, callee);
      }
      wrapped_.push_back(std::move(w));
      psx::cpu::installNativeOverride(core, callee, "contract-probe", &probe, psx::cpu::NativeReturn::Value);
    }
  }
  // Removes each probe and reinstalls the saved override, so the core ends with the overrides it
  // had before the check.
  ~Probes() {
    for (const Wrapped& w : wrapped_) {
      psx::cpu::removeNativeOverride(core_, w.address);
      if (w.function != nullptr) psx::cpu::installNativeOverride(core_, w.address, w.name, w.function, w.nativeReturn);
    }
    wrapped = nullptr;
  }

 private:
  Core& core_;
  std::vector<Wrapped> wrapped_;
};

std::string describeExit(const psx::cpu::ExecutionResult& result) {
  return fmt::format("{} at 0x{:08X} {}", psx::cpu::executionExitName(result.reason), result.pc, result.message);
}

}  // namespace

ContractReport checkNativeContract(Core& core, const ContractCall& call) {
  ContractReport report;
  std::string& out = report.faults;
  // seed places at most four register arguments, so more would silently change the call; the check
  // aborts instead of reporting.
  if (call.arguments.size() > 4) {
    quorin::error("test", "FATAL: {} register arguments; a call takes at most four", call.arguments.size());
    std::abort();
  }
  const psx::cpu::DispatchVerdict verdict = psx::cpu::resolveHostDispatch(core, call.address);
  const psx::cpu::NativeDispatcher::Entry* installed =
      verdict.override ? core.nativeDispatcher().find(*verdict.override) : nullptr;
  // Without an override nothing runs, and the report holds only this line.
  if (installed == nullptr) {
    out += fmt::format("no native override is installed at 0x{:08X}\n", call.address);
    return report;
  }
  // A wrong return kind is reported, but the check still runs.
  if (installed->nativeReturn != psx::cpu::NativeReturn::Value) {
    out += fmt::format("'{}' is installed without v0 and v1 in its contract (NativeReturn {})\n", installed->name,
                       static_cast<int>(installed->nativeReturn));
  }

  // Installed before seeding and capture, so both runs reach the same recording overrides.
  const Probes probes(core, call.callees);
  seed(core, call);
  const GuestState start = GuestState::capture(core);
  const Registers entry = registersOf(core);

  recording = &report.guestCalls;
  const psx::cpu::ExecutionResult guestRun = psx::cpu::callOriginal(core, call.address, kBudget);
  const GuestState guestEnd = GuestState::capture(core);
  const Registers guestRegs = registersOf(core);

  // The native starts from the guest's start, with hi and lo taken again from the entry copy.
  start.restore(core);
  core.hi = entry.hi;
  core.lo = entry.lo;
  recording = &report.nativeCalls;
  // The channel's earlier state is put back after the run, so the caller's setting survives the
  // check.
  const bool wasLogged = quorin::detail::channel_enabled("invalidate");
  std::optional<psx::cpu::ExecutionResult> nativeRun;
  std::vector<Notified> ranges;
  {
    const LogCapture capture;
    quorin::enable_channel("invalidate", true);
    nativeRun = psx::cpu::dispatchGuest(core, call.address, kBudget, "native contract");
    quorin::enable_channel("invalidate", wasLogged);
    ranges = notifiedRanges(capture);
  }
  recording = nullptr;
  const GuestState nativeEnd = GuestState::capture(core);
  const Registers nativeRegs = registersOf(core);
  report.v0 = nativeRegs.gpr[2];
  report.v1 = nativeRegs.gpr[3];

  if (!guestRun.returned()) out += "the guest routine did not return: " + describeExit(guestRun) + "\n";
  if (!nativeRun->returned()) out += "the native did not return: " + describeExit(*nativeRun) + "\n";
  // A return counts only if it lands at the seeded ra.
  if (nativeRun->returned() && nativeRun->pc != kCallReturn) {
    out += fmt::format("the native resumed at 0x{:08X}, not at ra\n", nativeRun->pc);
  }

  // Covers r1-r31 plus hi (32) and lo (33). r0 cannot change, and k0 and k1 (26, 27) are exempt.
  for (unsigned r = 1; r < 34; ++r) {
    if (r == 26 || r == 27) continue;
    const std::uint32_t want = registerValue(guestRegs, r);
    const std::uint32_t got = registerValue(nativeRegs, r);
    if (want != got) {
      out += fmt::format("{}: the guest leaves 0x{:08X}, the native 0x{:08X}\n", registerName(r), want, got);
    }
  }
  for (const unsigned r : kKeptAtEntry) {
    if (nativeRegs.gpr[r] != entry.gpr[r]) {
      out += fmt::format("{} not kept: 0x{:08X} at entry, 0x{:08X} at return\n", registerName(r), entry.gpr[r],
                         nativeRegs.gpr[r]);
    }
  }
  compareMemory(out, "RAM", 0x80000000, guestEnd.ram, nativeEnd.ram, call);
  compareMemory(out, "scratchpad", Core::kScratchpadBase, guestEnd.scratchpad, nativeEnd.scratchpad, call);
  out += gteDifferences(guestEnd.gte, nativeEnd.gte);
  // Compared against the start rather than the guest's end, because every word the native changed
  // must be booked. RAM's physical base is 0 and its messages use KSEG0 addresses.
  checkStoresBooked(out, start.ram, nativeEnd.ram, 0, 0x80000000, ranges);
  checkStoresBooked(out, start.scratchpad, nativeEnd.scratchpad, Core::kScratchpadBase & 0x1FFFFFFFu,
                    Core::kScratchpadBase, ranges);
  compareCalls(out, report.guestCalls, report.nativeCalls);
  return report;
}

}  // namespace test_support
