/*
 * Tests native routines of the game core by seeding a Machine, calling a guest address with
 * arguments, and checking guest memory, registers and recorded calls afterwards. Each case builds
 * a fresh Machine and pokes the memory the routine reads. callSeeded returns the registers as
 * seeded before the call, so changedRegisters can then require that only the listed registers
 * differ. A recorder placed at a callee's address logs the argument, return and saved registers of
 * each call instead of running the callee, and can hand back a chosen return value. The routines
 * covered are draw setup, pad hand-over, a countdown timer, object transforms and heading turns.
 */
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_override.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"

namespace {

using test_support::GteRegisters;
using test_support::peek16;
using test_support::peek32;
using test_support::peek8;
using test_support::peekWords;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
using test_support::pokeWords;
using natives_test::Machine;

// Reinterprets a signed value as its two's-complement word so negative expectations sit beside
// unsigned guest words; neg(-5) is 0xFFFFFFFB.
std::uint32_t neg(std::int32_t v) { return static_cast<std::uint32_t>(v); }

constexpr std::uint32_t kLightTerms = 0x800770C8;
constexpr std::uint32_t kObject = 0x80098000;

TEST(DrawSetup, BuildsLightRowsFromTheCameraInItsFrame) {
  Machine m;
  // The three per-row calls land on this recorder and are logged rather than run.
  m.placeRecorder(0x80017C68);
  // Rows (0 1 0) (0 0 1) (1 0 0).
  pokeWords(m.core, 0x80076DE4, std::vector<std::uint32_t>{0x10000000, 0, 0x10000000, 0x1000, 0});
  const Machine::Registers before = m.callSeeded(0x80058BD8, {});
  // The routine's frame is 48 bytes below the stack top, and its local three-word vector sits 16
  // bytes into that frame.
  const std::uint32_t sp = test_support::kCallStack - 48;
  const std::uint32_t v = sp + 16;
  const auto calls = m.calls(0x80017C68);
  ASSERT_EQ(calls.size(), 3u);
  // One call per row, the rows 6 bytes apart.
  const std::uint32_t rows[] = {0x800770E0, 0x800770E6, 0x800770EC};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].a0, rows[i]);
    EXPECT_EQ(calls[i].a1, v);
    EXPECT_EQ(calls[i].ra, test_support::kCallReturn);
    EXPECT_EQ(calls[i].sp, sp);
    // s0 is checked at every call, so it must hold the first row's address during the whole loop,
    // not step with a0.
    EXPECT_EQ(calls[i].s0, 0x800770E0u);
  }
  EXPECT_EQ(peekWords(m.core, v, 3), (std::vector<std::uint32_t>{4096, 0, 0})) << "the last axis, -z, rotated";
  // The frame's save slots at sp+32, +36 and +40 must hold the caller's s0, s1 and the return
  // address, in that order.
  EXPECT_EQ(peekWords(m.core, sp + 32, 3), (std::vector<std::uint32_t>{before[16], before[17], test_support::kCallReturn}));
  EXPECT_EQ(m.core.gpr[16], before[16]);
  EXPECT_EQ(m.core.gpr[17], before[17]);
  // The stack pointer is back at the top, so the whole 48-byte frame was released.
  EXPECT_EQ(m.core.gpr[29], test_support::kCallStack);
}

TEST(DrawSetup, SetsLightTermsAndTurnsTheSpecularDirection) {
  {
    Machine m;
    // The first routine takes no arguments and writes the same three terms twice, six words in
    // all.
    const Machine::Registers before = m.callSeeded(0x80058C7C, {});
    EXPECT_EQ(peekWords(m.core, kLightTerms, 6), (std::vector<std::uint32_t>{neg(-2517), neg(-2458), neg(-2848),
                                                                              neg(-2517), neg(-2458), neg(-2848)}));
    // An empty string means no register changed except those listed; v0 to a0 are left holding the
    // three terms in reverse order.
    EXPECT_EQ(m.changedRegisters(before, {{1, 0x80070000}, {2, neg(-2848)}, {3, neg(-2458)}, {4, neg(-2517)}}), "");
  }
  Machine m;
  m.placeTables();
  // A stored angle of 250 plus the argument 10 gives 260, which wraps to 4 because 260 mod 256 is
  // 4.
  poke32(m.core, 0x800770F4, 250);
  const Machine::Registers before = m.callSeeded(0x80058CC0, {10});
  EXPECT_EQ(peek32(m.core, 0x800770F4), 4u) << "the angle wraps at 256";
  // cos 4 = 4076, sin 4 = 401 in the table.
  EXPECT_EQ(peekWords(m.core, kLightTerms, 3), (std::vector<std::uint32_t>{3946, 621, neg(-1024)}));
  EXPECT_EQ(m.changedRegisters(before, {{1, 0x80070000}, {2, 621}, {3, 38496}, {4, 401}}), "");
}

TEST(DrawSetup, CarvesTheDrawPoolsBelowTheirTop) {
  constexpr std::uint32_t kTop = 0x801F0000;
  struct Case {
    std::uint32_t small;
    std::uint32_t f;
  };
  // Each case pairs the small flag with the offset f that the expected pool bounds are built from:
  // 1 gives -77824 and 0 gives -114688.
  for (const Case c : {Case{1, neg(-77824)}, Case{0, neg(-114688)}}) {
    SCOPED_TRACE(c.small);
    Machine m;
    poke32(m.core, 0x800785FC, kTop);
    // With kTop at 0x801F0000, cc lies 24576 bytes below the top, e lies 8 bytes below cc, and h
    // lies f further down from e.
    const std::uint32_t cc = kTop - 24576;
    const std::uint32_t e = kTop - 24584;
    const std::uint32_t h = kTop + c.f - 24584;
    // The marker runs from e up to cc+16388. The checks below then show that the routine zeroes e
    // and the words up to cc+16380 and stops before cc+16384.
    for (std::uint32_t a = e; a < cc + 16388; a += 4) poke32(m.core, a, 0xEEEEEEEE);
    const Machine::Registers before = m.callSeeded(0x8005B6F8, {c.small});
    EXPECT_EQ(peekWords(m.core, 0x800785E8, 5), (std::vector<std::uint32_t>{h + c.f, h, e, cc, kTop - 8192}));
    // The second and third records share cc and e and differ only in their first word, h+f against
    // h.
    EXPECT_EQ(peekWords(m.core, 0x80076F50, 3), (std::vector<std::uint32_t>{h + c.f, cc, e}));
    EXPECT_EQ(peekWords(m.core, 0x80076FD4, 3), (std::vector<std::uint32_t>{h, cc, e}));
    EXPECT_EQ(peek32(m.core, e), 0u);
    EXPECT_EQ(peek32(m.core, cc + 16380), 0u);
    EXPECT_EQ(peek32(m.core, cc + 16384), 0xEEEEEEEEu);
    // The second fill's leftovers, then the native's own.
    EXPECT_EQ(m.changedRegisters(before, {{1, 0x80070000}, {2, cc}, {3, h + c.f}, {4, cc + 16384}, {5, 0},
                                          {6, cc + 16380}}),
              "");
  }
}

TEST(Gamepad, HandsOverThePadRecordAndFlipsTheParity) {
  Machine m;
  // The reset of the source is recorded here, not run.
  psx::cpu::removeNativeOverride(m.core, 0x800536A4);
  m.placeRecorder(0x800536A4);
  constexpr std::uint32_t kSource = 0x80090000;
  constexpr std::uint32_t kDestination = 0x80091000;
  // 42 distinct words fill the 168-byte source, so any misplaced word is visible.
  for (std::uint32_t i = 0; i < 168; i += 4) poke32(m.core, kSource + i, 0xA0000000 + i);
  // The marker just past the 164th byte shows that the copy stops there: the word at +160 arrives
  // and the one at +164 stays.
  poke32(m.core, kDestination + 164, 0xEEEEEEEE);
  poke8(m.core, 0x80075944, 0);
  // The parity byte flips 0 to 1 here and is returned in v0; the second call flips it back and
  // returns 0.
  m.callSeeded(0x80053708, {kSource, kDestination});
  EXPECT_EQ(m.core.gpr[2], 1u);
  EXPECT_EQ(peek8(m.core, 0x80075944), 1);
  EXPECT_EQ(peek32(m.core, kDestination + 160), 0xA0000000u + 160);
  EXPECT_EQ(peek32(m.core, kDestination + 164), 0xEEEEEEEEu);
  m.callSeeded(0x80053708, {kSource, kDestination});
  EXPECT_EQ(m.core.gpr[2], 0u);
  EXPECT_EQ(peek8(m.core, 0x80075944), 0);
  const auto resets = m.calls(0x800536A4);
  ASSERT_EQ(resets.size(), 2u);
  // Both calls reset the same source record, and the second call's a0 is checked to be its
  // address.
  EXPECT_EQ(resets[1].a0, kSource);
}

TEST(MobileTimer, CountsDownByTheFieldsOfTheFrame) {
  struct Case {
    const char* name;
    std::uint32_t width, value, fields;
    std::uint32_t v0, v1, left;
  };
  // Width picks byte, halfword or word. Fields are subtracted from the count, and v0 reports 0
  // while the count is still running, 2 when it reaches zero on this call and 1 when it was
  // already zero. For example, a halfword 3 minus 2 fields leaves 1 with v0 0, and a word of -5
  // minus 1 is stored as 0 with v0 2.
  const Case cases[] = {
      {"halfword still running", 2, 3, 2, 0, 3, 1},
      {"halfword just expired", 2, 3, 3, 2, 3, 0},
      {"halfword already expired", 2, 0, 3, 1, 0, 0},
      {"byte read unsigned", 1, 200, 2, 0, 200, 198},
      {"negative word expires", 4, neg(-5), 1, 2, neg(-5), 0},
      {"width 3 touches nothing", 3, 7, 1, 1, 0x5EED0003, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // Bytes above the timer's width are filled with 0xEE so any write past the timer shows.
    poke32(m.core, kObject, c.width == 1 ? 0xEEEEEE00 | c.value : c.width == 2 ? 0xEEEE0000 | c.value : c.value);
    // The field count that each call subtracts from the timer.
    poke32(m.core, 0x800756C4, c.fields);
    const Machine::Registers before = m.callSeeded(0x80037F90, {kObject, c.width});
    EXPECT_EQ(m.changedRegisters(before, {{2, c.v0}, {3, c.v1}}), "");
    const std::uint32_t word = peek32(m.core, kObject);
    const std::uint32_t mask = c.width == 1 ? 0xFF : c.width == 2 ? 0xFFFF : 0xFFFFFFFF;
    // Only the timer's own width is compared; for width 3 the full word must still be 7.
    EXPECT_EQ(word & mask, c.left & mask);
    if (c.width < 3) {
      EXPECT_EQ(word & ~mask, 0xEEEEEEEE & ~mask) << "nothing past the timer";
    }
  }
}

TEST(MobileTransform, ProbesTheGroundFromAboveTheObject) {
  Machine m;
  // The probe is recorded and returns 0x4242, which should come back unchanged in v0.
  m.placeRecorder(0x8004D5EC, 0x4242);
  poke32(m.core, kObject + 20, 100);
  const Machine::Registers before = m.callSeeded(0x80038340, {kObject});
  const auto probes = m.calls(0x8004D5EC);
  ASSERT_EQ(probes.size(), 1u);
  // The probe gets the address of the object's position at +12 and a fixed 4096.
  EXPECT_EQ(probes[0].a0, kObject + 12);
  EXPECT_EQ(probes[0].a1, 4096u);
  // The probe's return address is the instruction after the call, inside the routine, rather than
  // kCallReturn.
  EXPECT_EQ(probes[0].ra, 0x80038368u);
  EXPECT_EQ(probes[0].s0, kObject);
  EXPECT_EQ(probes[0].sp, test_support::kCallStack - 24);
  EXPECT_EQ(peek32(m.core, kObject + 20), 100u);
  EXPECT_EQ(m.core.gpr[2], 0x4242u);
  // v1 is left holding the word at +20 that the routine read, and that word is not written back.
  EXPECT_EQ(m.core.gpr[3], 100u);
  EXPECT_EQ(m.core.gpr[16], before[16]);
  EXPECT_EQ(m.core.gpr[29], test_support::kCallStack);
}

TEST(MobileTransform, ResetsTheDefaultFields) {
  Machine m;
  // All 88 bytes start as 0xAA so each byte the routine leaves alone can be told apart from one it
  // sets.
  for (std::uint32_t i = 0; i < 88; i += 4) poke32(m.core, kObject + i, 0xAAAAAAAA);
  const Machine::Registers before = m.callSeeded(0x8003A720, {kObject});
  EXPECT_EQ(m.changedRegisters(before, {{2, 0x7F}, {3, 0xFF}}), "");
  std::array<std::uint8_t, 88> want{};
  want.fill(0xAA);
  // Pairs of byte offset and expected value written by the reset.
  const std::pair<std::uint32_t, std::uint8_t> bytes[] = {
      {80, 16}, {71, 4}, {63, 1}, {82, 255}, {65, 32}, {67, 255}, {74, 255}, {83, 255}, {75, 32}, {84, 127},
      {56, 0},  {57, 0}, {60, 0}, {61, 0},   {62, 0},  {64, 0},   {68, 0},   {69, 0},   {70, 0},  {72, 0},
      {73, 0},  {87, 0}};
  for (const auto& [offset, value] : bytes) want[offset] = value;
  // Three whole words are cleared as well: those at offsets 76, 24 and 28.
  for (const std::uint32_t word : {76u, 24u, 28u}) {
    for (std::uint32_t i = 0; i < 4; ++i) want[word + i] = 0;
  }
  for (std::uint32_t i = 0; i < 88; ++i) EXPECT_EQ(peek8(m.core, kObject + i), want[i]) << "byte " << i;
}

// Guest addresses for the class header, the animation record and the grid of bucket heads that the
// transform tests build.
constexpr std::uint32_t kHeader = 0x80095000;
constexpr std::uint32_t kAnimation = 0x80096000;
constexpr std::uint32_t kGrid = 0x80088000;

// Class 2, animation 1, frame 2 naming part 3; at grid cell (3, 2).
void layTransformObject(Machine& m, std::uint32_t partWord0, std::uint32_t angles) {
  m.placeTables();
  // The class table entry 8 bytes in, that is class 2 at 4 bytes per entry, points at the header.
  poke32(m.core, 0x80076378 + 8, kHeader);
  // The first word of part 0. Its sign bit picks the grid bank, and zero leaves the object
  // unfiled.
  poke32(m.core, kHeader + 20, partWord0);
  poke32(m.core, kHeader + 20 + 12, 0x5555);
  poke32(m.core, kHeader + 60, kAnimation);
  poke8(m.core, kAnimation + 12, 9);
  poke32(m.core, kAnimation + 36 + 16, 3u << 21);
  poke16(m.core, kObject + 54, 2);
  poke8(m.core, kObject + 60, 1);
  poke8(m.core, kObject + 62, 2);
  // Position x of 3*8192+5 and z of 2*8192 put the object in cell (3, 2). With 32 cells per row
  // that is bucket 2*32+3 = 67.
  poke32(m.core, kObject + 12, 3 * 8192 + 5);
  poke32(m.core, kObject + 16, 2 * 8192);
  poke32(m.core, kObject + 68, angles);
  poke32(m.core, 0x80075778, kGrid);
  // Both banks' bucket 67 start at the same old head, so linking shows as the object's next word
  // taking that head.
  poke32(m.core, kGrid + 4 * 67, 0x80099999);
  poke32(m.core, kGrid + 4 * (67 + 1024), 0x80099999);
}

TEST(MobileTransform, RebuildsTheMatrixAndFilesTheObject) {
  struct Case {
    const char* name;
    std::uint32_t partWord0, angles;
    std::array<std::uint32_t, 5> matrix;
    std::uint32_t bucket;
    std::uint32_t loadedR11R12;  // the last matrix loaded into the GTE
  };
  // A quarter turn is 64 angle units. Headings in bits 16 to 23, y in bits 8 to 15 and x in bits 0
  // to 7 rotate the matrix elements into place. A zero part word leaves bucket 0xFFFF and the grid
  // untouched.
  const Case cases[] = {
      {"no turn, first bank", 0x80001234, 0, {0x1000, 0, 0x1000, 0, 0x1000}, 67, 0x1000},
      {"no turn, second bank", 0x00001234, 0, {0x1000, 0, 0x1000, 0, 0x1000}, 67 + 1024, 0x1000},
      {"a quarter turn of heading", 0x80001234, 64u << 16, {0, 0xF000, 0x1000, 0x1000, 0}, 67, 0},
      {"a quarter turn about y", 0x80001234, 64u << 8, {0x1000, 0, 0xF0000000, 0x10000000, 0}, 67, 0x1000},
      {"a quarter turn about x, never loaded", 0x80001234, 64, {0xF0000000, 0x10000000, 0, 0, 0x1000}, 67, 0x1000},
      {"heading then x, through the heading's matrix", 0x80001234, 64u << 16 | 64,
       {0, 0x1000F000, 0, 0xF0000000, 0}, 67, 0},
      {"not filed without part 0", 0, 0, {0x1000, 0, 0x1000, 0, 0x1000}, 0xFFFF, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layTransformObject(m, c.partWord0, c.angles);
    m.callSeeded(0x800526A8, {kObject});
    EXPECT_EQ(peekWords(m.core, kObject + 32, 5), std::vector<std::uint32_t>(c.matrix.begin(), c.matrix.end()));
    EXPECT_EQ(peek8(m.core, kObject + 65), 9);
    EXPECT_EQ(peek32(m.core, kObject + 8), 0x5555u);
    EXPECT_EQ(peek16(m.core, kObject + 52), c.bucket);
    if (c.bucket != 0xFFFF) {
      EXPECT_EQ(peek32(m.core, kGrid + 4 * c.bucket), kObject);
      EXPECT_EQ(peek32(m.core, kObject + 4), 0x80099999u);
    } else {
      EXPECT_EQ(peek32(m.core, kGrid + 4 * 67), 0x80099999u);
    }
    // v0 and v1 are left at these two addresses whichever case runs.
    EXPECT_EQ(m.core.gpr[2], 0x8006CBF8u);
    EXPECT_EQ(m.core.gpr[3], 0x8006CC78u);
    const GteRegisters gte = GteRegisters::read(m.core.gte());
    // The GTE translation registers 5 to 7 are cleared.
    for (unsigned r = 5; r < 8; ++r) EXPECT_EQ(gte.control[r], 0u) << "translation " << r;
    EXPECT_EQ(gte.control[0], c.loadedR11R12);
  }
}

TEST(MobileAnimation, TurnsTheHeadingTowardTheTarget) {
  struct Case {
    const char* name;
    std::uint8_t heading;
    std::uint32_t target, step, threshold, keepTurning, fields;
    bool approaches;
    std::vector<std::uint32_t> approach;  // a0-a3 of the approach call
    std::uint32_t v0;
  };
  // In the far-off cases the step of 8 reaches the approach call as 16 over four fields and as 12
  // over three, and the threshold of 4 reaches it as 9 and as 7. Being within the threshold
  // without being told to keep turning skips the call and returns 1.
  const Case cases[] = {
      {"at the target and told to keep turning", 10, 10, 8, 4, 1, 2, true, {10, 10, 0, 1}, 1},
      {"far off in a four-field frame", 0, 100, 8, 4, 0, 4, true, {100, 0, 16, 9}, 0},
      {"far off in a three-field frame", 0, 100, 8, 4, 0, 3, true, {100, 0, 12, 7}, 0},
      {"close enough", 10, 12, 8, 4, 0, 2, false, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.placeRecorder(0x800179F0, 0x1234);
    poke8(m.core, kObject + 70, c.heading);
    poke32(m.core, 0x800756C4, c.fields);
    // The fifth argument, keepTurning, is passed on the caller's stack at sp+16 under the MIPS
    // calling convention.
    poke32(m.core, test_support::kCallStack + 16, c.keepTurning);
    m.callSeeded(0x80038EE0, {kObject, c.target, c.step, c.threshold});
    const auto calls = m.calls(0x800179F0);
    ASSERT_EQ(calls.size(), c.approaches ? 1u : 0u);
    if (c.approaches) {
      EXPECT_EQ((std::vector<std::uint32_t>{calls[0].a0, calls[0].a1, calls[0].a2, calls[0].a3}), c.approach);
    }
    // When the approach call is made, the low byte of its recorded result, 0x34, becomes the new
    // heading byte.
    EXPECT_EQ(peek8(m.core, kObject + 70), c.approaches ? 0x34 : c.heading);
    EXPECT_EQ(m.core.gpr[2], c.v0);
    // v1 is left holding the frame's field count.
    EXPECT_EQ(m.core.gpr[3], c.fields);
  }
}

TEST(MobileTransform, InterpolationCheckDoesNothing) {
  Machine m;
  const Machine::Registers before = m.callSeeded(0x80037E98, {1, 2, 3, 4});
  // The routine must return with every register as it was seeded.
  EXPECT_EQ(m.changedRegisters(before, {}), "");
}

}  // namespace
