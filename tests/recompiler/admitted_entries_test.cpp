#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "recompiler/mrec.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

// Entries made without the callback where an admission stands, the call
// track kept by compiled code. Each program runs twice on machines built
// alike: once with a callback that admits every entry it answers, keeping
// the track at the entries it is called for, once with one called at every
// entry, which keeps the track itself, applies the admission rule and notes
// only the calls admissions would not have spared. Both must note the same
// calls, at the same instruction and cycle counts with the track alike,
// stamp the same store owners and leave the guest and the track alike.
namespace {

using namespace mips;
using recompiler_test::GuestMachine;
using recompiler_test::MemoryAccess;

constexpr std::uint32_t kCode = 0x80010000;
constexpr std::uint32_t kSub = 0x80010100;
constexpr std::uint32_t kSub2 = 0x80010200;
constexpr std::uint32_t kData = 0x80020000;
constexpr std::uint32_t kStack = 0x80030000;
constexpr std::uint32_t kCallWords = 0x80040000;
constexpr std::uint32_t kDevice = 0x1F801100;
constexpr int kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kA0 = 4, kA1 = 5, kA2 = 6, kV0 = 2, kV1 = 3, kS0 = 16, kS1 = 17,
              kSp = 29, kRa = 31;

struct Call {
  std::uint32_t pc;
  std::uint64_t instructions;
  std::uint32_t cycle;
  std::uint32_t block;  // the track as the callback found it
  std::uint64_t depth;
  std::uint32_t function;
  friend bool operator==(const Call&, const Call&) = default;
};

struct Loop {
  const char* name;
  std::vector<std::uint32_t> code;  // at kCode
  std::function<void(GuestMachine&)> setup;
  // Routines the code calls: words at an address each.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> routines;
  // Runs at every access through a table, numbered from 1.
  std::function<void(GuestMachine&, std::size_t)> accessed;
  std::uint32_t observedPc = 0;  // a store the observer watches, 0 none
  // Runs before each run after the first, with the number of runs so far.
  std::function<void(GuestMachine&, int)> betweenRuns;
};

struct Shape {
  const char* name;
  bool tables;  // RAM and scratchpad behind memory tables
  bool plain;   // plain access allowed, stores stamped with an owner
};

// What the callback, the store observer and the guest saw.
struct Seen {
  std::vector<Call> calls;
  std::vector<std::string> observed;
  std::vector<MemoryAccess> deviceAccesses;
  std::vector<std::uint32_t> gpr;
  std::vector<std::uint32_t> data;
  std::vector<std::uint32_t> owners;
  mrec_call_track track;
  std::uint32_t pc = 0;
  std::uint32_t flags = 0;
  std::uint32_t cycle = 0;
  std::uint64_t instructions = 0;
  std::uint64_t entries = 0;
  std::uint64_t dispatches = 0;
  int runs = 0;
};

std::string describe(const std::vector<Call>& calls) {
  std::string out;
  for (const Call& c : calls) {
    out += fmt::format(" {:08x}@{}/{}[{:08x} {} {:08x}]", c.pc, c.instructions, c.cycle, c.block, c.depth, c.function);
  }
  return out.empty() ? " none" : out;
}

void onStore(const mrec_registers* registers, std::uint32_t pc, mrec_store_observer_phase phase, std::uint32_t cycle,
             void* opaque) {
  static_cast<std::vector<std::string>*>(opaque)->push_back(
      fmt::format("{:08x} {} at {} t0={}", pc, phase == mrec_store_observer_before ? "before" : "after", cycle,
                  registers->gpr[kT0]));
}

// A store owner of its own for each entry pc and function.
std::uint32_t ownerFor(std::uint32_t pc, std::uint32_t function) { return ((pc >> 2) ^ (function << 4)) | 1; }

// The admissions the admitting machine holds, as the called machine keeps
// them for itself: admitted pcs with the owner given and the function it was
// given for, ended with each run and when the epoch moves.
struct Admissions {
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> admitted;
  std::uint64_t epoch = 0;

  void begin(const GuestMachine& m) {
    admitted.clear();
    epoch = m.boundaryEpoch;
  }
  // Whether the admitting machine makes the entry without calling; the
  // track is as it was before the entry.
  bool spare(const GuestMachine& m, std::uint32_t pc, const mrec_call_track& track, std::uint32_t ra) {
    if (m.boundaryIdle != 0) return false;
    if (m.boundaryEpoch != epoch) {
      begin(m);
      return false;
    }
    if (admitted.count(pc) == 0) return false;
    if (pc == track.innermost_return || pc == ra) return true;
    return ra == track.cached_return || (ra & 3) == 0;
  }
};

// Runs the loop in runs of `budget` cycles each (one run when 0) until the
// guest stops or 400 runs are over.
Seen runLoop(const Loop& loop, const Shape& shape, bool admitting, std::uint32_t budget) {
  GuestMachine m({.ramCallbacks = shape.tables, .boundary = true, .transferNotice = shape.tables});
  std::vector<std::uint32_t> owners(0x200000 / 4);
  if (shape.plain) {
    mrec_set_plain_access(m.state(), kMrecPlainLoads | kMrecPlainStores);
    mrec_set_owner_table(m.state(), owners.data());
  }
  Seen seen;
  if (loop.observedPc) {
    EXPECT_EQ(mrec_set_store_observer(m.state(), &loop.observedPc, 1, onStore, &seen.observed), 0);
  }
  std::vector<std::uint32_t> words = loop.code;
  words.insert(words.end(), {brk(), j(kCode), kNop});
  m.poke(kCode, words);
  for (const auto& [address, routine] : loop.routines) m.poke(address, routine);
  m.poke(kData, std::vector<std::uint32_t>(16, 3));
  m.regs().gpr[kSp] = kStack;
  if (loop.setup) loop.setup(m);
  if (admitting) {
    mrec_watch_boundary(m.state(), &m.boundaryIdle, &m.boundaryEpoch);
    mrec_follow_calls(m.state(), &m.track);
  }
  std::size_t accesses = 0;
  m.accessed = [&](const MemoryAccess&) {
    if (loop.accessed) loop.accessed(m, ++accesses);
  };

  Admissions kept;
  m.boundary = [&](std::uint32_t pc, std::uint32_t*) {
    const mrec_registers& registers = m.regs();
    if (!admitting && kept.spare(m, pc, m.track, registers.gpr[kRa])) {
      recompiler_test::enterTracked(m.track, pc, registers, m.ram());
      const auto& [owner, function] = kept.admitted[pc];
      if (shape.plain) *mrec_store_owner(m.state()) = function == m.track.function ? owner : 0;
      return 0;
    }
    recompiler_test::enterTracked(m.track, pc, registers, m.ram());
    const mrec_execution_stats& stats = m.stats();
    seen.calls.push_back({pc, stats.jit_instructions + stats.fallback_instructions,
                          mrec_current_cycle_count(m.state()), m.track.current_block, m.track.depth,
                          m.track.function});
    const std::uint32_t owner = ownerFor(pc, m.track.function);
    if (shape.plain) *mrec_store_owner(m.state()) = owner;
    if (admitting) {
      mrec_admit_entry(m.state(), pc);
      mrec_set_entry_owner(m.state(), pc, owner, m.track.function);
    } else {
      kept.admitted[pc] = {owner, m.track.function};
    }
    return 0;
  };

  mrec_reset_cycle_count(m.state(), 0);
  std::uint32_t pc = kCode;
  do {
    if (seen.runs && loop.betweenRuns) loop.betweenRuns(m, seen.runs);
    kept.begin(m);  // admissions end with their run
    const std::uint32_t now = mrec_current_cycle_count(m.state());
    pc = mrec_execute(m.state(), pc, budget ? now + budget : 100'000);
    ++seen.runs;
  } while (m.exitFlags() == 0 && seen.runs < 400);

  seen.deviceAccesses = m.ioAccesses;
  seen.gpr.assign(m.regs().gpr, m.regs().gpr + 32);
  for (std::uint32_t i = 0; i < 16; ++i) seen.data.push_back(m.peek(kData + 4 * i));
  seen.owners = owners;
  seen.track = m.track;
  seen.pc = pc;
  seen.flags = m.exitFlags();
  seen.cycle = mrec_current_cycle_count(m.state());
  seen.instructions = m.stats().jit_instructions + m.stats().fallback_instructions;
  seen.entries = m.stats().jit_block_entries;
  seen.dispatches = m.stats().lut_dispatches;
  return seen;
}

// Everything but the dispatches, which a turn inside the block does not make.
void expectSame(const Seen& admitted, const Seen& called) {
  EXPECT_EQ(admitted.calls, called.calls) << "admitting:" << describe(admitted.calls)
                                          << "\ncalled at every entry:" << describe(called.calls);
  EXPECT_EQ(admitted.observed, called.observed);
  EXPECT_EQ(admitted.deviceAccesses, called.deviceAccesses);
  EXPECT_EQ(admitted.gpr, called.gpr);
  EXPECT_EQ(admitted.data, called.data);
  EXPECT_TRUE(admitted.owners == called.owners) << "store owners differ";
  EXPECT_EQ(std::memcmp(&admitted.track, &called.track, sizeof(mrec_call_track)), 0)
      << "track: depth " << admitted.track.depth << " / " << called.track.depth << ", function "
      << admitted.track.function << " / " << called.track.function << ", block " << admitted.track.current_block
      << " / " << called.track.current_block;
  EXPECT_EQ(admitted.pc, called.pc);
  EXPECT_EQ(admitted.flags, called.flags);
  EXPECT_EQ(admitted.cycle, called.cycle);
  EXPECT_EQ(admitted.instructions, called.instructions);
  EXPECT_EQ(admitted.entries, called.entries);
  EXPECT_EQ(admitted.runs, called.runs);
}

const Shape kShapes[] = {
    {"memory without tables", false, false},
    {"memory tables", true, false},
    {"memory tables, plain access and store owners", true, true},
};

// t0 counts up to t1, the loop's block starting at its head.
const std::vector<std::uint32_t> kCounting = {addiu(kT0, kT0, 1), bne(kT0, kT1, -2), kNop};

void countTo20(GuestMachine& m) { m.regs().gpr[kT1] = 20; }

// A routine that adds 3 to v0 and returns.
const std::pair<std::uint32_t, std::vector<std::uint32_t>> kAddThree = {kSub, {addiu(kV0, kV0, 3), jr(kRa), kNop}};

// v0 = a0 + (a0 - 1) + ... + 1, a frame on the stack for each call.
const std::pair<std::uint32_t, std::vector<std::uint32_t>> kSumDown = {
    kSub,
    {addiu(kSp, kSp, -8), sw(kRa, kSp, 4), sw(kA0, kSp, 0), blez(kA0, 6), addiu(kV0, 0, 0), jal(kSub),
     addiu(kA0, kA0, -1), lw(kA0, kSp, 0), kNop, addu(kV0, kV0, kA0), lw(kRa, kSp, 4), kNop, jr(kRa),
     addiu(kSp, kSp, 8)}};

// Calls itself a0 levels deep from two sites in turn, so that every level
// has a frame, then jumps straight back to the return address kept in s1.
const std::pair<std::uint32_t, std::vector<std::uint32_t>> kDeepThenBack = {
    kSub,
    {addiu(kSp, kSp, -8), sw(kRa, kSp, 0), blez(kA0, 13), andi(kT2, kA0, 1), bne(kT2, 0, 5),
     addiu(kA0, kA0, -1), jal(kSub), kNop, beq(0, 0, 3), kNop, jal(kSub), kNop, lw(kRa, kSp, 0), kNop, jr(kRa),
     addiu(kSp, kSp, 8), addu(kRa, kS1, 0), jr(kRa), kNop}};

// Counts t0 down and jumps through t3 back to the loop's head, or past it
// to the break when t0 runs out.
const std::pair<std::uint32_t, std::vector<std::uint32_t>> kCountBack = {
    kSub,
    {addiu(kT0, kT0, -1), lui(kT3, kCode >> 16), ori(kT3, kT3, kCode & 0xFFFF), bgtz(kT0, 2), kNop,
     addiu(kT3, kT3, 16), jr(kT3), kNop}};

// Jumps through t2 to the routine, as a jump table does.
const std::vector<std::uint32_t> kJumpThroughT2 = {lui(kT2, kSub >> 16), ori(kT2, kT2, kSub & 0xFFFF), jr(kT2),
                                                   kNop};

std::vector<std::uint32_t> callWords(std::uint32_t target, std::size_t count) {
  return std::vector<std::uint32_t>(count, jal(target));
}

std::vector<Loop> loops() {
  return {
      {"a loop that writes neither ra nor a call register", kCounting, countTo20},
      {"a loop that writes ra", {addiu(kT0, kT0, 1), addiu(kRa, kRa, 0), bne(kT0, kT1, -3), kNop}, countTo20},
      {"a loop that writes ra past it", {addiu(kT0, kT0, 1), bne(kT0, kT1, -2), kNop, addiu(kRa, kRa, 4)},
       countTo20},
      {"a loop that writes the register of the call before ra",
       {addiu(kT0, kT0, 1), addiu(kT2, kT2, 4), bne(kT0, kT1, -3), kNop},
       [](GuestMachine& m) {
         countTo20(m);
         m.poke(kCallWords, {jalr(kRa, kT2)});
         m.regs().gpr[kRa] = kCallWords + 8;
         m.regs().gpr[kT2] = kCode - 4 * 10;
       }},
      {"a call and its return each turn",
       {jal(kSub), addiu(kT1, kT1, 1), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 6; }, {kAddThree}},
      {"a call through a register each turn",
       {lui(kT2, kSub >> 16), ori(kT2, kT2, kSub & 0xFFFF), jalr(kRa, kT2), kNop, addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 6; }, {kAddThree}},
      {"calls through a register and by address in turn",
       {lui(kT2, kSub >> 16), ori(kT2, kT2, kSub & 0xFFFF), jalr(kRa, kT2), kNop, jal(kSub), kNop,
        addiu(kT0, kT0, -1), bgtz(kT0, -8), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 6; }, {kAddThree}},
      {"a jump through a register each turn", kJumpThroughT2, [](GuestMachine& m) { m.regs().gpr[kT0] = 6; },
       {kCountBack}},
      // Each jump calls, as the register's value is what the call before
      // ra called; the routine returns to ra, which ends the frame.
      {"a jump through a register to what the call register holds", kJumpThroughT2,
       [](GuestMachine& m) {
         m.poke(kCallWords, {jalr(kRa, kT2), kNop, j(kCode), kNop});
         m.regs().gpr[kRa] = kCallWords + 8;
         m.regs().gpr[kT0] = 6;
       },
       {{kSub, {addiu(kT0, kT0, -1), bgtz(kT0, 3), kNop, j(kCode + 16), kNop, jr(kRa), kNop}}}},
      {"a jump through a register to ra",
       {lui(kRa, kSub >> 16), ori(kRa, kRa, kSub & 0xFFFF), jr(kRa), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 6; }, {kCountBack}},
      {"a storing routine reached by a call and by a jump",
       {jal(kSub), kNop, addiu(kRa, kRa, 12), j(kSub), kNop, addiu(kT0, kT0, -1), bgtz(kT0, -7), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 6;
       },
       {{kSub, {addiu(kV0, kV0, 3), sw(kV0, kA0, 0), jr(kRa), addiu(kA0, kA0, 4)}}}},
      {"a call site rewritten once to call elsewhere",
       {jal(kSub), kNop, sw(kT1, kA1, 0), addu(kA1, 0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -6), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA1] = kCode;
         m.regs().gpr[kA2] = kData + 32;
         m.regs().gpr[kT1] = jal(kSub2);
         m.regs().gpr[kT0] = 5;
       },
       {kAddThree, {kSub2, {addiu(kV0, kV0, 5), jr(kRa), kNop}}}},
      {"a call to the innermost return address",
       {jal(kSub), kNop, addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 4; }, {{kSub, {jal(kCode + 8), kNop}}}},
      {"a jump to the innermost return address",
       {jal(kSub), kNop, addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 4; },
       {{kSub, {jal(kSub2), kNop, j(kCode + 8), kNop}}, {kSub2, {addiu(kV0, kV0, 1), jr(kRa), kNop}}}},
      {"a jump back to the outermost return address ten frames deep",
       {jal(kSub), addiu(kA0, 0, 10), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kS1] = kCode + 8;
         m.regs().gpr[kT0] = 2;
       },
       {kDeepThenBack}},
      {"a jump back to the outermost return address past the ring",
       {jal(kSub), addiu(kA0, 0, 70), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kS1] = kCode + 8;
         m.regs().gpr[kT0] = 2;
       },
       {kDeepThenBack}},
      {"recursion, each frame stored and loaded",
       {jal(kSub), addiu(kA0, 0, 5), addu(kS0, kS0, kV0), addiu(kT0, kT0, -1), bgtz(kT0, -5), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 3; }, {kSumDown}},
      {"a jump straight back to an outer return address",
       {jal(kSub), kNop, addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 4; },
       {{kSub, {addu(kS1, kRa, 0), jal(kSub2), kNop, jr(kRa), kNop}},
        {kSub2, {addu(kRa, kS1, 0), jr(kRa), kNop}}}},
      {"ra moved onto a call of the loop's own head, frames past the ring",
       {addiu(kRa, kRa, 4), addiu(kT0, kT0, -1), bgtz(kT0, -3), kNop},
       [](GuestMachine& m) {
         m.poke(kCallWords, callWords(kCode, 80));
         m.regs().gpr[kRa] = kCallWords + 4;
         m.regs().gpr[kT0] = 70;
       }},
      {"ra moved onto no word",
       {addiu(kRa, kRa, 1), addiu(kT0, kT0, -1), bgtz(kT0, -3), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kRa] = kData + 8;
         m.regs().gpr[kT0] = 6;
       }},
      {"the idle word raised and lowered by device loads",
       {lw(kT2, kA0, 0), addiu(kT0, kT0, 1), bne(kT0, kT1, -3), kNop},
       [](GuestMachine& m) {
         countTo20(m);
         m.regs().gpr[kA0] = kDevice;
       },
       {},
       [](GuestMachine& m, std::size_t access) {
         if (access == 3) m.boundaryIdle = 1;
         if (access == 7) m.boundaryIdle = 0;
       }},
      {"the epoch moved by a device store",
       {sw(kT0, kA0, 0), addiu(kT0, kT0, 1), bne(kT0, kT1, -3), kNop},
       [](GuestMachine& m) {
         countTo20(m);
         m.regs().gpr[kA0] = kDevice;
       },
       {},
       [](GuestMachine& m, std::size_t access) {
         if (access == 4 || access == 11) ++m.boundaryEpoch;
       }},
      {"the epoch moved by a device store, the loop of two blocks",
       {sw(kT0, kA0, 0), addiu(kT0, kT0, 1), j(kSub), kNop},
       [](GuestMachine& m) {
         countTo20(m);
         m.regs().gpr[kA0] = kDevice;
       },
       {{kSub, {addiu(kV1, kV1, 1), bne(kT0, kT1, -66), kNop, j(kCode + 16), kNop}}},
       [](GuestMachine& m, std::size_t access) {
         if (access == 4 || access == 11) ++m.boundaryEpoch;
       }},
      {"the idle word raised and lowered between runs", kCounting, countTo20, {}, nullptr, 0,
       [](GuestMachine& m, int runs) {
         if (runs == 2) m.boundaryIdle = 1;
         if (runs == 4) m.boundaryIdle = 0;
       }},
      {"registers kept across the head, summing RAM",
       {lw(kT2, kA0, 0), addiu(kA0, kA0, 4), addu(kV0, kV0, kT2), sll(kV1, kV0, 1), addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 12;
       }},
      {"stores into RAM each turn",
       {sw(kT0, kA0, 0), addiu(kA0, kA0, 4), addiu(kT0, kT0, -1), bgtz(kT0, -4), sb(kT0, kA0, 1)},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 10;
       }},
      {"a store that rewrites the loop's first word",
       {addiu(kA2, 0, 1), sw(kA1, kA0, 0), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -5), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"a store that rewrites the loop's first word in its third turn",
       {addiu(kA2, 0, 1), sw(kA1, kA0, 0), addiu(kA0, kA0, 4), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode - 8;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"a store in the branch's delay slot that rewrites the loop's first word",
       {addiu(kA2, 0, 1), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -4), sw(kA1, kA0, 0)},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"a store past the loop's branch that rewrites its first word, and a branch back",
       {addiu(kA2, 0, 1), addu(kV0, kV0, kA2), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop, sw(kA1, kA0, 0),
        addiu(kT0, 0, 3), addiu(kT1, kT1, -1), bgtz(kT1, -9), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 3;
         m.regs().gpr[kT1] = 3;
       }},
      {"a store that rewrites a later word of the loop",
       {addiu(kT0, kT0, -1), sw(kA1, kA0, 0), addiu(kA2, 0, 1), addu(kV0, kV0, kA2), bgtz(kT0, -5), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kCode + 8;
         m.regs().gpr[kA1] = addiu(kA2, 0, 7);
         m.regs().gpr[kT0] = 5;
       }},
      {"an observed store in the loop",
       {addiu(kT0, kT0, -1), sw(kT0, kA0, 0), bgtz(kT0, -3), addiu(kA0, kA0, 4)},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 6;
       },
       {}, nullptr, kCode + 4},
      {"an address error in the second turn",
       {lw(kT2, kA0, 0), addiu(kA0, kA0, 6), addiu(kT0, kT0, -1), bgtz(kT0, -4), kNop},
       [](GuestMachine& m) {
         m.regs().gpr[kA0] = kData;
         m.regs().gpr[kT0] = 8;
       }},
      {"a system call in the loop",
       {addiu(kT0, kT0, -1), bgtz(kT0, -2), kNop, syscall()},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 5; }},
      {"a loop whose head starts a block of its own",
       {addiu(kV1, kV1, 1), addiu(kT0, kT0, 1), bne(kT0, kT1, -2), kNop}, countTo20},
      {"an outer loop around an inner one",
       {addiu(kT1, 0, 4), addiu(kT1, kT1, -1), bgtz(kT1, -2), addiu(kV0, kV0, 1), addiu(kT0, kT0, -1),
        bgtz(kT0, -6), kNop},
       [](GuestMachine& m) { m.regs().gpr[kT0] = 5; }},
  };
}

Loop loopNamed(const std::string& name) {
  for (const Loop& loop : loops()) {
    if (loop.name == name) return loop;
  }
  ADD_FAILURE() << "no loop " << name;
  return {};
}

TEST(AdmittedEntries, CallTheCallbackExactlyWhereItIsNotSpared) {
  for (const Loop& loop : loops()) {
    for (const Shape& shape : kShapes) {
      for (const std::uint32_t budget : {0u, 1u, 5u, 9u}) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", loop.name, shape.name,
                                 budget ? fmt::format("runs of {} cycles", budget) : std::string("one run")));
        const Seen admitted = runLoop(loop, shape, true, budget);
        const Seen called = runLoop(loop, shape, false, budget);
        expectSame(admitted, called);
        EXPECT_NE(called.flags, 0u) << "the guest never stopped";
      }
    }
  }
}

// The guest sees the rewritten word from the turn after the store.
TEST(AdmittedEntries, LoopsRunTheWordTheirStoreRewrote) {
  const Loop loop = loopNamed("a store that rewrites the loop's first word");
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Seen seen = runLoop(loop, shape, true, 0);
    EXPECT_EQ(seen.flags, kMrecExitBreak);
    EXPECT_EQ(seen.gpr[kV0], 1u + 4 * 7);
  }
}

// Where nothing admissions watch changes, the loop goes round without the
// dispatcher: one call, one dispatch that makes the entry without it, every
// turn an entry of its block.
TEST(AdmittedEntries, LoopsTurnInsideTheirBlockWhileTheirAdmissionStands) {
  const Loop loop = loopNamed("a loop that writes neither ra nor a call register");
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Seen seen = runLoop(loop, shape, true, 0);
    EXPECT_EQ(seen.calls, (std::vector<Call>{{kCode, 0, 0, kCode, 0, 0}}));
    EXPECT_EQ(seen.dispatches, 1u);
    EXPECT_EQ(seen.entries, 20u);
    EXPECT_EQ(seen.gpr[kT0], 20u);
  }
}

// Once the dispatcher has tested the idle word and the epoch at an entry it
// made without the callback, compiled code makes the entries between the
// loop's blocks itself until the next call: one dispatch, however long the
// loop turns. With the epoch at 0 and moved off it: once the epoch is
// tested, the mark of an unchecked entry is cleared by writing 0, which
// the register that held the epoch holds too only while the epoch is 0.
TEST(AdmittedEntries, LoopsOfTwoBlocksLinkTheirEntriesOnceChecked) {
  const Loop loop{"a loop of two blocks",
                  {addiu(kT0, kT0, 1), j(kSub), kNop},
                  nullptr,
                  {{kSub, {addiu(kV1, kV1, 1), bne(kT0, kT1, -66), kNop, j(kCode + 12), kNop}}}};
  for (const Shape& shape : kShapes) {
    for (const auto& [turns, epoch] : {std::pair<std::uint32_t, std::uint64_t>{20, 0}, {200, 0},
                                       {20, 0x100000003}, {200, 0x100000003}}) {
      SCOPED_TRACE(fmt::format("{}, {} turns, epoch {:#x}", shape.name, turns, epoch));
      Loop counted = loop;
      counted.setup = [turns, epoch](GuestMachine& m) {
        m.regs().gpr[kT1] = turns;
        m.boundaryEpoch = epoch;
      };
      const Seen seen = runLoop(counted, shape, true, 0);
      EXPECT_EQ(seen.flags, kMrecExitBreak);
      EXPECT_EQ(seen.gpr[kV1], turns);
      std::vector<std::uint32_t> called;
      for (const Call& call : seen.calls) called.push_back(call.pc);
      EXPECT_EQ(called, (std::vector<std::uint32_t>{kCode, kSub, kCode + 12})) << describe(seen.calls);
      EXPECT_EQ(seen.dispatches, 1u) << "the entries were not linked";
    }
  }
}

}  // namespace
