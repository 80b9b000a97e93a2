/*
 * Checks the host arithmetic in guest_magnitude against the emulated GTE. lzcr must equal GTE data
 * register 31 after the value is written to register 30. normalize splits a value and its count
 * into shifts and a table index. magnitude reads a halfword from a guest table and shifts it back,
 * leaving the value in register 30. A last test checks that guest_memory::linkAfter writes a
 * 24-bit link into guest RAM or into held host memory.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "game/core/guest_magnitude.h"
#include "game/render/guest_memory.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/host_memory.h"
#include "tests/game/core/motion_machine.h"

namespace {

namespace magnitude = zolte::guest_magnitude;
using motion_test::Machine;

// The guest address of the halfword table that the magnitude tests write and read.
constexpr std::uint32_t kTable = 0x80100000;

TEST(GuestMagnitude, CountsLeadingBitsAsTheGteDoes) {
  Machine m;
  // Zero, all ones and sign-bit patterns sit at the edges of the count, so each is checked against
  // the GTE's own answer.
  for (const std::uint32_t value : {0u, 0xFFFFFFFFu, 1u, 2u, 0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFF0000u,
                                    0xC0000001u}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", value));
    m.core.gte().writeData(30, value);
    EXPECT_EQ(magnitude::lzcr(value), m.core.gte().readData(31));
  }
}

TEST(GuestMagnitude, NormalizesToAnEvenShiftAndATableIndex) {
  struct Case {
    std::uint32_t value;
    std::uint32_t z;
    std::int32_t resultShift;
    std::int32_t rightShift;
    std::int32_t index;
  };
  // resultShift is (30 - z) / 2 in every case: z 14 gives 8, z 8 gives 11. index is (top - 64) *
  // 2, a byte offset into the halfword table. For 0x7FFFFFFF the top byte is 127, so the index is
  // 126; for 2 shifted to 128 it is 128.
  const Case cases[] = {
      {1, 30, 0, 24, 0},             // shifted left by 39 & 30 = 6 to 64
      {2, 30, 0, 24, 128},           // the same shift, 128
      {3, 30, 0, 24, 256},           //
      {0x10000, 14, 8, 10, 0},       // shifted right by 10 to 64
      {0x400000, 8, 11, 16, 0},      //
      {0x7FFFFFFF, 0, 15, 24, 126},  // the top byte, 127
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.value));
    const magnitude::Magnitude m = magnitude::normalize({c.value, magnitude::lzcr(c.value)});
    EXPECT_EQ(m.z, c.z);
    EXPECT_EQ(m.resultShift, c.resultShift);
    EXPECT_EQ(m.rightShift, c.rightShift);
    EXPECT_EQ(m.index, c.index);
  }
}

TEST(GuestMagnitude, ScalesTheTableEntryBackThroughTheGte) {
  Machine m;
  const psx::present::EmitMemory memory{m.core};
  // The entry at index 0 is 0x1000 and the one at byte 126 is 0xFFF0, which is -16 as a signed
  // halfword.
  m.core.mem_w16(kTable, 0x1000, psx::cpu::ExecutableWriteSource::kMappedStore);
  m.core.mem_w16(kTable + 126, 0xFFF0, psx::cpu::ExecutableWriteSource::kMappedStore);
  struct Case {
    std::uint32_t value;
    std::uint32_t result;
  };
  // 0x1000 << 0 = 0x1000 and 0x1000 << 8 = 0x100000. -16 << 15 = -524288, which is 0xFFF80000.
  const Case cases[] = {
      {1, 0x1000},                // index 0, no shift
      {0x10000, 0x100000},        // index 0, shifted by 8
      {0x7FFFFFFF, 0xFFF80000u},  // a negative entry stays negative: -16 << 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.value));
    EXPECT_EQ(magnitude::magnitude(m.core.gte(), memory, kTable, c.value).result, c.result);
    EXPECT_EQ(m.core.gte().readData(30), c.value) << "the value went through LZCS";
  }
}

TEST(GuestMagnitude, ZeroIsZeroWithoutATableRead) {
  Machine m;
  const psx::present::EmitMemory memory{m.core};
  // A table read here would reach no guest memory at all.
  const magnitude::Magnitude zero = magnitude::magnitude(m.core.gte(), memory, 0x1F000000, 0);
  EXPECT_EQ(zero.result, 0u);
  EXPECT_EQ(zero.index, 0);
  EXPECT_EQ(zero.resultShift, 0);
}

TEST(GuestMagnitude, ShiftsByTheLowFiveBitsLikeTheConsole) {
  // The shift amount is masked to its low five bits, and the value's bit pattern is shifted as
  // unsigned.
  EXPECT_EQ(magnitude::scaled(1, 3), 8u);
  EXPECT_EQ(magnitude::scaled(-1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(magnitude::scaled(1, -1), 0x80000000u) << "-1 & 31 = 31";
}

// Only the low 24 bits of the tag word change. 0x05AABBCC linked to 0xFF123456 becomes 0x05123456,
// keeping the top byte 0x05 and dropping the link's 0xFF.
TEST(LinkAfter, WritesTwentyFourBitsAndKeepsTheWordCount) {
  constexpr std::uint32_t kTag = 0x80100100;
  Machine m;
  m.write32(kTag, 0x05AABBCC);
  m.write32(kTag + 4, 0x11223344);
  zolte::guest_memory::linkAfter({m.core}, kTag, 0xFF123456);
  EXPECT_EQ(m.core.mem_r32(kTag), 0x05123456u);
  EXPECT_EQ(m.core.mem_r32(kTag + 4), 0x11223344u) << "nothing past the tag";

  psx::present::HostMemory host;
  // Read as a little-endian word, these bytes make 0x07AABBCC.
  const std::array<std::uint8_t, 4> held = {0xCC, 0xBB, 0xAA, 0x07};
  host.provide(kTag, held);
  // When host memory holds the tag, the link goes there and guest RAM keeps its earlier value.
  zolte::guest_memory::linkAfter({m.core, &host}, kTag, 0x00ABCDEF);
  std::uint32_t word = 0;
  ASSERT_TRUE(host.read(kTag, &word, 4));
  EXPECT_EQ(word, 0x07ABCDEFu) << "held host memory takes the link";
  EXPECT_EQ(m.core.mem_r32(kTag), 0x05123456u) << "guest RAM does not";
}

}  // namespace
