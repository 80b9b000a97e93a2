/*
 * Tests the GTE register file and command set through GTE_WriteCR, GTE_WriteDR, GTE_ReadCR,
 * GTE_ReadDR and GTE_Instruction, each on a freshly zeroed GTE_State that the fixture binds before
 * the test and unbinds after it. The helpers pack 16-bit pairs so that a matrix fills five control
 * registers and a vector two data registers. A typical test loads its inputs, issues one command
 * word (an opcode in the low six bits, plus the sf and lm bits and, for MVMVA, selector fields),
 * then compares MAC1-3 at DR25-27, IR1-3 at DR9-11, the FIFOs and the flag word CR31 with values
 * traced by hand. Some tests read state_ fields directly (precision records, banks, flags). The
 * last tests cover separate blocks, isolated execution, power reset and a save/load round trip
 * through a StateBuffer.
 */
#include "devices/gte/gte.h"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <random>

#include "devices/gte/gte_state.h"
#include "devices/state/state_section.h"

namespace {

// These bits are ORed into command words: sf selects the >>12 scaling of products (SQR gives
// 0x1000 for 0x1000 squared only with sf), and lm clamps IR at 0 rather than -0x8000.
constexpr std::uint32_t kSf = 1u << 19;
constexpr std::uint32_t kLm = 1u << 10;
constexpr std::uint32_t bit(unsigned n) { return 1u << n; }

// Opcodes fill only the low six bits of a command; the cost test checks which of 0..63 return a
// nonzero value.
enum Op : std::uint32_t {
  kRtps = 0x01, kNclip = 0x06, kOp = 0x0C, kDpcs = 0x10, kIntpl = 0x11, kMvmva = 0x12, kNcds = 0x13,
  kCdp = 0x14, kNcdt = 0x16, kDcpl = 0x29, kNccs = 0x1B, kCc = 0x1C, kNcs = 0x1E, kNct = 0x20, kSqr = 0x28,
  kDpct = 0x2A, kAvsz3 = 0x2D, kAvsz4 = 0x2E, kRtpt = 0x30, kGpf = 0x3D, kGpl = 0x3E, kNcct = 0x3F,
};

// The low half is cut to 16 bits and any bits of high above 16 are shifted out, so pack(5, 6) is
// 0x00060005 and pack(-1, 0) is 0x0000FFFF.
std::uint32_t pack(std::int32_t low, std::int32_t high) {
  return (static_cast<std::uint32_t>(low) & 0xFFFF) | static_cast<std::uint32_t>(high) << 16;
}

// One byte per channel and the code in the top byte; a channel above 0xFF would run into the next
// byte.
std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t code = 0) {
  return r | g << 8 | b << 16 | code << 24;
}

// Every test works on its own zeroed block.
class Gte : public testing::Test {
 protected:
  // GTE_BindState makes every later GTE_* call act on state_; TearDown unbinds it so no binding
  // outlives the fixture member.
  void SetUp() override {
    GTE_Init();
    state_ = GTE_State{};
    GTE_BindState(&state_);
  }
  void TearDown() override { GTE_BindState(nullptr); }

  // Nine row-major entries go into five consecutive registers: entries (0,1), (2,3), (4,5) and
  // (6,7) pair up in four words, and entry 8 stands alone, so the diagonal sits in the low halves
  // of words 0 and 2 and in word 4.
  static void matrix(unsigned base, const std::int32_t (&m)[9]) {
    for (unsigned word = 0; word < 4; ++word) GTE_WriteCR(base + word, pack(m[word * 2], m[word * 2 + 1]));
    GTE_WriteCR(base + 4, static_cast<std::uint32_t>(m[8]));
  }
  static void identity(unsigned base) { matrix(base, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000}); }
  // Vector v uses DR 2v for x|y and DR 2v+1 for z, so v runs 0..2.
  static void vector(unsigned v, std::int32_t x, std::int32_t y, std::int32_t z) {
    GTE_WriteDR(v * 2, pack(x, y));
    GTE_WriteDR(v * 2 + 1, static_cast<std::uint32_t>(z));
  }
  // Writes three consecutive registers, control or data: the tests use it for the translation at
  // CR5, BK at CR13, the far colour at CR21, IR at DR9 and MAC at DR25.
  static void triple(unsigned first, std::int32_t a, std::int32_t b, std::int32_t c, bool control) {
    const std::int32_t values[] = {a, b, c};
    for (unsigned i = 0; i < 3; ++i) {
      control ? GTE_WriteCR(first + i, static_cast<std::uint32_t>(values[i]))
              : GTE_WriteDR(first + i, static_cast<std::uint32_t>(values[i]));
    }
  }
  // Signed reads let results be compared with negative literals.
  static std::int32_t dr(unsigned r) { return static_cast<std::int32_t>(GTE_ReadDR(r)); }
  // Bit 31 of CR31 is derived on read: the tests show it set alongside bits 13, 14, 16, 17, 18, 24
  // and 30, and left clear for bits 12, 19, 20 and 22 alone.
  static std::uint32_t flag() { return GTE_ReadCR(31); }
  void expectMacIr(std::int32_t m1, std::int32_t m2, std::int32_t m3, std::int32_t i1, std::int32_t i2,
                   std::int32_t i3) {
    EXPECT_EQ(dr(25), m1);
    EXPECT_EQ(dr(26), m2);
    EXPECT_EQ(dr(27), m3);
    EXPECT_EQ(dr(9), i1);
    EXPECT_EQ(dr(10), i2);
    EXPECT_EQ(dr(11), i3);
  }

  GTE_State state_;
};

// Entry i is max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101): i = 0 gives 0x400, then 0x200, then
// 0xFF; i = 256 gives 0x200, then 256 - 257 = -1, then 0. The table has 257 entries.
TEST_F(Gte, DivisionTableIsTheUnrTable) {
  const std::uint8_t* table = GTE_DivTable();
  EXPECT_EQ(table[0], 0xFF);
  EXPECT_EQ(table[255], 0);
  EXPECT_EQ(table[256], 0);
  for (int i = 0; i < 257; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i], std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
  }
}

TEST_F(Gte, ControlRegistersFollowTheirMasks) {
  struct Case {
    unsigned r;
    std::uint32_t write;
    std::uint32_t read;
  };
  // Halfword registers (4, 12, 20, 26, 27, 30 here) read back their low 16 bits sign-extended, so
  // 0x8000 reads as 0xFFFF8000. Registers 0 and 24 keep all 32 bits. CR31 drops bits 0-11 and
  // recomputes bit 31, which is why 0x2000 reads back as 0x80002000.
  const Case cases[] = {
      {26, 0x12345678, 0x00005678}, {26, 0x8000, 0xFFFF8000},     {4, 0xABCD8001, 0xFFFF8001},
      {12, 0x00017FFF, 0x00007FFF}, {20, 0xFFFF0001, 0x00000001}, {27, 0x0000FFFF, 0xFFFFFFFF},
      {29, 0x00001234, 0x00001234}, {30, 0x0000F000, 0xFFFFF000}, {0, 0x12345678, 0x12345678},
      {24, 0x80000000, 0x80000000}, {31, 0x00001000, 0x00001000}, {31, 0x00002000, 0x80002000},
      {31, 0x00000FFF, 0x00000000}, {31, 0x00080000, 0x00080000}, {31, 0x00040000, 0x80040000},
      {31, 0xFFFFFFFF, 0xFFFFF000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("CR{} <- {:08X}", c.r, c.write));
    GTE_WriteCR(c.r, c.write);
    EXPECT_EQ(GTE_ReadCR(c.r), c.read);
  }
  // The upper half of a half-width register keeps what it held.
  state_.cr[26] = 0xAAAA0000;
  GTE_WriteCR(26, 0x12341234);
  EXPECT_EQ(state_.cr[26], 0xAAAA1234u);
}

TEST_F(Gte, DataRegistersExtendAndConvert) {
  struct Case {
    unsigned r;
    std::uint32_t write;
    unsigned readR;
    std::uint32_t read;
  };
  // Registers 1, 8 and 11 sign-extend their low half, while 7 and 19 zero-extend it. Writing DR30
  // makes DR31 count its leading equal bits (0 and ~0 give 32, 0x00010000 gives 15), and a write
  // to DR31 itself is ignored. A DR28 write expands each 5-bit field times 0x80 into IR1-3 (0x1F
  // gives 0xF80) and reads back through DR29.
  const Case cases[] = {
      {1, 0x12348000, 1, 0xFFFF8000},    {8, 0x00007FFF, 8, 0x00007FFF},  {11, 0xFFFF8001, 11, 0xFFFF8001},
      {7, 0xFFFF8000, 7, 0x00008000},    {19, 0x1234FFFF, 19, 0x0000FFFF}, {0, 0x80008000, 0, 0x80008000},
      {24, 0xDEADBEEF, 24, 0xDEADBEEF},  {23, 0x12345678, 23, 0x12345678}, {30, 0x00000000, 31, 32},
      {30, 0xFFFFFFFF, 31, 32},          {30, 0x00010000, 31, 15},        {30, 0xFFFE0000, 31, 15},
      {30, 0x40000000, 31, 1},           {31, 0x12345678, 31, 1},         {28, 0x7FFF, 29, 0x7FFF},
      {28, 0x0421, 9, 0x80},             {28, 0x0421, 10, 0x80},          {28, 0x7C00, 11, 0xF80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("DR{} <- {:08X}, read DR{}", c.r, c.write, c.readR));
    GTE_WriteDR(c.r, c.write);
    EXPECT_EQ(GTE_ReadDR(c.readR), c.read);
  }
}

// Each IR is divided by 0x80 and clamped to 0..0x1F, so 0x0FFF gives 0x1F and 0x180 gives 3.
TEST_F(Gte, OrgbPacksSaturatedIr) {
  GTE_WriteDR(9, static_cast<std::uint32_t>(-0x100));  // negative: 0
  GTE_WriteDR(10, 0x0FFF);                              // 0x1F
  GTE_WriteDR(11, 0x0180);                              // 3
  EXPECT_EQ(GTE_ReadDR(29), 0u | 0x1Fu << 5 | 3u << 10);
  EXPECT_EQ(GTE_ReadDR(28), GTE_ReadDR(29));
  GTE_WriteDR(29, 0);  // read-only
  EXPECT_EQ(GTE_ReadDR(29), 0u | 0x1Fu << 5 | 3u << 10);
}

// A write to DR15 shifts the FIFO: SXY0 takes SXY1's 2, SXY1 takes 3, and SXY2 takes the new 4,
// which DR15 also reads back.
TEST_F(Gte, ScreenFifoPushesOnSxyp) {
  GTE_WriteDR(12, 1);
  GTE_WriteDR(13, 2);
  GTE_WriteDR(14, 3);
  GTE_WriteDR(15, 4);
  EXPECT_EQ(GTE_ReadDR(12), 2u);
  EXPECT_EQ(GTE_ReadDR(13), 3u);
  EXPECT_EQ(GTE_ReadDR(14), 4u);
  EXPECT_EQ(GTE_ReadDR(15), 4u);
}

TEST_F(Gte, CommandCostsByOpcode) {
  // Opcodes 0x00 and 0x1A have costs though they have no name here; every opcode absent from the
  // map must return 0.
  std::map<std::uint32_t, std::int32_t> costs = {
      {0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},  {0x13, 18},
      {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},
      {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 5},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38},
  };
  for (std::uint32_t op = 0; op < 64; ++op) {
    SCOPED_TRACE(op);
    const auto found = costs.find(op);
    EXPECT_EQ(GTE_Instruction(op), found == costs.end() ? 0 : found->second);
  }
}

TEST_F(Gte, UnknownOpcodeOnlyClearsFlag) {
  for (unsigned r = 0; r < 31; ++r) {
    state_.dr[r] = 0x1000 + r;
    state_.cr[r] = 0x2000 + r;
  }
  state_.cr[31] = 0x80001000;
  const GTE_State before = state_;
  // Bits sf and lm are set as well, to show that the unknown opcode ignores them; the preset bit
  // 12 and bit 31 in CR31 must clear all the same.
  GTE_Instruction(0x3C | kSf | kLm);
  EXPECT_EQ(std::memcmp(before.dr, state_.dr, sizeof before.dr), 0);
  EXPECT_EQ(std::memcmp(before.cr, state_.cr, 31 * sizeof(std::uint32_t)), 0);
  EXPECT_EQ(flag(), 0u);
}

TEST_F(Gte, RtpsOverflowingDivision) {
  identity(0);
  vector(0, 0, 0, 0x100);
  GTE_WriteCR(26, 0x200);
  // H = 0x200 equals 2 * SZ3 = 0x200, and the flags show this counts as division overflow (bit
  // 17).
  GTE_Instruction(kRtps | kSf);
  EXPECT_EQ(GTE_ReadDR(19), 0x100u);
  EXPECT_EQ(flag(), bit(31) | bit(17));
  EXPECT_EQ(state_.precision[2].x, 0.0f);
  EXPECT_EQ(state_.precision[2].z, 256.0f);
  // r = 0x200 / max(0x100, 0x100): one unit of IR1 moves two pixels.
  vector(0, 3, 0, 0x100);
  GTE_Instruction(kRtps | kSf);
  EXPECT_EQ(state_.precision[2].x, 6.0f);
}

TEST_F(Gte, RtpsProjectsAndCuesDepth) {
  identity(0);
  vector(0, 0x200, -0x100, 0x1000);
  GTE_WriteCR(24, 160u << 16);
  GTE_WriteCR(25, 120u << 16);
  GTE_WriteCR(26, 0x100);
  GTE_WriteCR(27, 0x0800);
  GTE_WriteCR(28, 0x00100000);
  // The identity with sf leaves MAC = V, and SZ3 = 0x1000. Then q = 0x100 * 0x10000 / 0x1000 =
  // 0x1000, SX = 160 + (0x200 * 0x1000 >> 16) = 192, SY = 120 - 16 = 104, and MAC0 = DQB 0x100000
  // + DQA 0x800 * q = 0x900000, so IR0 = 0x900.
  GTE_Instruction(kRtps | kSf);
  expectMacIr(0x200, -0x100, 0x1000, 0x200, -0x100, 0x1000);
  EXPECT_EQ(GTE_ReadDR(19), 0x1000u);
  EXPECT_EQ(GTE_ReadDR(14), pack(192, 104));
  EXPECT_EQ(dr(24), 0x900000);
  EXPECT_EQ(dr(8), 0x900);
  EXPECT_EQ(flag(), 0u);
  const GTE_PrecisionRecord& p = state_.precision[2];
  EXPECT_EQ(p.x, 192.0f);
  EXPECT_EQ(p.y, 104.0f);
  EXPECT_EQ(p.z, 4096.0f);
  EXPECT_EQ(p.step, 0.0f);
  EXPECT_EQ(p.tag, 0u);
}

TEST_F(Gte, RtpsSaturatesScreenPosition) {
  identity(0);
  vector(0, 0x200, -0x100, 0x1000);
  GTE_WriteCR(24, 2000u << 16);
  GTE_WriteCR(26, 0x100);
  // SX becomes 2000 + 32 = 2032, which clamps to 0x3FF and sets bit 14; the precision record holds
  // the clamped value as well.
  GTE_Instruction(kRtps | kSf);
  EXPECT_EQ(GTE_ReadDR(14) & 0xFFFF, 0x3FFu);
  EXPECT_EQ(flag(), bit(31) | bit(14));
  EXPECT_EQ(state_.precision[2].x, 1023.0f);
}

TEST_F(Gte, RtpsFlagsIr3FromTheShiftedDepth) {
  identity(0);
  // sf=0: MAC3 = 0x10000 saturates IR3, but MAC3 >> 12 is in range: no flag.
  vector(0, 0, 0, 0x10);
  GTE_Instruction(kRtps);
  EXPECT_EQ(dr(27), 0x10000);
  EXPECT_EQ(dr(11), 0x7FFF);
  EXPECT_EQ(GTE_ReadDR(19), 0x10u);
  EXPECT_EQ(flag(), 0u);
  // lm=1: IR1 clamps to 0 with its flag, IR3 clamps to 0 without one; SZ3 clamps at 0.
  vector(0, -5, 0, -16);
  GTE_Instruction(kRtps | kSf | kLm);
  EXPECT_EQ(dr(9), 0);
  EXPECT_EQ(dr(11), 0);
  EXPECT_EQ(GTE_ReadDR(19), 0u);
  // Bit 24 comes from IR1, 18 from SZ3 and 17 from dividing by SZ3 = 0.
  EXPECT_EQ(flag(), bit(31) | bit(24) | bit(18) | bit(17));
  EXPECT_EQ(state_.precision[2].x, 0.0f);  // H and SZ3 both 0: no ratio, no NaN
}

// With sf=0 the depth pushed into SZ is the whole 44-bit sum >> 12, not
// MAC3 >> 12: a sum past 32 bits saturates SZ3 (0xFFFF, or 0 with the
// division overflow when negative) and the quotient, screen position, depth
// cue and flags follow from it. MAC3 keeps the low word (0x10000 here),
// which clamps IR3; IR3's flag comes from the depth too.
TEST_F(Gte, PerspectiveDepthComesFromTheWholeSum) {
  struct Case {
    std::int32_t trz;
    std::uint32_t sz3;
    std::uint32_t sxy2;
    std::int32_t mac0, ir0;
    std::uint32_t flag;
  };
  const Case cases[] = {
      // 0x1'00010000 >> 12 = 0x100010: SZ3 0xFFFF, q = 0x10 * 0x10000 / 0xFFFF = 0x10.
      {0x00100000, 0xFFFF, pack(1, 0), 0x10, 0, bit(31) | bit(22) | bit(18)},
      // -0xFFFF0000 >> 12 is negative: SZ3 0, q = 0x1FFFF, SX2 saturates.
      {-0x00100000, 0, pack(0x3FF, 0), 0x1FFFF, 0x1F, bit(31) | bit(22) | bit(18) | bit(17) | bit(14)},
  };
  // Each case rebinds a zeroed block so that the FIFOs and flags start empty. For RTPT all three
  // vertices are equal, so SZ1 and SXY0 must match SZ3 and SXY2.
  for (const std::uint32_t command : {std::uint32_t{kRtps}, std::uint32_t{kRtpt}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("command 0x{:02X} TRZ {:X}", command, c.trz));
      state_ = GTE_State{};
      GTE_BindState(&state_);
      identity(0);
      triple(5, 0, 0, c.trz, true);
      for (unsigned v = 0; v < 3; ++v) vector(v, 1, 0, 0x10);
      GTE_WriteCR(26, 0x10);
      GTE_WriteCR(27, 1);
      GTE_Instruction(command);
      expectMacIr(0x1000, 0, 0x10000, 0x1000, 0, 0x7FFF);
      EXPECT_EQ(GTE_ReadDR(19), c.sz3);
      EXPECT_EQ(GTE_ReadDR(14), c.sxy2);
      EXPECT_EQ(dr(24), c.mac0);
      EXPECT_EQ(dr(8), c.ir0);
      EXPECT_EQ(flag(), c.flag);
      if (command == kRtpt) {
        EXPECT_EQ(GTE_ReadDR(17), c.sz3);
        EXPECT_EQ(GTE_ReadDR(12), c.sxy2);
      }
    }
  }
}

TEST_F(Gte, RtptProjectsThreeVerticesInOrder) {
  identity(0);
  vector(0, 0x100, 0, 0x1000);
  vector(1, 0x100, 0, 0x2000);
  vector(2, 0x100, 0, 0x4000);
  GTE_WriteCR(26, 0x100);
  GTE_WriteCR(27, 0x10);
  GTE_WriteDR(19, 0x77);
  // The old SZ3 of 0x77 moves to SZ0. With x = 0x100, q = 0x100 * 0x10000 / z gives SX values 16,
  // 8 and 4 for z = 0x1000, 0x2000 and 0x4000, and MAC0 = DQA 0x10 * the last q 0x400.
  GTE_Instruction(kRtpt | kSf);
  EXPECT_EQ(GTE_ReadDR(16), 0x77u);
  EXPECT_EQ(GTE_ReadDR(17), 0x1000u);
  EXPECT_EQ(GTE_ReadDR(18), 0x2000u);
  EXPECT_EQ(GTE_ReadDR(19), 0x4000u);
  EXPECT_EQ(GTE_ReadDR(12), pack(16, 0));
  EXPECT_EQ(GTE_ReadDR(13), pack(8, 0));
  EXPECT_EQ(GTE_ReadDR(14), pack(4, 0));
  EXPECT_EQ(state_.precision[0].x, 16.0f);
  EXPECT_EQ(state_.precision[1].x, 8.0f);
  EXPECT_EQ(state_.precision[2].x, 4.0f);
  EXPECT_EQ(dr(24), 1024 * 0x10);  // depth cue from the last vertex only
  EXPECT_EQ(dr(8), 4);
}

TEST_F(Gte, UnrDivisionStaysNearTheExactQuotient) {
  identity(0);
  // The fixed seed repeats the same 20000 pairs, and H < 2 * SZ3 keeps the division out of
  // overflow.
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    const std::uint32_t sz3 = std::uniform_int_distribution<std::uint32_t>(1, 0x7FFF)(random);
    const std::uint32_t h = std::uniform_int_distribution<std::uint32_t>(0, std::min(0xFFFFu, 2 * sz3 - 1))(random);
    vector(0, 0x1000, 0, static_cast<std::int32_t>(sz3));
    GTE_WriteCR(26, h);
    GTE_Instruction(kRtps | kSf);
    // SX2 = q * 0x1000 >> 16 = q / 16 with IR1 = 0x1000; MAC0 keeps q * IR2 = 0, so read q through SX.
    ASSERT_EQ(flag() & bit(17), 0u);
    const double exact = static_cast<double>(h) * 65536.0 / sz3;
    const std::int32_t sx = static_cast<std::int16_t>(GTE_ReadDR(14) & 0xFFFF);
    // Only unsaturated SX values are compared. The tolerance allows q a relative error near 2^-15,
    // plus the truncation of >>16 and of the integer SX.
    if (exact / 16 < 0x3FF) {
      ASSERT_LE(std::abs(sx - exact / 16), exact / 32768 / 16 + 1.0 / 16 + 1) << h << "/" << sz3;
    }
  }
}

TEST_F(Gte, NclipCrossesThePoints) {
  GTE_WriteDR(12, pack(0, 0));
  GTE_WriteDR(13, pack(10, 0));
  GTE_WriteDR(14, pack(0, 10));
  GTE_Instruction(kNclip);
  // The cross product gives 10 * 10 from SX1 * SY2, and every other term is zero.
  EXPECT_EQ(dr(24), 100);
  EXPECT_EQ(flag(), 0u);
  GTE_WriteDR(12, pack(32767, -32768));
  GTE_WriteDR(13, pack(32767, 32767));
  GTE_WriteDR(14, pack(-32768, 32767));
  GTE_Instruction(kNclip);
  // The six products sum to 4294836225 = 0xFFFE0001, past the signed 32-bit range, so MAC0 keeps
  // the low word and sets bit 16.
  EXPECT_EQ(GTE_ReadDR(24), 0xFFFE0001u);
  EXPECT_EQ(flag(), bit(31) | bit(16));
}

TEST_F(Gte, AverageDepths) {
  for (unsigned i = 0; i < 4; ++i) GTE_WriteDR(16 + i, 100 * (i + 1));
  GTE_WriteCR(29, 0x555);
  GTE_Instruction(kAvsz3);
  // MAC0 = ZSF3 * (SZ1 + SZ2 + SZ3) = 0x555 * 900, and OTZ = MAC0 >> 12; AVSZ4 then gives 0x400 *
  // 1000 >> 12 = 250.
  EXPECT_EQ(dr(24), 0x555 * 900);
  EXPECT_EQ(GTE_ReadDR(7), static_cast<std::uint32_t>(0x555 * 900 >> 12));
  GTE_WriteCR(30, 0x400);
  GTE_Instruction(kAvsz4);
  EXPECT_EQ(GTE_ReadDR(7), 250u);
  EXPECT_EQ(flag(), 0u);
  for (unsigned i = 1; i < 4; ++i) GTE_WriteDR(16 + i, 0xFFFF);
  GTE_WriteCR(29, 0x7FFF);
  GTE_Instruction(kAvsz3);
  // 0x7FFF * 0x2FFFD = 0x1_7FFB8003, so MAC0 keeps the low word and sets bit 16, while OTZ
  // saturates at 0xFFFF and sets bit 18.
  EXPECT_EQ(GTE_ReadDR(24), 0x7FFB8003u);
  EXPECT_EQ(GTE_ReadDR(7), 0xFFFFu);
  EXPECT_EQ(flag(), bit(31) | bit(18) | bit(16));
  GTE_WriteCR(29, 0xFFFF);  // -1
  GTE_Instruction(kAvsz3);
  // A negative MAC0 clamps OTZ to 0 with bit 18 alone.
  EXPECT_EQ(GTE_ReadDR(7), 0u);
  EXPECT_EQ(flag(), bit(31) | bit(18));
}

TEST_F(Gte, SquareAndOuterProduct) {
  triple(9, 3, -4, 0x1000, false);
  GTE_Instruction(kSqr | kSf);
  expectMacIr(0, 0, 0x1000, 0, 0, 0x1000);
  triple(9, 3, -4, 0x7FFF, false);
  GTE_Instruction(kSqr);
  expectMacIr(9, 16, 0x3FFF0001, 9, 16, 0x7FFF);
  EXPECT_EQ(flag(), bit(22));  // IR3 saturation is no error bit

  matrix(0, {0x1000, 0, 0, 0, 0x2000, 0, 0, 0, 0x3000});
  triple(9, 5, 7, 11, false);
  GTE_Instruction(kOp);
  // OP uses the diagonal 0x1000, 0x2000, 0x3000 of RT: MAC1 = 0x2000 * 11 - 0x3000 * 7 = 4096,
  // MAC2 = 0x3000 * 5 - 0x1000 * 11 = 16384, and MAC3 = 0x1000 * 7 - 0x2000 * 5 = -12288; with sf
  // these become 1, 4 and -3, and lm then clamps IR3 to 0.
  expectMacIr(4096, 16384, -12288, 4096, 16384, -12288);
  triple(9, 5, 7, 11, false);
  GTE_Instruction(kOp | kSf | kLm);
  expectMacIr(1, 4, -3, 1, 4, 0);
  EXPECT_EQ(flag(), bit(22));  // IR3 saturation is no error bit
}

TEST_F(Gte, MvmvaSelectsMatrixVectorAndTranslation) {
  // The matrix selector sits at bit 17, the vector at bit 15 (3 means IR), and the translation at
  // bit 13 (3 means none).
  auto mvmva = [](unsigned matrix, unsigned vector, unsigned translation, std::uint32_t extra) {
    return kMvmva | matrix << 17 | vector << 15 | translation << 13 | extra;
  };
  matrix(0, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  matrix(8, {0x1000, 0x800, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  vector(1, 10, 20, 30);
  triple(5, 1, 2, 3, true);
  GTE_Instruction(mvmva(0, 1, 0, 0));  // RT * V1 + TR, sf 0
  // The translation enters shifted up 12 bits: MAC1 = 1 * 4096 + (1*10 + 2*20 + 3*30).
  expectMacIr(1 * 4096 + 140, 2 * 4096 + 320, 3 * 4096 + 500, 4096 + 140, 8192 + 320, 12288 + 500);

  triple(9, 0x100, 0x200, 0x300, false);
  triple(13, 1, 2, 3, true);
  GTE_Instruction(mvmva(1, 3, 1, kSf));  // LLM * IR + BK
  // Matrix 1 reads from CR8: row 1 gives (0x1000*0x100 + 0x800*0x200) >> 12 = 0x200, plus BK 1.
  expectMacIr(1 + 0x100 + 0x100, 2 + 0x200, 3 + 0x300, 0x201, 0x202, 0x303);

  triple(9, 0x100, 0x200, 0x300, false);
  GTE_Instruction(mvmva(1, 3, 3, kSf));  // no translation
  expectMacIr(0x200, 0x200, 0x300, 0x200, 0x200, 0x300);
  EXPECT_EQ(flag(), 0u);
}

TEST_F(Gte, MvmvaWithFarColourDropsTheFirstColumn) {
  matrix(8, {0x1000, 0x800, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  vector(0, 0x100, 0x200, 0);
  triple(21, 0x7FFFFFFF, 0, 0, true);
  // Matrix 1, V0 and translation 2 (far colour, CR21-23).
  GTE_Instruction(kMvmva | 1u << 17 | 0u << 15 | 2u << 13 | kSf);
  // Row 1 keeps only L12 * VY; the dropped FC + L11 * VX overflowed and flagged.
  EXPECT_EQ(dr(25), 0x100);
  EXPECT_EQ(dr(9), 0x100);
  EXPECT_EQ(dr(26), 0x200);
  EXPECT_EQ(dr(27), 0);
  EXPECT_EQ(flag(), bit(31) | bit(30) | bit(24));
}

// With sf=0 the dropped far-colour column is flagged as the 32-bit MAC
// would hold it: 0x100000000 wraps to 0 and flags nothing, while its low
// word past 0x7FFF does.
TEST_F(Gte, MvmvaFarColourFlagsTheMacWidthSum) {
  struct Case {
    std::uint32_t farRed;
    std::uint32_t flag;
  };
  const Case cases[] = {
      {0x00100000, 0},                 // 0x1'00000000: low word 0
      {0x00100007, 0},                 // low word 0x7000
      {0x00100008, bit(31) | bit(24)}, // low word 0x8000
      {0x000FFFF8, 0},                 // low word 0xFFFF8000 = -0x8000
      {0x000FFFF7, bit(31) | bit(24)}, // low word below -0x8000
      {0xFFF00000, 0},                 // -0x1'00000000: low word 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("RFC {:08X}", c.farRed));
    triple(21, static_cast<std::int32_t>(c.farRed), 0, 0, true);
    // RT and V0 are still zero, so only the dropped far-colour column can flag, and every MAC and
    // IR stays 0.
    GTE_Instruction(kMvmva | 0u << 17 | 0u << 15 | 2u << 13);
    expectMacIr(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(flag(), c.flag);
  }
}

TEST_F(Gte, MvmvaGarbageMatrix) {
  GTE_WriteDR(6, rgb(2, 0, 0));
  GTE_WriteDR(8, 0x10);
  matrix(0, {0, 0, 0x100, 0, 0x200, 0, 0, 0, 0});
  vector(0, 1, 2, 3);
  GTE_Instruction(kMvmva | 3u << 17 | 0u << 15 | 3u << 13);
  // The results fit row 1 = (-R*16, R*16, IR0), which gives -32 + 64 + 48 = 80, and rows 2 and 3
  // repeating RT entries 0x100 and 0x200 over VX + VY + VZ = 6.
  expectMacIr(80, 1536, 3072, 80, 1536, 3072);
}

class GteLighting : public Gte {
 protected:
  // LLM and LCM are identity, BK is (0x10, 0x20, 0x30), and RGBC carries code 0x2C, which every
  // colour result must keep in its top byte.
  void SetUp() override {
    Gte::SetUp();
    identity(8);
    identity(16);
    triple(13, 0x10, 0x20, 0x30, true);
    GTE_WriteDR(6, rgb(0x80, 0x40, 0xFF, 0x2C));
  }
};

TEST_F(GteLighting, NormalColour) {
  vector(0, 0x800, 0x400, 0x200);
  GTE_Instruction(kNcs | kSf | kLm);
  // The identity LLM gives IR = V, the LCM adds BK, and the colour is MAC >> 4: 0x810 gives 0x81.
  expectMacIr(0x810, 0x420, 0x230, 0x810, 0x420, 0x230);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0x81, 0x42, 0x23, 0x2C));
  EXPECT_EQ(flag(), 0u);
}

TEST_F(GteLighting, NormalColourColour) {
  vector(0, 0x800, 0x400, 0x200);
  GTE_Instruction(kNccs | kSf | kLm);
  // Each channel is scaled by RGB: 0x80 * 0x810 * 16 >> 12 = 0x408, and 0xFF * 0x230 * 16 >> 12 =
  // 0x22D.
  expectMacIr(0x408, 0x108, 0x22D, 0x408, 0x108, 0x22D);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0x40, 0x10, 0x22, 0x2C));
}

TEST_F(GteLighting, NormalColourDepthHalfwayToFar) {
  vector(0, 0x800, 0x400, 0x200);
  triple(21, 0x100, 0x200, 0x300, true);
  GTE_WriteDR(8, 0x800);
  GTE_Instruction(kNcds | kSf | kLm);
  // MAC + (FC - MAC) * 0.5 per channel, from (0x408, 0x108, 0x22D).
  expectMacIr(644, 388, 662, 644, 388, 662);
  EXPECT_EQ(GTE_ReadDR(22), rgb(644 >> 4, 388 >> 4, 662 >> 4, 0x2C));
}

TEST_F(GteLighting, TripleCommandsFillTheColourFifo) {
  vector(0, 0x100, 0, 0);
  vector(1, 0, 0x200, 0);
  vector(2, 0, 0, 0x300);
  GTE_Instruction(kNct | kSf);
  // Each vertex's colour goes into the FIFO in order: V0 gives IR (0x110, 0x20, 0x30), which
  // becomes 0x11, 0x02, 0x03.
  EXPECT_EQ(GTE_ReadDR(20), rgb(0x11, 0x02, 0x03, 0x2C));
  EXPECT_EQ(GTE_ReadDR(21), rgb(0x01, 0x22, 0x03, 0x2C));
  EXPECT_EQ(GTE_ReadDR(22), rgb(0x01, 0x02, 0x33, 0x2C));
  GTE_Instruction(kNcct | kSf);
  EXPECT_EQ(GTE_ReadDR(20) & 0xFFFFFF, rgb((0x80 * 0x110 * 16 >> 12) >> 4, (0x40 * 0x20 * 16 >> 12) >> 4,
                                            (0xFF * 0x30 * 16 >> 12) >> 4));
  triple(21, 0, 0, 0, true);
  GTE_WriteDR(8, 0);
  GTE_Instruction(kNcdt | kSf);  // IR0 = 0: no pull toward the far colour
  EXPECT_EQ(GTE_ReadDR(22) & 0xFFFFFF,
            rgb((0x80 * 0x10 * 16 >> 12) >> 4, (0x40 * 0x20 * 16 >> 12) >> 4, (0xFF * 0x330 * 16 >> 12) >> 4));
}

TEST_F(GteLighting, ColourColourAndDepthCue) {
  triple(13, 0, 0, 0, true);
  GTE_WriteDR(6, rgb(0x80, 0x80, 0x80, 7));
  triple(9, 0x1000, 0x800, 0, false);
  // BK is zero here, so CC gives 0x80 * 0x1000 * 16 >> 12 = 0x800 for red.
  GTE_Instruction(kCc | kSf);
  expectMacIr(0x800, 0x400, 0, 0x800, 0x400, 0);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0x80, 0x40, 0, 7));
  triple(9, 0x1000, 0x800, 0, false);
  GTE_WriteDR(8, 0);
  GTE_Instruction(kCdp | kSf);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0x80, 0x40, 0, 7));
  triple(9, 0x1000, 0x800, 0, false);
  GTE_WriteDR(8, 0x1000);  // all the way to a black far colour
  GTE_Instruction(kDcpl | kSf);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0, 0, 0, 7));
}

TEST_F(Gte, DepthCueColours) {
  GTE_WriteDR(6, rgb(0x10, 0x20, 0x30, 0x99));
  GTE_WriteDR(8, 0);
  // DPCS works on RGBC: IR0 = 0 leaves it as it is, and IR0 = 0x1000 with a zero far colour gives
  // black, keeping the code.
  GTE_Instruction(kDpcs | kSf);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0x10, 0x20, 0x30, 0x99));
  GTE_WriteDR(8, 0x1000);
  GTE_Instruction(kDpcs | kSf);
  EXPECT_EQ(GTE_ReadDR(22), rgb(0, 0, 0, 0x99));

  GTE_WriteDR(8, 0);
  GTE_WriteDR(20, rgb(1, 2, 3, 0xA1));
  GTE_WriteDR(21, rgb(4, 5, 6, 0xA2));
  GTE_WriteDR(22, rgb(7, 8, 9, 0xA3));
  // DPCT processes RGB0 three times and pushes each result, and every result takes RGBC's code
  // 0x99 instead of its own.
  GTE_Instruction(kDpct | kSf);
  EXPECT_EQ(GTE_ReadDR(20), rgb(1, 2, 3, 0x99));
  EXPECT_EQ(GTE_ReadDR(21), rgb(4, 5, 6, 0x99));
  EXPECT_EQ(GTE_ReadDR(22), rgb(7, 8, 9, 0x99));
}

// The far-colour step of every command that has one, with sf=0: the step
// (FC << 12) - MAC saturates and flags as the 32-bit MAC holds it, not as
// the 44-bit sum. Each command is set up so that red enters the step as
// 0xC60000 (R = 0xC6 of a colour, or IR1 = 0xC60 for INTPL).
TEST_F(Gte, FarColourStepSaturatesTheMacWidthValue) {
  struct Case {
    std::uint32_t farRed;
    std::int32_t ir0;
    std::uint32_t lm;
    std::uint32_t mac1;
    std::int32_t ir1;
    std::uint32_t flag;
  };
  const Case cases[] = {
      // 0x62588A89000 is positive, its low word 0x88A89000 negative: the step
      // is -0x8000, so MAC1 = -0x8000 * 0x1000 + 0xC60000.
      {0x625896E9, 0x1000, kLm, 0xF8C60000, 0, bit(31) | bit(24) | bit(21)},
      {0x625896E9, 0x1000, 0, 0xF8C60000, -0x8000, bit(31) | bit(24) | bit(21)},
      // -0x7FFFFFFF000 is negative, its low word 0x1000: the step is 0x1000,
      // so MAC1 = 0x1000 * 0x100 + 0xC60000.
      {0x80000C61, 0x100, 0, 0x00D60000, 0x7FFF, bit(31) | bit(24) | bit(21)},
      // Low word 0xFFFF8000: the step is -0x8000 without a flag of its own.
      {0x00000C58, 0x10, kLm, 0x00BE0000, 0x7FFF, bit(31) | bit(24) | bit(21)},
  };
  const std::uint32_t commands[] = {kDpcs, kDpct, kIntpl, kDcpl, kCdp, kNcds, kNcdt};
  for (const std::uint32_t command : commands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("command 0x{:02X} RFC {:08X} IR0 0x{:X} lm {}", command, c.farRed, c.ir0, c.lm != 0));
      state_ = GTE_State{};
      GTE_BindState(&state_);
      matrix(8, {1, 0, 0, 0, 1, 0, 0, 0, 1});
      matrix(16, {1, 0, 0, 0, 1, 0, 0, 0, 1});
      for (unsigned v = 0; v < 3; ++v) vector(v, 0x1000, 0, 0);
      // RGBC and all three FIFO entries hold red 0xC6, so any source a command reads supplies it;
      // INTPL takes IR1 = 0xC60 instead.
      for (unsigned r : {6u, 20u, 21u, 22u}) GTE_WriteDR(r, rgb(0xC6, 0, 0));
      triple(9, command == kIntpl ? 0xC60 : 0x1000, 0, 0, false);
      triple(21, static_cast<std::int32_t>(c.farRed), 0, 0, true);
      GTE_WriteDR(8, static_cast<std::uint32_t>(c.ir0));
      GTE_Instruction(command | c.lm);
      expectMacIr(static_cast<std::int32_t>(c.mac1), 0, 0, c.ir1, 0, 0);
      EXPECT_EQ(flag(), c.flag);
    }
  }
}

TEST_F(Gte, InterpolatesIrTowardFarColour) {
  triple(9, 0x100, 0x200, 0x300, false);
  triple(21, 0x1000, 0, 0, true);
  GTE_WriteDR(8, 0x800);
  GTE_Instruction(kIntpl | kSf);
  // R is 0x100 + (0x1000 - 0x100) / 2 = 0x880, G is 0x200 - 0x100, and B is 0x300 - 0x180.
  expectMacIr(0x880, 0x100, 0x180, 0x880, 0x100, 0x180);
  EXPECT_EQ(GTE_ReadDR(22) & 0xFFFFFF, rgb(0x88, 0x10, 0x18));
}

TEST_F(Gte, GeneralPurposeInterpolation) {
  GTE_WriteDR(8, 0x800);
  triple(9, 0x100, -0x200, 0x7FFF, false);
  GTE_Instruction(kGpf | kSf);
  // MAC = IR0 * IR >> 12, with 0x7FFF * 0x800 >> 12 = 0x3FFF. The colour clamps -0x10 to 0 (bit
  // 20) and 0x3FF to 0xFF (bit 19).
  expectMacIr(0x80, -0x100, 0x3FFF, 0x80, -0x100, 0x3FFF);
  EXPECT_EQ(GTE_ReadDR(22) & 0xFFFFFF, rgb(8, 0, 0xFF));
  EXPECT_EQ(flag(), bit(20) | bit(19));  // colour saturation alone sets no error bit

  triple(25, 0x10, 0x20, 0x30, false);
  triple(9, 0x100, -0x200, 0x7FFF, false);
  GTE_Instruction(kGpl | kSf);
  // GPL adds the prior MAC (0x10, 0x20, 0x30) to the products: 0x30 + 0x3FFF = 16431.
  expectMacIr(0x90, -0xE0, 16431, 0x90, -0xE0, 16431);
}

TEST_F(Gte, MacOverflowWrapsAt44Bits) {
  matrix(0, {0x7FFF, 0x7FFF, 0x7FFF, 0, 0, 0, 0, 0, 0});
  vector(0, 0x7FFF, 0x7FFF, 0x7FFF);
  triple(5, 0x7FFFFFFF, 0, 0, true);
  GTE_Instruction(kMvmva | 0u << 17 | 0u << 15 | 0u << 13);
  EXPECT_EQ(flag() & (bit(30) | bit(24) | bit(31)), bit(30) | bit(24) | bit(31));
  const std::int64_t sum = 0x7FFFFFFFLL * 4096 + 3LL * 0x7FFF * 0x7FFF;
  // The expected MAC1 is the sum sign-extended from its low 44 bits.
  const std::int64_t wrapped = static_cast<std::int64_t>(static_cast<std::uint64_t>(sum) << 20) >> 20;
  EXPECT_EQ(GTE_ReadDR(25), static_cast<std::uint32_t>(wrapped));
}

TEST_F(Gte, BlocksAreIndependent) {
  GTE_State other{};
  GTE_WriteDR(9, 111);
  GTE_BindState(&other);
  EXPECT_EQ(GTE_ReadDR(9), 0u);
  GTE_WriteDR(9, 222);
  GTE_BindState(&state_);
  EXPECT_EQ(GTE_ReadDR(9), 111u);
  // Binding points each block's bank pointers at its own arrays.
  EXPECT_EQ(state_.drBank, state_.dr);
  EXPECT_EQ(other.crBank, other.cr);
}

TEST_F(Gte, IsolatedRunsLeaveThePrecisionFifoAndBinding) {
  GTE_State other{};
  identity(0);
  // Only words 0, 2 and 4 of the identity are nonzero, so copying them gives the other block an
  // identity RT.
  other.cr[0] = state_.cr[0];
  other.cr[2] = state_.cr[2];
  other.cr[4] = state_.cr[4];
  other.dr[0] = pack(5, 6);
  other.dr[1] = 0x100;
  other.precision[2].x = 42.0f;
  // The isolated run returns RTPS's cost of 14 and writes SZ3, yet it leaves the precision record
  // and the current binding alone; a null block returns -1.
  EXPECT_EQ(GTE_ExecuteIsolated(&other, kRtps | kSf), 14);
  EXPECT_EQ(other.precision[2].x, 42.0f);
  EXPECT_EQ(other.dr[19], 0x100u);
  EXPECT_EQ(GTE_CurState(), &state_);
  EXPECT_EQ(GTE_ExecuteIsolated(nullptr, kRtps), -1);
}

TEST_F(Gte, SwitchAndPower) {
  GTE_WriteDR(9, 0x1234);
  GTE_SwitchRegisters(&state_, true);
  // With the block switched in, reads still see 0x1234 after unbinding; GTE_Power zeroes what they
  // see, and switching out puts those zeros back into state_.
  GTE_BindState(nullptr);
  EXPECT_EQ(GTE_ReadDR(9), 0x1234u);
  GTE_Power();
  EXPECT_EQ(GTE_ReadDR(9), 0u);
  GTE_SwitchRegisters(&state_, false);
  EXPECT_EQ(state_.dr[9], 0u);
}

TEST_F(Gte, StateSectionRoundTrips) {
  for (unsigned r = 0; r < 32; ++r) {
    state_.dr[r] = 0x01010101u * r;
    state_.cr[r] = ~state_.dr[r];
  }
  state_.flags = 0x1234;
  StateBuffer stream;
  // Mode 0 saves and mode 1 loads; GTE_Power in between makes the load the only source of the
  // restored values, and the cursor rewinds to read from the start.
  ASSERT_EQ(GTE_StateAction(&stream, 0), 1);
  const GTE_State saved = state_;
  GTE_Power();
  stream.cursor = 0;
  ASSERT_EQ(GTE_StateAction(&stream, 1), 1);
  EXPECT_EQ(std::memcmp(saved.dr, state_.dr, sizeof saved.dr), 0);
  EXPECT_EQ(std::memcmp(saved.cr, state_.cr, sizeof saved.cr), 0);
  EXPECT_EQ(state_.flags, 0x1234u);
  VRSS_FreeBuffer(&stream);
}

}  // namespace
