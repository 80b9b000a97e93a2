#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Core;

// The contract of the first title's native overrides, checked against the
// guest routine each replaces. From the same start (every register seeded
// with its own pattern, the arguments in a0-a3 and on the stack), the guest
// routine runs with its override switched off, then the installed native
// runs as the executor reaches it; the check reports, one line per fault:
//
// - the override not installed at the address, or installed without v0 and
//   v1 in its contract (NativeReturn 0);
// - a register other than k0 and k1, or hi or lo, ending otherwise than the
//   guest's instructions leave it; s0-s7, fp, sp or ra not as at entry;
// - a RAM or scratchpad word, stack words below sp included, ending
//   otherwise (save slots the native restores from host copies may be named
//   loose);
// - a GTE register ending otherwise;
// - a changed word that no booked mapped store (nor a guest store of a
//   sub-call) wrote;
// - the guest sub-calls to the watched callees differing: entry, ra (the
//   call site), a0-a3, sp and s0-s7 at each call, in order.
//
//   zolte1::registerNativeLeaves(m.core);
//   const std::uint32_t args[] = {dst, src, 16};
//   EXPECT_EQ(test_support::checkNativeContract(m.core, {.address = kCopyw, .arguments = args}).faults, "");
//
// Both runs are bounded; the machine is left as the native left it. Log
// lines are captured while the native runs, so a LogCapture of the caller
// misses them.
namespace test_support {

struct ContractCall {
  std::uint32_t address = 0;
  std::span<const std::uint32_t> arguments;       // a0-a3
  std::span<const std::uint32_t> stackArguments;  // the words at sp+16 on
  // Routines of an active code image whose calls are compared; each gets a
  // recording override for the check that then runs what was there.
  std::span<const std::uint32_t> callees;
  // Offsets from the entry sp (negative: inside the routine's frame) of
  // words the native need not write.
  std::span<const std::int32_t> looseStackOffsets;
};

struct GuestSubCall {
  std::uint32_t entry = 0;
  std::uint32_t ra = 0;
  std::uint32_t sp = 0;
  std::uint32_t a[4] = {};
  std::uint32_t s[8] = {};
  bool operator==(const GuestSubCall&) const = default;
};

struct ContractReport {
  std::string faults;  // "" when the native keeps the contract
  std::vector<GuestSubCall> guestCalls;
  std::vector<GuestSubCall> nativeCalls;
  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
};

ContractReport checkNativeContract(Core& core, const ContractCall& call);

// The pattern a register starts the check with.
inline constexpr std::uint32_t seededRegister(unsigned reg) { return 0x5EED0000u | (reg * 0x0101u); }

}  // namespace test_support
