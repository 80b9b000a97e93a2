#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/compiled_snippet.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"

namespace {

using namespace mips;
using recompiler_test::Configuration;
using recompiler_test::expectCompiledLikeInterpreted;
using recompiler_test::GuestMachine;
using recompiler_test::kConfigurations;
using recompiler_test::Snippet;

constexpr int kA0 = 4, kV0 = 2, kV1 = 3, kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11;

class CompiledMemory : public testing::TestWithParam<Configuration> {};

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, CompiledMemory, testing::ValuesIn(kConfigurations),
                         recompiler_test::configurationName);

TEST(CompiledMemoryConfigurations, TakeThePathsTheyAreMeantFor) {
  {
    GuestMachine mirrored(kConfigurations[2].options);
    EXPECT_TRUE(mirrored.state()->ram_mirrors_contiguous);
    mirrored.ram()[8] = 0x5A;
    EXPECT_EQ(mirrored.ram()[0x600008], 0x5A);  // one memory behind every view
  }
  // Only the first live machine makes the pool (and 32-bit slots).
  GuestMachine pool(kConfigurations[3].options);
  EXPECT_TRUE(pool.state()->narrow_lut);
}

const std::vector<std::uint32_t> kData = {0x80FF8001, 0x11223344, 0x03020100, 0x07060504};

// The same words in every region a load can reach.
void fillRegions(GuestMachine& m) {
  for (std::uint32_t base : {0x80020000u, 0xBFC00100u, 0x1F800100u}) m.poke(base, kData);
  std::memcpy(m.io() + 0x100, kData.data(), 4 * kData.size());
}

// Both ways of naming an address: a register the compiler knows nothing
// about (classed at run time), and a constant it can class itself.
struct Base {
  const char* name;
  std::uint32_t address;
};
const Base kBases[] = {
    {"ram", 0x80020000}, {"ram through kuseg", 0x00020000}, {"ram through kseg1", 0xA0020000},
    {"ram mirror", 0x80620000}, {"bios", 0xBFC00100}, {"scratchpad", 0x1F800100},
    {"i/o registers", 0x1F801100},
};

// A constant address with a low half of 0 is a LUI alone, which the
// optimizer folds into the access that follows it.
std::vector<std::uint32_t> withBase(const Base& base, bool constant, std::vector<std::uint32_t> code) {
  if (!constant) return code;
  if (base.address & 0xFFFF) code.insert(code.begin(), ori(kA0, kA0, static_cast<std::int32_t>(base.address & 0xFFFF)));
  code.insert(code.begin(), lui(kA0, static_cast<std::int32_t>(base.address >> 16)));
  return code;
}

// Loads of every width and sign from the words at a0, and what they give.
const std::vector<std::uint32_t> kEveryWidth = {lb(kV0, kA0, 3), lbu(kV1, kA0, 3), lh(kT0, kA0, 0),
                                                lhu(kT1, kA0, 0), lh(kT2, kA0, 2),  lw(kT3, kA0, 4)};

void expectEveryWidthLoaded(GuestMachine& m) {
  const std::uint32_t* r = m.regs().gpr;
  EXPECT_EQ(r[kV0], 0xFFFFFF80u);
  EXPECT_EQ(r[kV1], 0x80u);
  EXPECT_EQ(r[kT0], 0xFFFF8001u);
  EXPECT_EQ(r[kT1], 0x8001u);
  EXPECT_EQ(r[kT2], 0xFFFF80FFu);
  EXPECT_EQ(r[kT3], 0x11223344u);
}

TEST_P(CompiledMemory, LoadsEveryWidthAndSignFromEveryRegion) {
  for (const Base& base : kBases) {
    for (bool constant : {false, true}) {
      SCOPED_TRACE(std::string(base.name) + (constant ? ", constant address" : ", address in a register"));
      Snippet snippet{withBase(base, constant, kEveryWidth), [&](GuestMachine& m) {
                        fillRegions(m);
                        m.regs().gpr[kA0] = base.address;
                      }};
      expectCompiledLikeInterpreted(GetParam(), snippet, expectEveryWidthLoaded);
    }
  }
}

TEST_P(CompiledMemory, LoadsThroughAnUpperHalfFoldedIntoTheAccess) {
  // LUI r, hi then a load into r through r: the load gets the whole
  // address as a constant.
  for (const Base& base : kBases) {
    SCOPED_TRACE(base.name);
    const auto hi = static_cast<std::int32_t>((base.address + 0x8000) >> 16);
    const auto lo = static_cast<std::int32_t>(base.address - (static_cast<std::uint32_t>(hi) << 16));
    Snippet snippet{{lui(kA0, hi), lh(kA0, kA0, lo + 2), lui(kV0, hi), lw(kV0, kV0, lo + 4)}, fillRegions};
    expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
      EXPECT_EQ(m.regs().gpr[kA0], 0xFFFF80FFu);
      EXPECT_EQ(m.regs().gpr[kV0], 0x11223344u);
    });
  }
}

// Values live in every register of the cache, the scratch ones and those
// that carry call arguments included, across calls into C: stores to RAM
// and to the I/O registers, a load from them, and a geometry command.
TEST_P(CompiledMemory, CallsIntoCKeepTheCachedRegisters) {
  std::vector<std::uint32_t> code;
  for (int r = 8; r < 16; ++r) code.push_back(addiu(r, 0, r));
  code.insert(code.end(), {sw(8, 5, 0), cop2(1), sb(15, 5, 4), sw(9, 6, 0), lw(kV1, 6, 4)});
  code.push_back(addu(kV0, 8, 9));
  for (int r = 10; r < 16; ++r) code.push_back(addu(kV0, kV0, r));
  Snippet snippet{code, [](GuestMachine& m) {
                    m.regs().gpr[5] = 0x80020000;
                    m.regs().gpr[6] = 0x1F801100;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    EXPECT_EQ(m.regs().gpr[kV0], 8u + 9 + 10 + 11 + 12 + 13 + 14 + 15);
    EXPECT_EQ(m.peek(0x80020000), 8u);
    EXPECT_EQ(m.peek(0x80020004) & 0xFF, 15u);
  });
}

// A loop with more live words than the V registers hold, a label inside
// it that a forward branch reaches on every other turn, and a load from the
// I/O registers (a call into C) on each turn: its words stay in registers
// across the inner label, the call and the branch back.
TEST_P(CompiledMemory, LoopsKeepTheirWordsAcrossInnerLabelsAndCalls) {
  constexpr int kS0 = 16;
  const std::vector<std::uint32_t> code = {
      addu(kT0, kT0, kT1),  // 0: the loop head
      addu(kT2, kT2, kT3),  //
      bne(12, 0, 2),        // to 5 on every other turn
      addiu(kV1, kV1, 1),   // its delay slot
      addiu(13, 13, 1),     //
      lw(kA0, 6, 0),        // 5: the inner label
      xor_(14, 14, kT0),    //
      addu(14, 14, kA0),    //
      addiu(15, 15, 3),     //
      andi(12, 15, 2),      //
      addiu(kS0, kS0, -1),  //
      bne(kS0, 0, -12),     // back to the head
      addiu(kT1, kT1, 1),   // its delay slot
  };
  Snippet snippet{code, [](GuestMachine& m) {
                    for (int r : {kT0, kT1, kT2, kT3, 12, 13, 14, 15, kV1}) m.regs().gpr[r] = 0;
                    m.regs().gpr[kT3] = 5;
                    m.regs().gpr[kS0] = 20;
                    m.regs().gpr[6] = 0x1F801100;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    EXPECT_EQ(m.regs().gpr[kS0], 0u);
    EXPECT_EQ(m.regs().gpr[kV1], 20u);
    EXPECT_EQ(m.regs().gpr[kT1], 20u);
    EXPECT_EQ(m.regs().gpr[kT0], 190u);
    EXPECT_EQ(m.regs().gpr[kT2], 100u);
    EXPECT_EQ(m.regs().gpr[15], 60u);
  });
}

TEST_P(CompiledMemory, StoresEveryWidthToEveryRegion) {
  const std::vector<std::uint32_t> stores = {sb(kV0, kA0, 0), sh(kV0, kA0, 6), sw(kV0, kA0, 8)};
  for (const Base& base : kBases) {
    for (bool constant : {false, true}) {
      SCOPED_TRACE(std::string(base.name) + (constant ? ", constant address" : ", address in a register"));
      Snippet snippet{withBase(base, constant, stores), [&](GuestMachine& m) {
                        fillRegions(m);
                        m.regs().gpr[kA0] = base.address;
                        m.regs().gpr[kV0] = 0xAABBCCDD;
                      }};
      expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
        std::uint32_t words[3];
        const std::uint32_t physical = base.address & 0x1FFFFFFF;
        if (physical >= 0x1F801000 && physical < 0x1F803000) {
          std::memcpy(words, m.io() + (physical - 0x1F801000), sizeof words);
        } else {
          for (int i = 0; i < 3; ++i) words[i] = m.peek(base.address + 4 * i);
        }
        EXPECT_EQ(words[0], 0x80FF80DDu);
        EXPECT_EQ(words[1], 0xCCDD3344u);
        EXPECT_EQ(words[2], 0xAABBCCDDu);
      });
    }
  }
}

// Compiled code stores inside RAM or the scratchpad itself, or hands the
// store to the slot's table; one that would run past the slot's end still
// faults, whatever the configuration.
TEST_P(CompiledMemory, StoresAtTheEndOfASlotStayInsideIt) {
  struct Case {
    const char* name;
    std::uint32_t store;
    std::uint32_t address;
    bool faults;
  };
  const Case cases[] = {
      {"last word of ram", sw(kV0, kA0, 0), 0x801FFFFC, false},
      {"last half of ram", sh(kV0, kA0, 0), 0x801FFFFE, false},
      {"last byte of ram", sb(kV0, kA0, 0), 0x801FFFFF, false},
      {"word across the end of ram", sw(kV0, kA0, 0), 0x801FFFFE, true},
      {"half across the end of ram", sh(kV0, kA0, 0), 0x801FFFFF, true},
      {"last word of the scratchpad", sw(kV0, kA0, 0), 0x1F8003FC, false},
      {"last byte of the scratchpad", sb(kV0, kA0, 0), 0x1F8003FF, false},
      {"word across the end of the scratchpad", sw(kV0, kA0, 0), 0x1F8003FE, true},
      {"half across the end of the scratchpad", sh(kV0, kA0, 0), 0x1F8003FF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    // The first run classes the store with an address well inside the slot;
    // the second runs the code compiled for that class at the slot's end.
    std::map<const GuestMachine*, int> runs;
    Snippet snippet{{c.store, addiu(kV1, 0, 1)}, [&](GuestMachine& m) {
                      m.regs().gpr[kA0] = runs[&m]++ == 0 ? (c.address & ~3u) - 16 : c.address;
                      m.regs().gpr[kV0] = 0xAABBCCDD;
                    }};
    expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
      if (runs[&m] == 1) return;
      EXPECT_EQ((m.exitFlags() & kMrecExitMemoryFault) != 0, c.faults);
      EXPECT_EQ(m.regs().gpr[kV1], 1u);
      // Each store that fits ends at its word's end.
      const std::uint32_t shift = 8 * (c.address & 3);
      if (!c.faults) {
        EXPECT_EQ(m.peek(c.address & ~3u) >> shift, 0xAABBCCDDu & (0xFFFFFFFFu >> shift));
      }
    });
    testing::internal::GetCapturedStderr();
  }
}

// A memory table sees every instruction up to its own counted as executed,
// and none after it, however the instructions around it are compiled.
TEST_P(CompiledMemory, TablesSeeTheInstructionsExecutedSoFar) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;  // a0 points at I/O registers, a1 at RAM
    std::vector<std::uint64_t> io;    // counts at the accesses to a0
    std::vector<std::uint64_t> ram;   // and to a1, seen only behind a table
  };
  constexpr int kA1 = 5;
  const Case cases[] = {
      {"after arithmetic",
       {addiu(kV0, 0, 1), addu(kV1, kV0, kV0), sw(kV0, kA0, 0), sll(kT0, kV1, 2), sb(kT0, kA1, 0), lw(kT1, kA0, 4)},
       {3, 6},
       {5}},
      // Delay slots stay behind their branch: each writes what its branch
      // reads, or loads.
      {"in a delay slot and at the branch target",
       {addiu(kV0, 0, 1), beq(0, 0, 2), lw(kV1, kA0, 0), addiu(kV0, 0, 2), sh(kV0, kA1, 0), addiu(kV1, 0, 3)},
       {3},
       {4}},
      {"around a loop",
       {addiu(kT0, 0, 2), addiu(kT0, kT0, -1), sw(kT0, kA1, 0), xor_(kV0, kV0, kT0), bne(kT0, kT1, -4), lw(kT1, kA0, 4),
        addiu(kV1, 0, 1), sh(kV1, kA0, 2)},
       {6, 11, 13},
       {3, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m(GetParam().options);
    const Snippet snippet{c.code, [](GuestMachine& machine) {
                            machine.regs().gpr[kA0] = 0x1F801100;
                            machine.regs().gpr[kA1] = 0x80020000;
                          }};
    std::vector<std::uint64_t> expected = c.io;
    if (GetParam().options.ramCallbacks) expected.insert(expected.end(), c.ram.begin(), c.ram.end());
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 2; ++run) {
      const std::uint64_t before = m.stats().jit_instructions + m.stats().fallback_instructions;
      m.accessCounts.clear();
      runSnippet(m, snippet);
      for (std::uint64_t& count : m.accessCounts) count -= before;
      EXPECT_EQ(m.accessCounts, expected) << (run == 0 ? "first run" : "second run");
    }
  }
}

// A load whose address is found at run time reaches the table of the slot
// it lands in, through every segment and at every width, unextended; only
// while plain loads are allowed does compiled code read RAM and the
// scratchpad itself, and then it counts each load it made.
TEST(CompiledMemoryTables, SeeEveryLoadTheyServeUnlessLoadsArePlain) {
  using recompiler_test::MemoryAccess;
  constexpr int kCop2Vx = 9;
  std::vector<std::uint32_t> loads = kEveryWidth;
  loads.push_back(lwc2(kCop2Vx, kA0, 4));
  struct Case {
    const char* name;
    std::uint32_t base;
    std::uint32_t unsegmented;  // what the table is given
    bool io;
  };
  const Case cases[] = {
      {"ram", 0x80020000, 0x20000, false},          {"ram through kseg1", 0xA0020000, 0x20000, false},
      {"ram through kuseg", 0x00020000, 0x20000, false}, {"ram mirror", 0x80620000, 0x620000, false},
      {"scratchpad", 0x9F800100, 0x1F800100, false}, {"i/o registers", 0xBF801100, 0x1F801100, true},
  };
  for (const bool plain : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, plain ? ", plain loads" : ""));
      GuestMachine m(kConfigurations[0].options);
      mrec_set_plain_access(m.state(), plain ? kMrecPlainLoads : 0);
      const Snippet snippet{loads, [&](GuestMachine& machine) {
                              fillRegions(machine);
                              machine.regs().gpr[kA0] = c.base;
                            }};
      const std::vector<MemoryAccess> served = {
          {'l', 8, c.unsegmented + 3, 0x80},         {'l', 8, c.unsegmented + 3, 0x80},
          {'l', 16, c.unsegmented, 0x8001},          {'l', 16, c.unsegmented, 0x8001},
          {'l', 16, c.unsegmented + 2, 0x80FF},      {'l', 32, c.unsegmented + 4, 0x11223344},
          {'l', 32, c.unsegmented + 4, 0x11223344}};
      // The first run classes the loads through C, which always calls the
      // table; the second runs them compiled by their class.
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        m.ramAccesses.clear();
        m.ioAccesses.clear();
        const std::uint64_t plainBefore = m.stats().plain_loads;
        runSnippet(m, snippet);
        const bool direct = plain && !c.io && run == 1;
        EXPECT_EQ(c.io ? m.ioAccesses : m.ramAccesses, direct ? std::vector<MemoryAccess>{} : served);
        EXPECT_EQ(m.stats().plain_loads - plainBefore, direct ? loads.size() : 0u);
        expectEveryWidthLoaded(m);
        EXPECT_EQ(m.regs().cp2d[kCop2Vx], 0x11223344u);
      }
    }
  }
}

constexpr std::uint32_t kPlainSwitch = 0x1F801100;

// Runs `code` (a0 at RAM, a1 at kPlainSwitch, a2 at the scratchpad) three
// times: the first run classes its accesses through C, the second compiles
// them by their class while the plain access `bits` is allowed, the third
// runs that code again from `bits` allowed or not (`allowedFirst`) and
// turns them the other way at the store to kPlainSwitch. The RAM table's
// log then holds the third run's accesses; the statistics before it come
// back.
mrec_execution_stats runWithPlainAccessSwitched(GuestMachine& m, const std::vector<std::uint32_t>& code,
                                                std::uint32_t bits, bool allowedFirst) {
  constexpr int kA1 = 5, kA2 = 6;
  bool armed = false;
  const Snippet snippet{code, [&](GuestMachine& machine) {
                          fillRegions(machine);
                          machine.regs().gpr[kA0] = 0x80020000;
                          machine.regs().gpr[kA1] = kPlainSwitch;
                          machine.regs().gpr[kA2] = 0x1F800100;
                          mrec_set_plain_access(machine.state(), allowedFirst || !armed ? bits : 0);
                        }};
  m.accessed = [&](const recompiler_test::MemoryAccess& access) {
    if (armed && access.kind == 's' && access.address == kPlainSwitch) {
      mrec_set_plain_access(m.state(), allowedFirst ? 0 : bits);
    }
  };
  runSnippet(m, snippet);
  runSnippet(m, snippet);
  const mrec_execution_stats before = m.stats();
  armed = true;
  m.ramAccesses.clear();
  runSnippet(m, snippet);
  m.accessed = nullptr;
  EXPECT_EQ(m.stats().blocks_compiled, before.blocks_compiled);
  return before;
}

// Plain loads are asked for at each load, not once per block: a table
// operation run part way through a block may end them, or allow them, and
// the loads after it in the same compiled code follow at once, at every
// width, in RAM's mirrored views and in the scratchpad's single one.
TEST(CompiledMemoryTables, LoadsAfterACallFollowThePlainAccessItLeft) {
  using recompiler_test::MemoryAccess;
  constexpr int kA1 = 5, kA2 = 6;
  const std::vector<std::uint32_t> half = {lw(kV0, kA0, 4), lh(kV1, kA0, 2), lbu(kT0, kA0, 3), lhu(kT1, kA2, 0)};
  std::vector<std::uint32_t> code = half;
  code.push_back(sw(0, kA1, 0));
  code.insert(code.end(), half.begin(), half.end());
  const std::vector<MemoryAccess> halfServed = {{'l', 32, 0x20004, 0x11223344},
                                                {'l', 16, 0x20002, 0x80FF},
                                                {'l', 8, 0x20003, 0x80},
                                                {'l', 16, 0x1F800100, 0x8001}};
  for (const bool plainFirst : {true, false}) {
    SCOPED_TRACE(plainFirst ? "plain loads ended" : "plain loads allowed");
    GuestMachine m(kConfigurations[0].options);
    const mrec_execution_stats before = runWithPlainAccessSwitched(m, code, kMrecPlainLoads, plainFirst);
    EXPECT_EQ(m.ramAccesses, halfServed);
    EXPECT_EQ(m.stats().plain_loads - before.plain_loads, half.size());
    const std::uint32_t* r = m.regs().gpr;
    EXPECT_EQ(r[kV0], 0x11223344u);
    EXPECT_EQ(r[kV1], 0xFFFF80FFu);
    EXPECT_EQ(r[kT0], 0x80u);
    EXPECT_EQ(r[kT1], 0x8001u);
  }
}

// Plain stores, too, are asked for at each store: those after a table
// operation that ends or allows them follow at once, at every width, in
// RAM and in the scratchpad.
TEST(CompiledMemoryTables, StoresAfterACallFollowThePlainAccessItLeft) {
  using recompiler_test::MemoryAccess;
  constexpr int kA1 = 5, kA2 = 6;
  const std::vector<std::uint32_t> half = {sw(kV0, kA0, 4), sh(kV0, kA0, 2), sb(kV0, kA0, 1), sh(kV0, kA2, 0)};
  std::vector<std::uint32_t> code = {addiu(kV0, 0, 0x1234)};
  code.insert(code.end(), half.begin(), half.end());
  code.push_back(sw(0, kA1, 0));
  code.insert(code.end(), half.begin(), half.end());
  const std::vector<MemoryAccess> halfServed = {{'s', 32, 0x20004, 0x1234},
                                                {'s', 16, 0x20002, 0x1234},
                                                {'s', 8, 0x20001, 0x1234},
                                                {'s', 16, 0x1F800100, 0x1234}};
  for (const bool plainFirst : {true, false}) {
    SCOPED_TRACE(plainFirst ? "plain stores ended" : "plain stores allowed");
    GuestMachine m(kConfigurations[0].options);
    const mrec_execution_stats before = runWithPlainAccessSwitched(m, code, kMrecPlainStores, plainFirst);
    EXPECT_EQ(m.ramAccesses, halfServed);
    EXPECT_EQ(m.stats().plain_ram_stores - before.plain_ram_stores, 3u);
    EXPECT_EQ(m.stats().plain_scratch_stores - before.plain_scratch_stores, 1u);
    EXPECT_EQ(m.peek(0x80020004), 0x1234u);
    EXPECT_EQ(m.peek(0x80020000), 0x12343401u);
  }
}

// A load at the edges of RAM's views, through every segment, is RAM's: read
// directly while plain loads are allowed and through the table while they
// are not, the table given the address as the search takes it.
TEST(CompiledMemoryTables, ReadLoadsAtTheEdgesOfRamsViews) {
  using recompiler_test::MemoryAccess;
  struct Case {
    std::uint32_t base;
    std::uint32_t load;
    int bits;
    std::uint32_t unsegmented;
    std::uint32_t value;
  };
  const Case cases[] = {
      {0x801FFFFF, lbu(kV0, kA0, 0), 8, 0x1FFFFF, 0xA5},
      {0x807FFFFF, lbu(kV0, kA0, 0), 8, 0x7FFFFF, 0xA5},
      {0xA07FFFFF, lbu(kV0, kA0, 0), 8, 0x7FFFFF, 0xA5},
      {0x807FFFFE, lhu(kV0, kA0, 0), 16, 0x7FFFFE, 0xA5B6},
      {0x005FFFFC, lw(kV0, kA0, 0), 32, 0x5FFFFC, 0xA5B6C7D8},
      {0x00000000, lw(kV0, kA0, 0), 32, 0, 0x01020304},
      {0xA0000000, lbu(kV0, kA0, 0), 8, 0, 0x04},
      {0x80000000, lb(kV0, kA0, 3), 8, 3, 0x01},
  };
  for (const bool plain : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("0x{:08X} {:08X}{}", c.base, c.load, plain ? ", plain loads" : ""));
      GuestMachine m(kConfigurations[0].options);
      mrec_set_plain_access(m.state(), plain ? kMrecPlainLoads : 0);
      const Snippet snippet{{c.load}, [&](GuestMachine& machine) {
                              machine.poke(0x801FFFFC, {0xA5B6C7D8});
                              machine.poke(0x80000000, {0x01020304});
                              machine.regs().gpr[kA0] = c.base;
                            }};
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        m.ramAccesses.clear();
        const std::uint64_t plainBefore = m.stats().plain_loads;
        runSnippet(m, snippet);
        const bool direct = plain && run == 1;
        std::vector<MemoryAccess> served;
        if (!direct) served.push_back({'l', c.bits, c.unsegmented, c.value});
        EXPECT_EQ(m.ramAccesses, served);
        EXPECT_EQ(m.stats().plain_loads - plainBefore, direct ? 1u : 0u);
        EXPECT_EQ(m.regs().gpr[kV0], c.value);
      }
    }
  }
}

// Once its load has been classed behind a table, an address in no slot, or
// one running past the end of its slot, still faults with nothing loaded,
// through whichever segment it is named.
TEST(CompiledMemoryTables, LoadsOutsideEverySlotFaultAfterTheirClassWasLearnt) {
  testing::internal::CaptureStderr();
  struct Case {
    std::uint32_t address;
    std::uint32_t load;
    bool plain;
  };
  std::vector<Case> cases;
  for (const bool plain : {false, true}) {
    for (const std::uint32_t address :
         {0x1F000000u, 0x20020000u, 0xC0020000u, 0xBF000000u, 0x801FFFFEu, 0x807FFFFEu, 0x80800000u}) {
      cases.push_back({address, lw(kV0, kA0, 0), plain});
    }
    // Bytes just past the last view of RAM, whichever segment names them.
    for (const std::uint32_t address : {0x80800000u, 0x00800000u, 0xA0800000u, 0x81000000u, 0xC0020000u}) {
      cases.push_back({address, lbu(kV0, kA0, 0), plain});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X} {:08X}{}", c.address, c.load, c.plain ? ", plain loads" : ""));
    GuestMachine m(kConfigurations[0].options);
    mrec_set_plain_access(m.state(), c.plain ? kMrecPlainLoads : 0);
    const std::uint32_t address = c.address;
    std::uint32_t base = 0x80020000;
    const Snippet snippet{{c.load, addiu(kV1, 0, 1)}, [&](GuestMachine& machine) {
                            machine.regs().gpr[kA0] = base;
                            machine.regs().gpr[kV0] = 9;
                          }};
    runSnippet(m, snippet);
    ASSERT_EQ(m.exitFlags() & kMrecExitMemoryFault, 0u);
    base = address;
    snippet.setup(m);
    m.ramAccesses.clear();
    mrec_reset_cycle_count(m.state(), 0);
    mrec_execute(m.state(), recompiler_test::kSnippetPc, 100000);
    EXPECT_EQ(m.exitFlags() & kMrecExitMemoryFault, kMrecExitMemoryFault);
    EXPECT_EQ(m.regs().gpr[kV0], 0u);
    EXPECT_EQ(m.regs().gpr[kV1], 1u);
    EXPECT_TRUE(m.ramAccesses.empty());
  }
  testing::internal::GetCapturedStderr();
}

TEST_P(CompiledMemory, MergesUnalignedWordsByteByByte) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::vector<std::uint32_t> registers;  // v0, v1, t0, t1 afterwards
    std::vector<std::uint32_t> memory;     // four words at a0 afterwards
  };
  const std::uint32_t rt = 0xAABBCCDD;
  const std::vector<std::uint32_t> untouched = {0x03020100, 0x03020100, 0x03020100, 0x03020100};
  const Case cases[] = {
      {"lwl", {lwl(kV0, kA0, 0), lwl(kV1, kA0, 5), lwl(kT0, kA0, 10), lwl(kT1, kA0, 15)},
       {0x00BBCCDD, 0x0100CCDD, 0x020100DD, 0x03020100}, untouched},
      {"lwr", {lwr(kV0, kA0, 0), lwr(kV1, kA0, 5), lwr(kT0, kA0, 10), lwr(kT1, kA0, 15)},
       {0x03020100, 0xAA030201, 0xAABB0302, 0xAABBCC03}, untouched},
      {"swl", {swl(kV0, kA0, 0), swl(kV0, kA0, 5), swl(kV0, kA0, 10), swl(kV0, kA0, 15)}, {rt, rt, rt, rt},
       {0x030201AA, 0x0302AABB, 0x03AABBCC, 0xAABBCCDD}},
      {"swr", {swr(kV0, kA0, 0), swr(kV0, kA0, 5), swr(kV0, kA0, 10), swr(kV0, kA0, 15)}, {rt, rt, rt, rt},
       {0xAABBCCDD, 0xBBCCDD00, 0xCCDD0100, 0xDD020100}},
      {"unaligned load pair", {lwr(kV0, kA0, 1), lwl(kV0, kA0, 4)}, {0x00030201, rt, rt, rt}, untouched},
      {"unaligned store pair", {swr(kV0, kA0, 1), swl(kV0, kA0, 4)}, {rt, rt, rt, rt},
       {0xBBCCDD00, 0x030201AA, 0x03020100, 0x03020100}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t address : {0x80020000u, 0x1F800100u}) {
      SCOPED_TRACE(c.name + std::string(address == 0x80020000u ? " in ram" : " in the scratchpad"));
      Snippet snippet{c.code, [&](GuestMachine& m) {
                        m.poke(address, untouched);
                        for (int r : {kV0, kV1, kT0, kT1}) m.regs().gpr[r] = rt;
                        m.regs().gpr[kA0] = address;
                      }};
      expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
        const int registers[] = {kV0, kV1, kT0, kT1};
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(m.regs().gpr[registers[i]], c.registers[i]) << "register " << registers[i];
          EXPECT_EQ(m.peek(address + 4 * i), c.memory[i]) << "word " << i;
        }
      });
    }
  }
}

// A pair of LWR and LWL (SWR and SWL) that names one unaligned word, which
// the optimizer joins into one access, reaches a device's table as its two
// instructions do where they name no one word (the second half through a1,
// which holds a0 too): each half through the aligned word it touches, in
// the guest's order, at the instruction count of its own instruction;
// compiled (first as an access still to be classed, then as a hardware
// access, or as the access to memory it learnt it was before) and
// interpreted alike. An aligned pair still makes its word twice.
TEST_P(CompiledMemory, JoinedUnalignedPairsReachADeviceAsTheirTwoInstructions) {
  constexpr int kA1 = 5;
  struct Pair {
    const char* name;
    std::vector<std::uint32_t> (*code)(int secondBase);
  };
  const Pair pairs[] = {
      {"swr then swl", [](int b) { return std::vector<std::uint32_t>{swr(kT0, kA0, 0), swl(kT0, b, 3)}; }},
      {"swl then swr", [](int b) { return std::vector<std::uint32_t>{swl(kT0, kA0, 3), swr(kT0, b, 0)}; }},
      {"swl, other work, swr",
       [](int b) {
         return std::vector<std::uint32_t>{swl(kT0, kA0, 3), addiu(kT1, kT1, 1), addiu(kT2, kT2, 1), swr(kT0, b, 0)};
       }},
      {"lwr then lwl", [](int b) { return std::vector<std::uint32_t>{lwr(kV0, kA0, 0), lwl(kV0, b, 3)}; }},
      {"lwl then lwr", [](int b) { return std::vector<std::uint32_t>{lwl(kV0, kA0, 3), lwr(kV0, b, 0)}; }},
      {"lwl, other work, lwr",
       [](int b) {
         return std::vector<std::uint32_t>{lwl(kV0, kA0, 3), addiu(kT1, kT1, 1), addiu(kT2, kT2, 1), lwr(kV0, b, 0)};
       }},
  };
  // The device's accesses, the instruction counts at them and the value loaded.
  struct Seen {
    std::vector<recompiler_test::MemoryAccess> accesses;
    std::vector<std::uint64_t> counts;
    std::uint32_t v0 = 0;
  };
  const auto runOn = [](GuestMachine& m, const Snippet& snippet, bool compiled) {
    m.ioAccesses.clear();
    m.ioCounts.clear();
    const std::uint64_t before = m.stats().jit_instructions + m.stats().fallback_instructions;
    recompiler_test::runSnippet(m, snippet, compiled);
    Seen seen{m.ioAccesses, {}, m.regs().gpr[kV0]};
    for (const std::uint64_t count : m.ioCounts) seen.counts.push_back(count - before);
    return seen;
  };
  const auto at = [](std::uint32_t address) {
    return [address](GuestMachine& m) {
      fillRegions(m);
      m.regs().gpr[kA0] = address;
      m.regs().gpr[kA1] = address;
      m.regs().gpr[kT0] = 0xAABBCCDD;
      m.regs().gpr[kV0] = 0x12345678;
    };
  };
  for (const Pair& pair : pairs) {
    for (const std::uint32_t address : {0x1F801101u, 0x1F801103u, 0x1F801100u}) {
      for (const bool learntInRam : {false, true}) {
        SCOPED_TRACE(fmt::format("{} at {:08X}{}", pair.name, address, learntInRam ? ", learnt in RAM" : ""));
        const Snippet joined{pair.code(kA0), at(address)};
        const Snippet apart{pair.code(kA1), at(address)};
        GuestMachine joinedCompiled(GetParam().options), apartCompiled(GetParam().options);
        GuestMachine joinedInterpreted(GetParam().options), apartInterpreted(GetParam().options);
        if (learntInRam) {
          runOn(joinedCompiled, {pair.code(kA0), at(0x80020001)}, true);
          runOn(apartCompiled, {pair.code(kA1), at(0x80020001)}, true);
        }
        for (int run = 0; run < 2; ++run) {
          SCOPED_TRACE(run == 0 ? "first run" : "second run");
          const Seen expected = runOn(apartCompiled, apart, true);
          const Seen got = runOn(joinedCompiled, joined, true);
          EXPECT_EQ(got.accesses, expected.accesses);
          EXPECT_EQ(got.counts, expected.counts);
          EXPECT_EQ(got.v0, expected.v0);
          const Seen interpreted = runOn(joinedInterpreted, joined, false);
          const Seen interpretedApart = runOn(apartInterpreted, apart, false);
          EXPECT_EQ(interpreted.accesses, expected.accesses);
          EXPECT_EQ(interpreted.counts, interpretedApart.counts);
          EXPECT_EQ(interpreted.v0, expected.v0);
          EXPECT_EQ(interpretedApart.accesses, expected.accesses);
        }
      }
    }
  }
}

// A joined pair searches its block for its record only while its access
// is still to be classed: once classed it calls into C (when it does) with
// its word alone, in memory as at a device, and does what its two
// instructions do.
TEST_P(CompiledMemory, JoinedPairsSearchForNoRecordOnceClassed) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> code;
  } pairs[] = {
      {"swr then swl", {swr(kT0, kA0, 0), swl(kT0, kA0, 3)}},
      {"swl then swr", {swl(kT0, kA0, 3), swr(kT0, kA0, 0)}},
      {"lwr then lwl", {lwr(kV0, kA0, 0), lwl(kV0, kA0, 3)}},
      {"lwl then lwr", {lwl(kV0, kA0, 3), lwr(kV0, kA0, 0)}},
  };
  const Base places[] = {{"ram", 0x80020001}, {"scratchpad", 0x1F800101}, {"i/o registers", 0x1F801101}};
  for (const auto& pair : pairs) {
    for (const Base& place : places) {
      SCOPED_TRACE(fmt::format("{} in {}", pair.name, place.name));
      const Snippet snippet{pair.code, [&](GuestMachine& m) {
                              fillRegions(m);
                              m.regs().gpr[kA0] = place.address;
                              m.regs().gpr[kT0] = 0xAABBCCDD;
                              m.regs().gpr[kV0] = 0x12345678;
                            }};
      GuestMachine m(GetParam().options);
      recompiler_test::runSnippet(m, snippet);
      EXPECT_GT(m.stats().record_lookups, 0u) << "the first run classes the pair";
      const std::uint64_t classed = m.stats().record_lookups;
      recompiler_test::runSnippet(m, snippet);
      EXPECT_EQ(m.stats().record_lookups, classed);
      expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine&) {});
    }
  }
}

TEST_P(CompiledMemory, LoadsDelayTheirWriteByOneInstruction) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;
    std::uint32_t v0, v1, t0;
  };
  const Case cases[] = {
      {"the next instruction sees the old value", {lw(kV0, kA0, 4), addu(kV1, kV0, 0)}, 0x11223344, 7, 0},
      {"a branch's delay slot loads for the target",
       {beq(0, 0, 2), lw(kV0, kA0, 4), addiu(kT0, 0, 1), addu(kV1, kV0, 0)}, 0x11223344, 7, 0},
      {"a jump's delay slot loads for the target",
       {jr(kT1), lw(kV0, kA0, 4), addiu(kT0, 0, 1), addu(kV1, kV0, 0)}, 0x11223344, 7, 0},
      {"the target's own write wins", {jr(kT1), lw(kV0, kA0, 4), addiu(kT0, 0, 1), addiu(kV0, 0, 5)}, 5, 0, 0},
      {"a coprocessor move waits too", {jr(kT1), mfc0(kV0, 12), addiu(kT0, 0, 1), addu(kV1, kV0, 0)}, 0x401, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snippet snippet{c.code, [](GuestMachine& m) {
                      fillRegions(m);
                      m.regs().gpr[kA0] = 0x80020000;
                      m.regs().gpr[kV0] = 7;
                      m.regs().gpr[kT1] = recompiler_test::kSnippetPc + 12;
                      m.regs().cp0[12] = 0x401;
                    }};
    expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
      EXPECT_EQ(m.regs().gpr[kV0], c.v0);
      EXPECT_EQ(m.regs().gpr[kV1], c.v1);
      EXPECT_EQ(m.regs().gpr[kT0], c.t0);
    });
  }
}

TEST_P(CompiledMemory, LoadsIntoZeroStillReachHardware) {
  for (bool constant : {false, true}) {
    SCOPED_TRACE(constant ? "constant address" : "address in a register");
    const Base io{"i/o", 0x1F801100};
    Snippet snippet{withBase(io, constant, {lb(0, kA0, 1), lw(0, kA0, 4)}), [](GuestMachine& m) {
                      fillRegions(m);
                      m.regs().gpr[kA0] = 0x1F801100;
                    }};
    // Registers the host opens to compiled code are plain memory to it.
    const bool plain = constant && GetParam().options.directHardware;
    expectCompiledLikeInterpreted(GetParam(), snippet, [&](GuestMachine& m) {
      EXPECT_EQ(m.ioAccesses.size(), plain ? 0u : 2u);
      EXPECT_EQ(m.regs().gpr[0], 0u);
    });
  }
}

TEST_P(CompiledMemory, UnmappedAccessesFaultAndTheBlockFinishes) {
  testing::internal::CaptureStderr();
  Snippet snippet{{lw(kV0, kA0, 0), sw(kV0, kA0, 4), addiu(kV1, 0, 1)}, [](GuestMachine& m) {
                    m.regs().gpr[kA0] = 0x1F000000;
                    m.regs().gpr[kV0] = 9;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    EXPECT_EQ(m.exitFlags() & kMrecExitMemoryFault, kMrecExitMemoryFault);
    EXPECT_EQ(m.regs().gpr[kV0], 0u);
    EXPECT_EQ(m.regs().gpr[kV1], 1u);
  });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid load or store"), std::string::npos);
}

// A routine at kRoutine adds 1 to v0 and returns; the snippet calls it,
// rewrites its first instruction to add 10 and calls it again.
constexpr std::uint32_t kRoutine = 0x80010100;
const std::vector<std::uint32_t> kRoutineWords = {addiu(kV0, kV0, 1), jr(31), kNop};

TEST_P(CompiledMemory, StoresIntoCompiledCodeTakeEffect) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> store;
    std::uint32_t base;
  };
  const Case cases[] = {
      {"word through a register", {sw(kT0, kA0, 0)}, kRoutine},
      {"word at a constant address", {lui(kA0, 0x8001), sw(kT0, kA0, 0x100)}, 0},
      {"word through a ram mirror", {sw(kT0, kA0, 0)}, kRoutine + 0x400000},
      {"word at a constant ram mirror address", {lui(kA0, 0x8041), sw(kT0, kA0, 0x100)}, 0},
      {"word at a constant physical address", {lui(kA0, 0x0001), sw(kT0, kA0, 0x100)}, 0},
      {"word through kseg1", {sw(kT0, kA0, 0)}, kRoutine + 0x20000000},
      {"unaligned pair", {swr(kT0, kA0, 0), swl(kT0, kA0, 3)}, kRoutine},
      {"byte by byte", {sb(kT0, kA0, 0), srl(kT0, kT0, 8), sb(kT0, kA0, 1), srl(kT0, kT0, 8), sb(kT0, kA0, 2),
                        srl(kT0, kT0, 8), sb(kT0, kA0, 3)},
       kRoutine},
      {"bytes at a constant address",
       {lui(kA0, 0x8001), sb(kT0, kA0, 0x100), srl(kT0, kT0, 8), sb(kT0, kA0, 0x101), srl(kT0, kT0, 8),
        sb(kT0, kA0, 0x102), srl(kT0, kT0, 8), sb(kT0, kA0, 0x103)},
       0},
      {"halves at odd offsets", {sh(kT0, kA0, -1), srl(kT0, kT0, 16), sh(kT0, kA0, 1)}, kRoutine + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> code = {jal(kRoutine), kNop};
    code.insert(code.end(), c.store.begin(), c.store.end());
    code.insert(code.end(), {jal(kRoutine), kNop});
    Snippet snippet{code, [&](GuestMachine& m) {
                      m.poke(kRoutine, kRoutineWords);
                      mrec_invalidate(m.state(), kRoutine, 12);
                      m.regs().gpr[kV0] = 0;
                      m.regs().gpr[kA0] = c.base;
                      m.regs().gpr[kT0] = addiu(kV0, kV0, 10);
                    }};
    expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
      EXPECT_EQ(m.regs().gpr[kV0], 11u);
      EXPECT_EQ(m.peek(kRoutine), addiu(kV0, kV0, 10));
    });
  }
}

TEST_P(CompiledMemory, UnalignedStoresReachCodeInBothWordsTheyTouch) {
  // A routine entered at its second word, which an unaligned store that
  // starts in the first word rewrites to add 10 instead of 1.
  const std::vector<std::uint32_t> routine = {kNop, addiu(kV0, kV0, 1), jr(31), kNop};
  for (bool constant : {false, true}) {
    SCOPED_TRACE(constant ? "constant address" : "address in a register");
    std::vector<std::uint32_t> code = {jal(kRoutine + 4), kNop, swr(kT0, kA0, 2), swl(kT0, kA0, 5),
                                       jal(kRoutine + 4), kNop};
    if (constant) code.insert(code.begin() + 2, lui(kA0, 0x8001));
    Snippet snippet{code, [&](GuestMachine& m) {
                      m.poke(kRoutine, routine);
                      mrec_invalidate(m.state(), kRoutine, 16);
                      m.regs().gpr[kV0] = 0;
                      m.regs().gpr[kA0] = constant ? 0 : kRoutine;
                      m.regs().gpr[kT0] = addiu(kV0, kV0, 10) << 16;
                    }};
    if (constant) snippet.code[3] = swr(kT0, kA0, 0x102), snippet.code[4] = swl(kT0, kA0, 0x105);
    expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
      EXPECT_EQ(m.regs().gpr[kV0], 11u);
    });
  }
}

// A loop whose store learns its class in the first run and which the next
// run enters at the loop's start, inside the block, gets code compiled
// with that class instead of running the first code again.
TEST(CompiledMemoryClasses, ReachLoopsEnteredInsideTheirBlock) {
  GuestMachine m;
  const std::uint32_t loop = recompiler_test::kSnippetPc + 4;
  m.poke(recompiler_test::kSnippetPc,
         {addiu(kT0, 0, 1), sw(kV0, kA0, 0), addiu(kV0, kV0, 1), bgez(kV0, -3), kNop, j(loop), kNop});
  m.regs().gpr[kA0] = 0x80020000;
  const std::uint32_t stopped = m.run(recompiler_test::kSnippetPc, 200);
  EXPECT_EQ(stopped, loop);
  const std::uint64_t compiled = m.stats().blocks_compiled;
  EXPECT_EQ(m.run(loop, 200), loop);
  EXPECT_GT(m.stats().blocks_compiled, compiled);
  EXPECT_EQ(m.peek(0x80020000), m.regs().gpr[kV0] - 1);
}

TEST_P(CompiledMemory, StoresIntoTheirOwnBlockTakeEffect) {
  // The store rewrites the block's fifth word before it runs.
  Snippet snippet{{lui(kA0, 0x8001), sw(kT0, kA0, 0x10), addiu(kV0, kV0, 1), kNop, addiu(kV1, kV1, 1)},
                  [](GuestMachine& m) {
                    m.regs().gpr[kT0] = addiu(kV1, kV1, 5);
                    m.regs().gpr[kV0] = 0;
                    m.regs().gpr[kV1] = 0;
                  }};
  expectCompiledLikeInterpreted(GetParam(), snippet, [](GuestMachine& m) {
    EXPECT_EQ(m.regs().gpr[kV0], 1u);
    EXPECT_EQ(m.regs().gpr[kV1], 5u);
  });
}

TEST_P(CompiledMemory, StoresLeaveCodeAloneWhenToldTheyNeverHitIt) {
  GuestMachine m(GetParam().options);
  mrec_set_unsafe_opt_flags(m.state(), kMrecUnsafeStoresNeverInvalidate);
  std::vector<std::uint32_t> code = {jal(kRoutine), kNop, sw(kT0, kA0, 0), jal(kRoutine), kNop};
  Snippet snippet{code, [](GuestMachine& g) {
                    g.poke(kRoutine, kRoutineWords);
                    mrec_invalidate(g.state(), kRoutine, 12);
                    g.regs().gpr[kV0] = 0;
                    g.regs().gpr[kA0] = kRoutine;
                    g.regs().gpr[kT0] = addiu(kV0, kV0, 10);
                  }};
  for (int run = 0; run < 2; ++run) {
    recompiler_test::runSnippet(m, snippet);
    EXPECT_EQ(m.peek(kRoutine), addiu(kV0, kV0, 10));
    // Without a memory table the old code runs again; the system's table
    // reports every store itself.
    EXPECT_EQ(m.regs().gpr[kV0], GetParam().options.ramCallbacks ? 11u : 2u);
  }
  // Told again that they may, the stores reach code once more.
  mrec_set_unsafe_opt_flags(m.state(), 0);
  recompiler_test::runSnippet(m, snippet);
  EXPECT_EQ(m.regs().gpr[kV0], 11u);
}

}  // namespace

// Whatever compiled code keeps back or counts ahead between its calls, every
// callback that reads the counts in the middle of a run (the I/O table, a
// geometry command) sees the instructions executed so far, the run ends on
// the interpreter's pc and cycles with every instruction counted, an
// exception in the middle of a block included. A load whose delay slot
// reads its target runs after that slot, which is counted before it. While
// plain access is allowed, each RAM or scratchpad access the interpreter
// hands to the table is either counted as plain or reaches the table, never
// both.
TEST_P(CompiledMemory, CountsAreExactAtEveryCallAndEveryExit) {
  constexpr int kA1 = 5, kA2 = 6, kT4 = 12;
  constexpr std::uint32_t kRtps = 0x0180001;
  constexpr std::uint32_t kGeometry = 0x40000000;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> code;  // a0 points at I/O registers, a1 at RAM, a2 at the scratchpad
    std::uint32_t status;
    std::vector<std::uint64_t> io;        // counts at the accesses to a0
    std::vector<std::uint64_t> geometry;  // and at geometry commands
    std::uint64_t executed;
  };
  const Case cases[] = {
      {"plain accesses around device accesses",
       {lw(kT0, kA1, 0), lbu(kT1, kA2, 1), addu(kT2, kT0, kT1), sw(kT2, kA0, 0), lh(kT3, kA1, 2), sb(kT3, kA1, 4),
        lw(kT1, kA0, 4), sh(kT1, kA2, 8), addiu(kV0, kT1, 1)},
       kGeometry, {4, 8}, {}, 10},
      {"a loop of plain loads with a device store each turn",
       {addiu(kT0, 0, 3), lw(kT1, kA1, 0), lw(kT2, kA1, 4), addu(kT3, kT1, kT2), sw(kT3, kA0, 0), addiu(kT0, kT0, -1),
        bne(kT0, 0, -6), lbu(kT4, kA2, 1), sw(kT4, kA0, 4)},
       kGeometry, {5, 12, 19, 23}, {}, 24},
      {"device and plain loads in delay slots",
       {lw(kT0, kA1, 0), beq(0, 0, 2), lw(kT1, kA0, 0), addiu(kV0, 0, 1), lw(kT2, kA1, 4), bne(kT2, kT2, 2),
        lw(kT3, kA2, 0), sw(kT3, kA0, 4), addiu(kV1, kT3, 1)},
       kGeometry, {3, 7}, {}, 9},
      {"a geometry command between loads",
       {lw(kT0, kA1, 0), mtc2(kT0, 0), lw(kT1, kA1, 4), mtc2(kT1, 1), cop2(kRtps), lw(kT2, kA2, 0), lw(kT3, kA0, 0)},
       kGeometry, {7}, {5}, 8},
      {"geometry loads and stores after plain loads",
       {lw(kT0, kA1, 0), lwc2(0, kA1, 4), lw(kT1, kA2, 0), lw(kT2, kA0, 0), swc2(0, kA1, 8), sw(kT2, kA0, 4)},
       kGeometry, {4, 6}, {}, 7},
      {"geometry unusable after plain and device loads",
       {lw(kT0, kA1, 0), lw(kT1, kA0, 0), lw(kT2, kA2, 4), lwc2(0, kA1, 0), addiu(kV0, 0, 1)}, 0, {2}, {}, 4},
      {"a system call after plain loads",
       {lw(kT0, kA1, 0), sw(kT0, kA0, 0), lw(kT1, kA1, 4), syscall(), addiu(kV0, 0, 1)}, kGeometry, {1}, {}, 4},
  };
  struct Seen {
    std::vector<std::uint64_t> io, geometry;
    std::uint64_t executed = 0;
    std::uint64_t tableLoads = 0, tableStores = 0, plainLoads = 0, plainStores = 0;
    recompiler_test::Outcome outcome;
  };
  const auto executed = [](GuestMachine& m) { return m.stats().jit_instructions + m.stats().fallback_instructions; };
  const bool tables = GetParam().options.ramCallbacks;
  for (const std::uint32_t plain : {0u, kMrecPlainLoads | kMrecPlainStores}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, plain access {}", c.name, plain));
      const Snippet snippet{c.code, [&](GuestMachine& machine) {
                              machine.regs().gpr[kA0] = 0x1F801100;
                              machine.regs().gpr[kA1] = 0x80020000;
                              machine.regs().gpr[kA2] = 0x1F800100;
                              machine.regs().cp0[12] = c.status;
                            }};
      const auto runOn = [&](GuestMachine& m, bool compile) {
        Seen seen;
        const std::uint64_t before = executed(m);
        const mrec_execution_stats start = m.stats();
        m.ioCounts.clear();
        m.ramAccesses.clear();
        m.cop2Operation = [&](std::uint32_t) { seen.geometry.push_back(executed(m) - before); };
        seen.outcome = recompiler_test::runSnippet(m, snippet, compile);
        for (std::uint64_t count : m.ioCounts) seen.io.push_back(count - before);
        seen.executed = executed(m) - before;
        for (const recompiler_test::MemoryAccess& access : m.ramAccesses) {
          ++(access.kind == 'l' ? seen.tableLoads : seen.tableStores);
        }
        const mrec_execution_stats& end = m.stats();
        seen.plainLoads = end.plain_loads - start.plain_loads;
        seen.plainStores = end.plain_ram_stores - start.plain_ram_stores + end.plain_scratch_stores -
                           start.plain_scratch_stores;
        return seen;
      };
      GuestMachine compiled(GetParam().options);
      GuestMachine interpreted(GetParam().options);
      mrec_set_plain_access(compiled.state(), plain);
      // The second run uses code compiled again for the classes the first
      // one found.
      for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const Seen expected = runOn(interpreted, false);
        const Seen got = runOn(compiled, true);
        EXPECT_EQ(got.outcome.pc, expected.outcome.pc);
        EXPECT_EQ(got.outcome.flags, expected.outcome.flags);
        EXPECT_EQ(got.outcome.cycles, expected.outcome.cycles);
        EXPECT_EQ(got.io, c.io);
        EXPECT_EQ(got.geometry, c.geometry);
        EXPECT_EQ(got.executed, c.executed);
        if (!tables) continue;
        EXPECT_EQ(got.plainLoads + got.tableLoads, expected.tableLoads);
        EXPECT_EQ(got.plainStores + got.tableStores, expected.tableStores);
        if (!plain) {
          EXPECT_EQ(got.plainLoads + got.plainStores, 0u);
        } else if (run == 1) {
          EXPECT_EQ(got.tableLoads, 0u);
        }
      }
    }
  }
}
