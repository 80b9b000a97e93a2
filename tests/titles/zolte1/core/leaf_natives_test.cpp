/*
 * Calls zolte1's native routines one at a time on a fresh test machine with the tables placed. It
 * checks the exact registers, including scratch, hi and lo, and the guest words each call leaves.
 * runCases drives the table-driven tests: it pokes the given words, calls with seeded registers,
 * then requires that only the named registers changed, to the listed values, and that the listed
 * words read back. Further tests check that a frame-time fill names the queued record, that a
 * builder's call site is attached to the records it fills, and that counts the guest loops could
 * not finish change nothing.
 */
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/build_sites.h"
#include "titles/zolte1/core/native_state.h"
#include "titles/zolte1/render/drawn_records.h"

namespace {

using test_support::peek32;
using test_support::poke32;
using test_support::pokeWords;
using natives_test::kHi;
using natives_test::kLo;
using natives_test::Machine;

// MIPS general register numbers, used as indexes in the expected-register lists next to kHi and
// kLo.
enum : unsigned { at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13 };

// Guest word that rand reads and advances.
constexpr std::uint32_t kSeed = 0x80075AC0;
constexpr std::uint32_t kA = 0x80090000;
constexpr std::uint32_t kB = 0x80090100;
constexpr std::uint32_t kOut = 0x80090200;
// The two tables start 0x80 bytes, 64 halfwords, apart; the angtbl expectations point a0 into
// them.
constexpr std::uint32_t kSine = 0x8006CBF8;
constexpr std::uint32_t kCosine = 0x8006CC78;

using Words = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// One call of a native: the guest words it finds, then the registers and
// words it must leave. Every register not named must keep its value.
struct Case {
  const char* name;
  std::uint32_t address;
  std::vector<std::uint32_t> arguments;
  Words given;
  std::vector<std::pair<unsigned, std::uint32_t>> registers;
  Words left;
};

// Turns a negative expectation into its two's-complement word, e.g. neg(-3) is 0xFFFFFFFD.
std::uint32_t neg(std::int32_t v) { return static_cast<std::uint32_t>(v); }

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.placeTables();
    for (const auto& [address, word] : c.given) poke32(m.core, address, word);
    // The returned registers are the seeded values from before the call, so any register not named
    // in the case must still equal them.
    const Machine::Registers before = m.callSeeded(c.address, c.arguments);
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    for (const auto& [address, word] : c.left) {
      EXPECT_EQ(peek32(m.core, address), word) << fmt::format("word 0x{:08X}", address);
    }
  }
}

TEST(AngleNatives, LeaveTheDistanceAndTheirScratchRegisters) {
  // angdiff8 gives the shorter way round a 256-step circle: 10-250 = -240 wraps to 16, and 0 and
  // 10 give 10, not 246. angdist does the same on 4096 steps: 100-4000 = -3900, plus 4096, is 196.
  // The modulus is left in a1.
  runCases({
      {"angdiff8 wraps below zero", 0x80017908, {10, 250}, {}, {{a0, 16}, {a1, 256}, {v0, 16}}, {}},
      {"angdiff8 half a turn", 0x80017908, {128, 0}, {}, {{a0, 128}, {a1, 256}, {v0, 128}}, {}},
      {"angdiff8 the short way", 0x80017908, {0, 10}, {}, {{a0, 10}, {a1, 256}, {v0, 10}}, {}},
      {"angdist half a turn", 0x80017928, {0, 2048}, {}, {{a0, 2048}, {a1, 4096}, {v0, 2048}}, {}},
      {"angdist wraps", 0x80017928, {100, 4000}, {}, {{a0, 196}, {a1, 4096}, {v0, 196}}, {}},
      {"spin60 leaves its counters below sp", 0x8005C720, {}, {}, {{v0, 0}, {v1, 0x94639271}},
       {{test_support::kCallStack - 4, 0x890E6FBD}, {test_support::kCallStack - 8, 60}}},
  });
}

TEST(RandomNatives, FollowTheSeedAndTheRange) {
  // Each rand sets seed = seed*0x41C64E6D + 12345 with lo keeping the product. For seed 12345, lo
  // is 0xD3DBE645 and the new seed 0xD3DC167E; v0 is 0xD3DC & 0x7FFF = 21468. random_in_range adds
  // raw % (high-low+1) to low: 21468 % 10 = 8 gives 18, with hi the remainder and lo the quotient
  // 2146. With high below low it returns the raw number.
  runCases({
      {"rand from seed 0", 0x8006272C, {}, {{kSeed, 0}},
       {{v0, 0}, {v1, 0x41C64E6D}, {at, 0x80070000}, {a0, 0}, {kHi, 0}, {kLo, 0}}, {{kSeed, 12345}}},
      {"rand from seed 12345", 0x8006272C, {}, {{kSeed, 12345}},
       {{v0, 21468}, {v1, 0x41C64E6D}, {at, 0x80070000}, {a0, 0xD3DBE645}, {kHi, 0xC63}, {kLo, 0xD3DBE645}},
       {{kSeed, 0xD3DC167E}}},
      {"random_in_range of one value", 0x80037EA0, {5, 5}, {{kSeed, 0}},
       {{v0, 5}, {v1, 0x41C64E6D}, {at, 0x80000000}, {a0, 0}, {kHi, 0}, {kLo, 0}}, {{kSeed, 12345}}},
      {"random_in_range empty gives the raw number", 0x80037EA0, {3, 2}, {{kSeed, 12345}},
       {{v0, 21468}, {v1, 0x41C64E6D}, {at, 0x80070000}, {a0, 0xD3DBE645}, {kHi, 0xC63}, {kLo, 0xD3DBE645}},
       {{kSeed, 0xD3DC167E}}},
      {"random_in_range of ten", 0x80037EA0, {10, 19}, {{kSeed, 12345}},
       {{v0, 18}, {v1, 0x41C64E6D}, {at, 0x80000000}, {a0, 0xD3DBE645}, {kHi, 8}, {kLo, 2146}},
       {{kSeed, 0xD3DC167E}}},
  });
}

// setg3c30 stores a0 at 0x80074E38 and returns the word it replaced. The dist2d values fit longer
// + (2*shorter + shorter) >> 3: legs 3 and 16 give 16 + (9 >> 3) = 17, and equal legs of 10 give
// 10 + (30 >> 3) = 13 with a2 and a3 swapped.
TEST(UtilityNatives, LeaveResultsAndScratch) {
  // dllink reads a pair address from 0x8007581C. An empty pair takes the new address in both
  // words. Otherwise the word its first slot points at keeps its top byte and takes the address's
  // low 24 bits, and the first slot then holds the new address. The checksum adds the 1,420 bytes
  // from a0: 4*255 at kA plus 4*1 at kA+1416, while the word at kA+1420 lies just past the end.
  runCases({
      {"setg3c30 swaps the word", 0x80063C30, {7}, {{0x80074E38, 0x1234}}, {{v0, 0x1234}, {at, 0x80070000}},
       {{0x80074E38, 7}}},
      {"dist2d with equal legs takes the second branch", 0x80017990, {kA, kB},
       {{kA, 0}, {kA + 4, 0}, {kB, 10}, {kB + 4, 10}}, {{a2, 10}, {a3, 3}, {at, 20}, {v0, 13}}, {}},
      {"dist2d with the shorter x", 0x80017990, {kA, kB},
       {{kA, 0}, {kA + 4, 0}, {kB, neg(-3)}, {kB + 4, 16}}, {{a2, 1}, {a3, 16}, {at, 6}, {v0, 17}}, {}},
      {"dllink starts an empty overlay pair", 0x800168DC, {0x80091234}, {{0x8007581C, kB}, {kB, 0}},
       {{v1, kB}, {at, 0}}, {{kB, 0x80091234}, {kB + 4, 0x80091234}}},
      {"dllink chains after the pair's last primitive", 0x800168DC, {0x80091234},
       {{0x8007581C, kB}, {kB, kA}, {kB + 4, kOut}, {kA, 0xAB00FFFF}},
       {{v1, kB}, {at, kA}, {a0, 0x8009}}, {{kB, 0x80091234}, {kB + 4, kOut}, {kA, 0xAB091234}}},
      {"block_byte_checksum sums 1,420 bytes", 0x8005956C, {kA},
       {{kA, 0xFFFFFFFF}, {kA + 1416, 0x01010101}, {kA + 1420, 0xFFFFFFFF}},
       {{v0, 4 * 255 + 4}, {v1, 4 * 255 + 4}, {a0, kA + 1420}, {a1, kA + 1420}}, {}},
  });
}

TEST(VectorNatives, LeaveResultsAndTheSecondOperand) {
  // vadd gives (1,2,3)+(10,-20,30) = (11,-18,33) and vsub gives (-9,22,-27); the second operand's
  // words stay in a3, t0 and t1. vsra with 36 uses only its low five bits, 4, and shifts
  // arithmetically, so -256 gives -16 and 7 gives 0.
  const Words ab = {{kA, 1}, {kA + 4, 2}, {kA + 8, 3}, {kB, 10}, {kB + 4, neg(-20)}, {kB + 8, 30}};
  // angtbl takes entry angle>>4 and fraction angle&15 in v1. For 80 that is entry 5 (a0 =
  // kCosine+10) with fraction 0, and hi and lo are left alone. For 24 it is sine entry 1 with
  // fraction 8, and the values fit v0 = 101 + (8*100 >> 4) = 151 with lo 800.
  runCases({
      {"vadd", 0x80017758, {kOut, kA, kB}, ab,
       {{at, 11}, {v0, neg(-18)}, {v1, 33}, {a3, 10}, {t0, neg(-20)}, {t1, 30}},
       {{kOut, 11}, {kOut + 4, neg(-18)}, {kOut + 8, 33}}},
      {"vsub", 0x8001778C, {kOut, kA, kB}, ab,
       {{at, neg(-9)}, {v0, 22}, {v1, neg(-27)}, {a3, 10}, {t0, neg(-20)}, {t1, 30}},
       {{kOut, neg(-9)}, {kOut + 4, 22}, {kOut + 8, neg(-27)}}},
      {"vsra takes five bits of the shift", 0x800176C8, {kA, 36}, {{kA, neg(-256)}, {kA + 4, 256}, {kA + 8, 7}},
       {{at, neg(-16)}, {v0, 16}, {v1, 0}}, {{kA, neg(-16)}, {kA + 4, 16}, {kA + 8, 0}}},
      {"copy3", 0x80017700, {kOut, kA}, ab, {{at, 1}, {v0, 2}, {v1, 3}}, {{kOut, 1}, {kOut + 4, 2}, {kOut + 8, 3}}},
      {"zero3", 0x800176F0, {kA}, ab, {}, {{kA, 0}, {kA + 4, 0}, {kA + 8, 0}, {kB, 10}}},
      {"angtblA on a table step leaves hi and lo", 0x80016CB0, {80}, {},
       {{a0, kCosine + 10}, {at, kCosine}, {v1, 0}, {v0, 4065}}, {}},
      {"angtblB between steps", 0x80016C58, {24}, {},
       {{a0, kSine + 2}, {at, 101}, {v1, 8}, {v0, 151}, {kHi, 0}, {kLo, 800}}, {}},
  });
}

TEST(MemoryNatives, FillAndCopyWholeWords) {
  // Words 1 to 8 at kA to copy from, and 0xEE guards at kOut+4 and kOut+20 that show where a copy
  // stops.
  const Words source = {{kA, 1}, {kA + 4, 2}, {kA + 8, 3}, {kA + 12, 4},
                        {kA + 16, 5}, {kA + 20, 6}, {kA + 24, 7}, {kA + 28, 8}, {kOut + 4, 0xEE}, {kOut + 20, 0xEE}};
  // Fill counts bytes but stores the value as whole words: 8 bytes writes two words and kOut+8
  // keeps 0xEE. copyw loads four words per group into t2..t5, so a1 moves 16 at a time, yet it
  // stores only count/4 words. A 4-byte copy loads 1 to 4 and stores one word; 20 bytes loads both
  // groups and stores five, leaving kOut+20.
  runCases({
      {"fill of two words", 0x80016914, {kOut, 0xAB, 8}, {{kOut + 8, 0xEE}},
       {{a0, kOut + 8}, {a2, kOut + 4}}, {{kOut, 0xAB}, {kOut + 4, 0xAB}, {kOut + 8, 0xEE}}},
      {"copyw of one word reads a whole group", 0x80016958, {kOut, kA, 4}, source,
       {{a0, kOut + 4}, {a1, kA + 16}, {a2, kOut}, {t2, 1}, {t3, 2}, {t4, 3}, {t5, 4}},
       {{kOut, 1}, {kOut + 4, 0xEE}}},
      {"copyw stops inside the second group", 0x80016958, {kOut, kA, 20}, source,
       {{a0, kOut + 20}, {a1, kA + 32}, {a2, kOut + 16}, {t2, 5}, {t3, 6}, {t4, 7}, {t5, 8}},
       {{kOut + 12, 4}, {kOut + 16, 5}, {kOut + 20, 0xEE}}},
  });
}

// The game fills each HUD and text record it queues; the fill names it for
// the in-between redraws.
TEST(MemoryNatives, FillNamesTheRecordItClearsInTheQueueSlot) {
  using zolte1::actors::DrawnRecords;
  // Only the 88-byte fill is expected to name the record; the 84-byte fill must leave it unnamed.
  for (const std::uint32_t count : {88u, 84u}) {
    SCOPED_TRACE(fmt::format("{} bytes", count));
    Machine m;
    DrawnRecords& records = zolte1::nativeState(m.core).drawnRecords;
    // The frame draw must be open, and the queue slot must hold the record's address, before the
    // fill runs.
    records.beginDraw(DrawnRecords::Draw::Frame);
    poke32(m.core, DrawnRecords::kQueueSlot, kOut);
    m.callSeeded(0x80016914, {kOut, 0, count});
    const auto name = records.nameOf(kOut);
    ASSERT_EQ(name.has_value(), count == 88);
    if (name) {
      // The fill leaves ra as its caller set it.
      EXPECT_EQ(*name, (DrawnRecords::Name{m.registers()[31], 0, 0, 0}));
    }
  }
}

// A builder fills its records through the fill routine: each record is
// named after the builder's call site and its place in that call, the
// builder's second call counts on, and a fill after it carries no site.
TEST(BuildSites, NameTheRecordsABuilderCallFills) {
  using zolte1::actors::DrawnRecords;
  constexpr std::uint32_t kTextBuilder = 0x800181AC;
  Machine m;
  zolte1::actors::registerBuildSites(m.core);
  // addiu sp,-8; sw ra,4(sp); lui a0,0x8012; addiu a1,zero,0; addiu a2,zero,88;
  // jal fill; nop; lw ra,4(sp); addiu sp,8; jr ra; nop
  const std::vector<std::uint32_t> builder = {0x27BDFFF8, 0xAFBF0004, 0x3C048012, 0x24050000,
                                             0x24060058, 0x0C005A45, 0,          0x8FBF0004,
                                             0x27BD0008, 0x03E00008, 0};
  // The builder loads a0 = 0x80120000 (kRecord) and a2 = 88 and then calls the fill.
  pokeWords(m.core, kTextBuilder, builder);
  // The jal leaves ra at the instruction after its delay slot, the lw ra at offset 0x1C.
  constexpr std::uint32_t kFillCaller = kTextBuilder + 0x1C;
  constexpr std::uint32_t kRecord = 0x80120000;
  DrawnRecords& records = zolte1::nativeState(m.core).drawnRecords;
  records.beginDraw(DrawnRecords::Draw::Frame);
  poke32(m.core, DrawnRecords::kQueueSlot, kRecord);

  // The first call names the record after the fill's caller and the builder's site, with count 0;
  // the second call moves that count to 1.
  m.callSeeded(kTextBuilder, {});
  // The builder hands ra back as its caller set it: the call site.
  const std::uint32_t site = m.registers()[31];
  EXPECT_EQ(records.nameOf(kRecord), (DrawnRecords::Name{kFillCaller, site, 0, 0}));
  m.callSeeded(kTextBuilder, {});
  EXPECT_EQ(records.nameOf(kRecord), (DrawnRecords::Name{kFillCaller, site, 1, 0}));
  // A fill called outside any builder falls back to a name holding only ra.
  m.callSeeded(0x80016914, {kRecord, 0, 88});
  EXPECT_EQ(records.nameOf(kRecord), (DrawnRecords::Name{m.registers()[31], 0, 0, 0}))
      << "the builder's call has ended";
}

// The guest loops count down to exactly zero; a count they would never reach
// must not sweep the address space.
TEST(MemoryNatives, IgnoreCountsThatAreNotWholeWords) {
  for (const std::uint32_t address : {0x80016914u, 0x80016958u}) {
    for (const std::uint32_t count : {0u, 6u, 0x80000000u}) {
      SCOPED_TRACE(fmt::format("0x{:08X} count {}", address, count));
      Machine m;
      poke32(m.core, kOut, 0xEE);
      // The native must return before it touches anything: no register differs from its seeded
      // value, and kOut keeps 0xEE.
      const Machine::Registers before = m.callSeeded(address, {kOut, kA, count});
      EXPECT_EQ(m.changedRegisters(before, {}), "");
      EXPECT_EQ(peek32(m.core, kOut), 0xEEu);
    }
  }
}

}  // namespace
