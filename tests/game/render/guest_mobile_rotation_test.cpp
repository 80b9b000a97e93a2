/*
 * Checks composeTabled, the native form of the guest object rotation, against the guest routine
 * compose and against the axis matrices directly. composeFromBlock reads the same block the guest
 * reads: angle, fraction and modes words, then five rotation words. It writes the words, v0 and v1
 * back as the routine does, so compareWithGuest can run both from equal memory and GTE state and
 * report any difference. The other tests cover calls with no channel, single channels from the
 * identity, the words-only axis-2 step, the table-offset word 0 and mirror.
 */
#include "game/render/guest_mobile_rotation.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/guest/rotation_guest.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace rotation = zolte::guest_mobile_rotation;
using render_test::Machine;
using rotation::Byte0Result;
using rotation::Byte1Rt12;
using rotation::Words;
using test_support::GteRegisters;

constexpr std::uint32_t kTable = 0x8006CBF8;
constexpr std::uint32_t kBlock = 0x80100000;
constexpr Words kIdentity{0x1000, 0, 0x1000, 0, 0x1000};

// 321 sine entries; entries 256 and 320 differ from entries 0 and 64, so a
// lookup that wrapped would show.
void fillTable(Core& core) {
  for (std::uint32_t i = 0; i <= 320; ++i) {
    const double radians = 2.0 * 3.14159265358979323846 * i / 256.0;
    auto value = static_cast<std::int16_t>(std::lround(4096.0 * std::sin(radians)));
    // Shifting entries 256 and 320 by 700 makes them differ from entries 0 and 64, which they
    // would equal in a true sine table.
    if (i == 256 || i == 320) value = static_cast<std::int16_t>(value + 700);
    test_support::poke16(core, kTable + 2 * i, static_cast<std::uint16_t>(value));
  }
}

// A GTE with every register set, so that an untouched one shows.
void fillGte(Core& core, const Words& words) {
  GteRegisters file;
  for (unsigned r = 0; r < 32; ++r) {
    // Each register gets a distinct value (data register 0 holds 0x00030007 * 3 = 0x00090015), so
    // a register written by only one side shows a difference.
    file.data[r] = 0x00030007u * (r + 3);
    file.control[r] = 0x00050001u * (r + 2);
  }
  // Control registers 0 to 4 hold the rotation, matching the words the block carries.
  std::copy(words.begin(), words.end(), file.control.begin());
  file.load(core.gte());
}

void writeBlock(Core& core, std::uint32_t angle, std::uint32_t fraction, std::uint32_t modes, const Words& words) {
  const std::uint32_t head[] = {angle, fraction, modes};
  test_support::pokeWords(core, kBlock, head);
  // The rotation words start at byte 12, after the three head words, as BLOCK_WORDS = 3 gives.
  test_support::pokeWords(core, kBlock + 12, words);
}

// The override the guest routine stands for: the block in, the words out.
void composeFromBlock(Core& core) {
  const std::uint32_t block = core.gpr[5];
  const rotation::MobileAngles angles{core.mem_r32(block), core.mem_r32(block + 4)};
  const std::uint32_t modes = core.mem_r32(block + 8);
  Words words;
  for (std::uint32_t i = 0; i < 5; ++i) words[i] = core.mem_r32(block + 12 + 4 * i);
  // a0 holds the table address and a1 the block, as in the guest call; the two mode bytes become
  // the enum values directly.
  const auto result = rotation::composeTabled(core, core.gpr[4], angles, words, Byte0Result(modes & 0xFF),
                                              Byte1Rt12((modes >> 8) & 0xFF));
  for (std::uint32_t i = 0; i < 5; ++i) {
    core.mem_w32(block + 12 + 4 * i, words[i], psx::cpu::ExecutableWriteSource::kMappedStore);
  }
  // When no channel applies, v0 and v1 are both 0, matching the guest's initial result and applied
  // values.
  core.gpr[2] = result.value_or(0);
  core.gpr[3] = result ? 1 : 0;
}

std::string modeName(std::uint32_t modes) {
  return fmt::format("{} {}", (modes & 0xFF) ? "words only" : "into the GTE",
                     (modes >> 8) ? "table offset" : "product");
}

// Every mode over channels alone and together, fractions at the table's
// ends included: memory, GTE end state, v0 and v1 as the guest routine.
TEST(MobileRotation, ComposesAsTheGameRoutineInEveryMode) {
  struct Case {
    std::uint32_t angle;
    std::uint32_t fraction;
    Words words;
  };
  const Case cases[] = {
      {0x00000000, 0x00000000, kIdentity},
      {0x00000000, 0xFFF0F0F0, kIdentity},  // fraction bits outside the nibbles
      {0x00000020, 0x00000000, kIdentity},
      {0x00002000, 0x00000000, kIdentity},
      {0x00200000, 0x00000000, kIdentity},
      {0x00000000, 0x00000005, kIdentity},  // angle byte 0 still rotates
      {0x00FF0000, 0x000F0000, kIdentity},  // entries 255, 256, 319 and 320
      {0x000000FF, 0x0000000F, kIdentity},
      {0xAB000101, 0x00000000, {0x7000FFFF, 0x0123F800, 0x0800F000, 0x0FFF8000, 0xFFFFF000}},
      {0x12345678, 0x00030A05, {0x0FFF0123, 0x0456F000, 0x0E00FE00, 0x00100020, 0xFFFFF800}},
      {0x00C04080, 0x0000080F, {0x7FFF8000, 0x80007FFF, 0x7FFF7FFF, 0x80008000, 0x00007FFF}},  // saturating products
  };
  // Covers all four combinations of the two mode bytes: into the GTE or words only, product or
  // table offset.
  for (const std::uint32_t modes : {0x000u, 0x001u, 0x100u, 0x101u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: angle {:08X} fraction {:08X}", modeName(modes), c.angle, c.fraction));
      Machine m;
      // A fresh machine per case keeps the previous case's GTE and memory state out of the
      // comparison.
      const std::uint32_t table = render_test::placeProgram(m.core, "game_render_rotation_guest.exe");
      ASSERT_NE(table, 0u);
      fillTable(m.core);
      writeBlock(m.core, c.angle, c.fraction, modes, c.words);
      fillGte(m.core, c.words);
      const std::uint32_t arguments[] = {kTable, kBlock};
      const auto compared = test_support::compareWithGuest(
          m.core, render_test::routine(m.core, table, ROUTINE_COMPOSE), &composeFromBlock, arguments);
      EXPECT_EQ(compared.differences, "");
    }
  }
}

TEST(MobileRotation, NoChannelLeavesWordsAndGteAlone) {
  // 0xFFF0F0F0 sets only bits outside the fraction nibbles, so it counts as zero and no channel
  // runs.
  for (const std::uint32_t fraction : {0u, 0xFFF0F0F0u}) {
    SCOPED_TRACE(fmt::format("fraction {:08X}", fraction));
    Machine m;
    fillTable(m.core);
    Words words{1, 2, 3, 4, 5};
    fillGte(m.core, words);
    const GteRegisters before = GteRegisters::read(m.core.gte());
    EXPECT_EQ(rotation::composeTabled(m.core, kTable, {0, fraction}, words, Byte0Result::kIntoGte,
                                      Byte1Rt12::kProduct),
              std::nullopt);
    EXPECT_EQ(words, (Words{1, 2, 3, 4, 5}));
    EXPECT_EQ(test_support::gteDifferences(before, GteRegisters::read(m.core.gte())), "");
  }
}

// Against the matrix itself: from the identity, one channel leaves the
// rotation about its axis, in the columns the layout names.
TEST(MobileRotation, OneChannelFromTheIdentityIsTheAxisRotation) {
  Machine m;
  fillTable(m.core);
  const auto half = [](std::int32_t v) { return static_cast<std::uint32_t>(v) & 0xFFFF; };
  // Entry 0x10 is the sine for the step used below, and entry 0x50, 64 entries on, is its cosine.
  const std::int32_t s = static_cast<std::int16_t>(test_support::peek16(m.core, kTable + 2 * 0x10));
  const std::int32_t c = static_cast<std::int16_t>(test_support::peek16(m.core, kTable + 2 * 0x50));
  struct Case {
    std::uint32_t angle;
    Words words;
  };
  // For axis 0 from the identity, the products give (c, 0, s) and (-s, 0, c). These land as c in
  // word 0, -s in word 1, s in word 3 and c in word 4, while word 2 keeps its 0x1000.
  const Case cases[] = {
      {0x00100000, {half(c), half(-s), 0x1000, half(s), half(c)}},                    // axis 0: columns 1, 3
      {0x00001000, {0x1000, 0, half(c) | half(-s) << 16, half(s) << 16, half(c)}},    // axis 1: columns 2, 3
      {0x00000010, {half(c) | half(-s) << 16, half(s) << 16, half(c), 0, 0x1000}},    // axis 2: columns 1, 2
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("angle {:08X}", k.angle));
    Words words = kIdentity;
    fillGte(m.core, words);
    const auto result =
        rotation::composeTabled(m.core, kTable, {k.angle, 0}, words, Byte0Result::kIntoGte, Byte1Rt12::kProduct);
    EXPECT_EQ(words, k.words);
    EXPECT_TRUE(result.has_value());
    for (unsigned r = 0; r < 5; ++r) {
      // Control register 4 is compared on its low half, since only that half of word 4 is loaded.
      EXPECT_EQ(m.core.gte().readControl(r) & (r == 4 ? 0xFFFFu : 0xFFFFFFFFu), k.words[r]) << "control " << r;
    }
  }
}

TEST(MobileRotation, AWordsOnlyAxisTwoStepLeavesTheGteRotation) {
  Machine m;
  fillTable(m.core);
  Words words = kIdentity;
  fillGte(m.core, words);
  // Angle byte 0 = 0x20 drives axis 2 alone.
  rotation::composeTabled(m.core, kTable, {0x00000020, 0}, words, Byte0Result::kArrayOnly, Byte1Rt12::kProduct);
  EXPECT_NE(words, kIdentity);
  // The axis-2 step writes words 0 to 3 only, so word 4 keeps its identity value.
  EXPECT_EQ(words[4], kIdentity[4]);
  for (unsigned r = 0; r < 5; ++r) EXPECT_EQ(m.core.gte().readControl(r), kIdentity[r]) << "control " << r;
}

TEST(MobileRotation, TableOffsetModeWritesWordZeroAsOneSum) {
  Machine m;
  fillTable(m.core);
  Words words{0x1234FFFF, 0, 0x1000, 0, 0x1000};
  fillGte(m.core, words);
  // Angle byte 1 alone; byte 0 is 1 only through the sum, so no axis-2 step.
  rotation::composeTabled(m.core, kTable, {0x00002000 | 0x01000000, 0x00000000}, words, Byte0Result::kIntoGte,
                          Byte1Rt12::kTableOffset);
  // Byte 0 of 0x01002000 is 0 and byte 3 is outside the three channels, so word 0 becomes 0xFFFF +
  // 2 * 0, with its upper 0x1234 dropped.
  EXPECT_EQ(words[0], 0xFFFFu) << "byte 0 is 0 here";
  Words again{0x1234FFFF, 0, 0x1000, 0, 0x1000};
  fillGte(m.core, again);
  rotation::composeTabled(m.core, kTable, {0x00002001, 0x00000000}, again, Byte0Result::kArrayOnly,
                          Byte1Rt12::kTableOffset);
  // Byte 0 = 1 gives 0xFFFF + 2 = 0x10001, a carry into the upper half. The axis-2 step then runs
  // words-only, so the GTE keeps that value.
  EXPECT_EQ(m.core.gte().readControl(0), 0x10001u) << "what the axis-1 step loaded, kept by the words-only step";
}

TEST(MobileRotation, MirrorNegatesTheSecondColumn) {
  struct Case {
    Words words;
    Words mirrored;
  };
  // The second column sits in word 0's upper half, word 2's lower half and word 3's upper half, so
  // 1, 4 and 7 become 0xFFFF, 0xFFFC and 0xFFF9 and nothing else changes. 0x8000 negates to itself
  // in 16 bits.
  const Case cases[] = {
      {{0x00011000, 0x00030002, 0x00050004, 0x00070006, 0x0008}, {0xFFFF1000, 0x00030002, 0x0005FFFC, 0xFFF90006, 0x0008}},
      {{0x80000001, 0x0, 0x12348000, 0x80000000, 0xFFFFF000}, {0x80000001, 0x0, 0x12348000, 0x80000000, 0xFFFFF000}},
      {{0x0, 0x0, 0x0, 0x0, 0x0}, {0x0, 0x0, 0x0, 0x0, 0x0}},
  };
  for (const Case& c : cases) {
    Words words = c.words;
    rotation::mirror(words);
    EXPECT_EQ(words, c.mirrored);
    rotation::mirror(words);
    EXPECT_EQ(words, c.words) << "twice is the identity, -32768 included";
  }
}

}  // namespace
