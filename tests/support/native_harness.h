#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_key.h"
#include "runtime/psx/present/ot_slot.h"

class Core;

// The harness for native overrides: lay out synthetic guest RAM, scratchpad
// and GTE registers, call the override as the executor would (or the guest
// routine it replaces), and check what it left: RAM bytes, GTE registers,
// v0 and v1, the ordering-table slots and the host packets it recorded.
//
// Against synthetic RAM:
//
//   core_test::Machine m;                     // any Core in a Game
//   test_support::poke32(m.core, kCursorWord, 0x80100000);
//   test_support::GteRegisters gte;
//   gte.control[0] = 0x1000;  ...              // a whole register file
//   gte.load(m.core.gte());
//   const auto call = test_support::callNative(m.core, kRoutine, &override, {{a0, a1}});
//   EXPECT_TRUE(call.result.returned());
//   EXPECT_EQ(call.v0, 7u);
//   EXPECT_EQ(test_support::peekWords(m.core, 0x80100000, 3), (std::vector<std::uint32_t>{...}));
//   EXPECT_EQ(test_support::gteDifferences(expected, test_support::GteRegisters::read(m.core.gte())), "");
//
// Against the guest routine (a small MIPS program built with
// mips_guest_program and placed with placeGuestProgram):
//
//   const auto compared = test_support::compareWithGuest(m.core, routine, &override, {{a0}});
//   EXPECT_EQ(compared.differences, "");
//
// Every call runs within a bounded budget; nothing here waits.
namespace test_support {

// --- Guest memory as the game left it: written straight into RAM or the
// scratchpad, with no store booking, no ownership and no code invalidation.
// An address outside both is a broken test and stops it.
void poke8(Core& core, std::uint32_t address, std::uint8_t value);
void poke16(Core& core, std::uint32_t address, std::uint16_t value);
void poke32(Core& core, std::uint32_t address, std::uint32_t value);
void pokeWords(Core& core, std::uint32_t address, std::span<const std::uint32_t> words);
std::uint8_t peek8(Core& core, std::uint32_t address);
std::uint16_t peek16(Core& core, std::uint32_t address);
std::uint32_t peek32(Core& core, std::uint32_t address);
std::vector<std::uint32_t> peekWords(Core& core, std::uint32_t address, std::size_t count);

// --- The GTE's register file: 32 data then 32 control registers as the
// guest reads them (MFC2, CFC2): 16-bit registers sign- or zero-extended,
// SXYP as SXY2, IRGB and ORGB from IR1 to IR3, LZCR from LZCS.
struct GteRegisters {
  std::array<std::uint32_t, 32> data{};
  std::array<std::uint32_t, 32> control{};

  static GteRegisters read(psx::cpu::Gte& gte);
  // Writes them as the guest would (MTC2, CTC2), in an order that keeps
  // each: IRGB before IR1 to IR3, SXYP before SXY0 to SXY2 (so it is lost:
  // it reads as SXY2), LZCS alone (LZCR follows it), ORGB not at all.
  void load(psx::cpu::Gte& gte) const;
  bool operator==(const GteRegisters&) const = default;
};
// "" when equal; else one "name: expected 0x.., got 0x.." per register.
std::string gteDifferences(const GteRegisters& expected, const GteRegisters& actual);

// --- Everything a routine can leave behind that a caller can see.
// Restoring puts back RAM, scratchpad, the GTE exactly (its raw block) and
// the general registers; booked stores, vertex places and the ordering-table
// registry are not part of it.
struct GuestState {
  std::vector<std::uint8_t> ram;
  std::vector<std::uint8_t> scratchpad;
  GteRegisters gte;
  psx::cpu::GteRawState gteRaw;
  std::array<std::uint32_t, 32> gpr{};

  static GuestState capture(Core& core);
  void restore(Core& core) const;
};

// The stack the calls run on, and the part of RAM a guest routine may use
// for its own frame, which comparisons leave out.
inline constexpr std::uint32_t kCallStack = 0x801FFF00;
inline constexpr std::uint32_t kStackScratchBytes = 0x10000;
// Where the calls return to: below every test program and clear of the
// exception vectors.
inline constexpr std::uint32_t kCallReturn = 0x80000F00;

// "" when equal; else the differing RAM and scratchpad words (at most
// `limit` of each, then a count), GTE registers, and v0, v1 and the
// registers a routine must preserve. Temporaries and the stack scratch are
// the routine's own and not compared.
std::string differences(const GuestState& expected, const GuestState& actual, std::size_t limit = 8);

// --- Calls. Arguments go to a0 to a3 (at most four), ra is kCallReturn and
// sp kCallStack.
struct CallOutcome {
  psx::cpu::ExecutionResult result;
  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
};

// Runs the native function as the override at `address`: the executor's
// leaf entry, with the Core's native address set for the call.
CallOutcome callNative(Core& core, std::uint32_t address, psx::cpu::NativeFunction function,
                       std::span<const std::uint32_t> arguments = {});
// Runs what the executor runs at `address`: guest code, or the override
// installed there, with the GTE usable (status register CU2) as the games
// keep it. At most kGuestCallCycles guest ticks.
inline constexpr std::uint64_t kGuestCallCycles = 4'000'000;
CallOutcome callGuest(Core& core, std::uint32_t address, std::span<const std::uint32_t> arguments = {});

// Runs the guest routine (with any override installed at its address
// switched off) and then, from the same starting state, the native;
// `differences` compares the end states (empty when they match). The
// machine is left as the native left it.
struct Comparison {
  CallOutcome guest;
  CallOutcome native;
  std::string differences;
};
Comparison compareWithGuest(Core& core, std::uint32_t address, psx::cpu::NativeFunction function,
                            std::span<const std::uint32_t> arguments = {});

// --- Guest routines: places a PS-X EXE built by mips_guest_program in RAM
// as an active code image named `module`; answers its entry, or nothing
// with the reason.
std::optional<std::uint32_t> placeGuestProgram(Core& core, const std::string& path, std::string_view module,
                                               std::string& error);

// --- What the renderer recorded for the next list walk.
// The slot each node was assigned (the latest), nothing where none was.
std::vector<std::optional<psx::present::OtSlot>> assignedSlots(Core& core, std::span<const std::uint32_t> nodes);
std::optional<psx::present::OtSlot> emptySlotAfter(Core& core, std::uint32_t node);

struct HeldPacket {
  std::uint32_t node = 0;  // RAM offset
  bool after = false;
  std::uint32_t site = 0;
  std::vector<std::uint32_t> words;

  bool operator==(const HeldPacket&) const = default;
};
// The host packets held for the ordering table that starts at `table`.
std::vector<HeldPacket> heldPackets(Core& core, std::uint32_t table);

}  // namespace test_support
