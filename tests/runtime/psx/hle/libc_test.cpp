/*
 * Tests the high-level emulation of guest BIOS library and kernel calls through the test Machine.
 * Each test writes its inputs into guest memory at kA or kB, or into registers. It then enters a
 * service with m.bios(vector, number, args) or a host routine with m.call(routine, args), and
 * checks v0 (gpr[2]), guest memory or the captured log lines. Most table-driven tests build a
 * fresh Machine per case so one call's writes cannot leak into the next. The atoi and fixed-call
 * tests reuse one machine because each case overwrites everything it reads.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <string>

#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/libc_leaf.h"
#include "tests/runtime/psx/hle/hle_machine.h"
#include "tests/support/log_capture.h"

namespace {

using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::Lines;
using hle_test::Machine;

// kA and kB sit 0x100 bytes apart, so the short operand strings written at each never overlap.
constexpr std::uint32_t kA = kData;
constexpr std::uint32_t kB = kData + 0x100;

TEST(HleLibc, StringAndMemoryCalls) {
  // number is the A-vector service, a0..a2 go into the argument registers, v0 is the expected
  // return and check inspects memory after the call.
  struct Case {
    const char* name;
    std::function<void(Machine&)> setup;
    std::uint32_t number;
    std::uint32_t a0, a1, a2;
    std::uint32_t v0;
    std::function<void(Machine&)> check;
  };
  // Builds a setup that writes both operand strings, the first at kA and the second at kB.
  const auto strings = [](const char* a, const char* b) {
    return [a, b](Machine& m) {
      m.putString(kA, a);
      m.putString(kB, b);
    };
  };
  // Writes raw bytes at kA only, for the calls that take one overlapping buffer.
  const auto bytes = [](std::string a) { return [a](Machine& m) { m.putBytes(kA, a); }; };
  const auto none = [](Machine&) {};
  // strcpy leaves the old tail past the copied NUL, so byte 4 of "old text" stays 't'. strcmp
  // compares bytes unsigned (0xF0 - 'a' is positive) and the shorter string compares its NUL (0 -
  // 'c'). memset uses only the low byte of 0x12A, which is 0x2A '*'. memmove up copies from the
  // end so "abcdef" becomes "ababcd". bcopy is (src, dst, n) but returns a0.
  const Case cases[] = {
      {"strlen", strings("hello", ""), 0x1B, kA, 0, 0, 5, none},
      {"strcpy", strings("old text", "abc"), 0x19, kA, kB, 0, kA,
       [](Machine& m) { EXPECT_EQ(m.bytes(kA, 5), std::string("abc\0t", 5)); }},
      {"strcat", strings("foo", "bar"), 0x15, kA, kB, 0, kA, [](Machine& m) { EXPECT_EQ(m.string(kA), "foobar"); }},
      {"strcmp less", strings("abc", "abd"), 0x17, kA, kB, 0, static_cast<std::uint32_t>('c' - 'd'), none},
      {"strcmp equal", strings("abc", "abc"), 0x17, kA, kB, 0, 0, none},
      {"strcmp shorter", strings("ab", "abc"), 0x17, kA, kB, 0, static_cast<std::uint32_t>(-'c'), none},
      {"strcmp unsigned bytes", strings("\xF0", "a"), 0x17, kA, kB, 0, 0xF0 - 'a', none},
      {"strncmp within the bound", strings("abcX", "abcY"), 0x18, kA, kB, 3, 0, none},
      {"strncmp at the bound", strings("abcX", "abcY"), 0x18, kA, kB, 4, static_cast<std::uint32_t>('X' - 'Y'), none},
      {"bounded compare runs past zero bytes",
       [](Machine& m) {
         // The embedded NULs show that the bounded compare at 0x1A keeps going to the fourth byte
         // and returns 'x' - 'y', where a string compare would stop at the NUL.
         m.putBytes(kA, std::string("ab\0x", 4));
         m.putBytes(kB, std::string("ab\0y", 4));
       },
       0x1A, kA, kB, 4, static_cast<std::uint32_t>('x' - 'y'), none},
      {"toupper letter", none, 0x25, 'q', 0, 0, 'Q', none},
      {"toupper other", none, 0x25, '{', 0, 0, '{', none},
      {"memcpy", strings("......", "copy"), 0x2A, kA, kB, 4, kA, [](Machine& m) { EXPECT_EQ(m.string(kA), "copy.."); }},
      {"memset", strings("......", ""), 0x2B, kA, 0x12A, 3, kA, [](Machine& m) { EXPECT_EQ(m.string(kA), "***..."); }},
      {"bzero", bytes("abcdef"), 0x28, kA + 1, 2, 0, kA + 1,
       [](Machine& m) { EXPECT_EQ(m.bytes(kA, 6), std::string("a\0\0def", 6)); }},
      {"memmove up keeps the source", bytes("abcdef"), 0x2C, kA + 2, kA, 4, kA + 2,
       [](Machine& m) { EXPECT_EQ(m.bytes(kA, 6), "ababcd"); }},
      {"memmove down", bytes("abcdef"), 0x2C, kA, kA + 2, 4, kA, [](Machine& m) { EXPECT_EQ(m.bytes(kA, 6), "cdefef"); }},
      {"bcopy takes the source first", bytes("abcdef"), 0x27, kA, kA + 2, 4, kA,
       [](Machine& m) { EXPECT_EQ(m.bytes(kA, 6), "ababcd"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    c.setup(m);
    // Only three argument slots are passed, and every case fits in a0..a2.
    EXPECT_EQ(m.bios('A', c.number, {c.a0, c.a1, c.a2}), c.v0);
    c.check(m);
  }
}

TEST(HleLibc, AtoiReadsAnOptionalSignAndDigits) {
  struct Case {
    const char* text;
    std::uint32_t number;
    std::int32_t value;
  };
  // 0x10 and 0x11 parse alike. Leading \t\n\v\f\r and space are skipped, a lone sign gives 0 and
  // "4294967297" is 2^32 + 1, which wraps to 1 in 32 bits.
  const Case cases[] = {{"  -42x", 0x10, -42}, {"+7", 0x10, 7}, {"x", 0x11, 0}, {"\t\n\v\f\r 123", 0x11, 123},
                        {"-", 0x10, 0},        {"4294967297", 0x10, 1}};
  Machine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case rewrites the string at kA, so one machine serves all cases.
    m.putString(kA, c.text);
    EXPECT_EQ(static_cast<std::int32_t>(m.bios('A', c.number, {kA})), c.value);
  }
}

// A0:0x30 stores the seed and returns 0; each A0:0x2F step sets seed = seed * 1103515245 + 12345
// and returns bits 16..30. From seed 1 the new seed is 1103527590, and 1103527590 >> 16 is 16838,
// which already fits in 0x7FFF.
TEST(HleLibc, RandFollowsTheSeedWord) {
  Machine m;
  EXPECT_EQ(m.bios('A', 0x30, {1}), 0u);
  const std::uint32_t seed = 1u * 1103515245u + 12345u;
  EXPECT_EQ(m.bios('A', 0x2F, {}), (seed >> 16) & 0x7FFF);
  // The seed lives in guest memory at 0x80009010, not in host state.
  EXPECT_EQ(m.word(0x80009010), seed);
  const std::uint32_t next = seed * 1103515245u + 12345u;
  EXPECT_EQ(m.bios('A', 0x2F, {}), (next >> 16) & 0x7FFF);
}

TEST(HleLibc, SetjmpSavesTheCallersContinuation) {
  Machine m;
  // s0..s7 (16..23), gp (28) and fp (30) each get 0x1000 + r, so every saved slot is identifiable.
  for (unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 28u, 30u}) m.core.gpr[r] = 0x1000 + r;
  m.core.gpr[29] = 0x801FFE00;
  EXPECT_EQ(m.bios('A', 0x13, {kA}), 0u);
  // The saved ra is the return address that bios() arranged, the halt routine, so a later longjmp
  // would resume the caller.
  EXPECT_EQ(m.word(kA), m.routine(ROUTINE_HALT)) << "ra";
  EXPECT_EQ(m.word(kA + 4), 0x801FFE00u) << "sp";
  EXPECT_EQ(m.word(kA + 8), 0x101Eu) << "fp";
  // Buffer layout: ra at 0, sp at 4, fp at 8, s0..s7 at 12..40 and gp at 44; for example fp is
  // 0x1000 + 30 = 0x101E.
  for (std::uint32_t s = 0; s < 8; ++s) EXPECT_EQ(m.word(kA + 12 + 4 * s), 0x1010u + s);
  EXPECT_EQ(m.word(kA + 44), 0x101Cu) << "gp";
}

// printf_six passes 11, -22, 33, 44, 55 and 66: three in registers, three on the stack.
TEST(HlePrintf, FormatsTheConversionsItKnows) {
  struct Case {
    const char* format;
    const char* line;
  };
  // A '-' after the width still left-aligns, and "%1-0d" reads as width 10 ("44" plus 8 spaces).
  // %X of -22 prints its 32-bit pattern, and l, h, hh and ll are accepted and ignored. %.3d pads
  // 11 to "011", and a trailing "\n" ends the line without reaching the log.
  const Case cases[] = {
      {"%d %d %d %d %d %d", "11 -22 33 44 55 66"},
      {"%5d|%-5d|%05d|", "   11|-22  |00033|"},
      {"%4-d|%5-d|%0-4d|%1-0d", "11  |-22  |33  |44        "},
      {"%x %X %#x %#o", "b FFFFFFEA 0x21 054"},
      {"%u %i %+d% d", "11 -22 +33 44"},
      {"%.3d %.0d|%ld %hd %hhd %lld", "011 -22|33 44 55 66"},
      {"%p", "0xb"},
      {"%d%%\n", "11%"},
      {"100%%\n", "100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Machine m;
    m.putString(kA, c.format);
    ChannelLog log("guest");
    ASSERT_TRUE(m.call(ROUTINE_PRINTF_SIX, {kA}).returned());
    EXPECT_EQ(log.take(), Lines{fmt::format("[guest] {}", c.line)});
    // The printf returns 0 in v0 whatever it printed.
    EXPECT_EQ(m.core.gpr[2], 0u);
  }
}

TEST(HlePrintf, InsertsGuestStringsAndCharacters) {
  Machine m;
  m.putString(kA, "<%s|%c>");
  m.putString(kB, "guest text");
  ChannelLog log("guest");
  // %s reads the guest string at a1, and %c takes the low byte of 0x15A, 0x5A, which prints as
  // 'Z'.
  m.bios('A', 0x3F, {kA, kB, 0x15A});
  m.putString(kB, std::string(300, 'y'));
  m.putString(kA, "%s");
  m.bios('A', 0x3F, {kA, kB});
  // A 300-byte %s argument is cut to 256 characters in the line.
  EXPECT_EQ(log.take(), (Lines{"[guest] <guest text|Z>", "[guest] " + std::string(256, 'y')}));
}

// No guest format reaches a host formatter: what the printf does not know
// is printed as written.
TEST(HlePrintf, PrintsHostileSpecificationsLiterally) {
  struct Case {
    std::string format;
    std::string line;
  };
  // Unknown conversions print as written. %*, %1$ and %ls consume no argument, so the next %d
  // still gets 11. %f, %e and %G print literally but each consume one argument, so "%f %d" prints
  // -22. A trailing '%' is dropped, and a line is capped at 1023 characters, including huge widths
  // and precisions (1021 zeros plus "11").
  const Case cases[] = {
      {"%n%d", "%n%d"},
      {"%*d %d", "%*d 11"},
      {"%1$d %d", "%1$d 11"},
      {"%f %d", "%f -22"},
      {"%.2e %G %d", "%.2e %G 33"},
      {"%-+ #0q%d", "%-+ #0q%d"},
      {"%ls %d", "%ls 11"},
      {"%lls", "%lls"},
      {"%hhhd", "%hhhd"},
      {"%..2d", "%..2d"},
      {"x%" + std::string(30, 'a'), "x"},
      {"abc%", "abc"},
      {"%99999999999999d", std::string(1023, ' ')},
      {"%.99999999999999d", std::string(1021, '0') + "11"},
      {std::string(2000, 'w'), std::string(1023, 'w')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.substr(0, 40));
    Machine m;
    m.putString(kA, c.format);
    ChannelLog log("guest");
    ASSERT_TRUE(m.call(ROUTINE_PRINTF_SIX, {kA}).returned());
    const Lines lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[guest] " + c.line);
  }
}

TEST(HleKernel, PutsLogsAGuestLine) {
  // A0:0x3E and B0:0x3F both behave as puts.
  for (const auto& [vector, number] : {std::pair{'A', 0x3Eu}, std::pair{'B', 0x3Fu}}) {
    SCOPED_TRACE(fmt::format("{}0:{:02X}", vector, number));
    Machine m;
    m.putString(kA, "hello\n");
    ChannelLog log("guest");
    // v0 is preset so the check proves the call itself writes 0.
    m.core.gpr[2] = 0xFFFF;
    EXPECT_EQ(m.bios(vector, number, {kA}), 0u);
    m.putString(kA, std::string(600, 'p'));
    m.bios(vector, number, {kA});
    // The trailing newline is dropped and a 600-character string is cut to 512.
    EXPECT_EQ(log.take(), (Lines{"[guest] hello", "[guest] " + std::string(512, 'p')}));
  }
}

TEST(HleKernel, AnswersTheFixedCalls) {
  struct Case {
    char vector;
    std::uint32_t number;
    std::uint32_t a0;
    std::uint32_t v0;
  };
  const Case cases[] = {
      {'A', 0x44, 9, 0}, {'A', 0x49, 9, 0}, {'A', 0x70, 9, 0}, {'A', 0x71, 9, 0}, {'A', 0x72, 9, 0},
      {'B', 0x0E, 9, 0xFF000000}, {'B', 0x0F, 9, 1}, {'B', 0x10, 9, 9}, {'B', 0x15, 9, 0}, {'B', 0x16, 9, 0},
      {'B', 0x4A, 9, 0}, {'B', 0x5B, 9, 0}, {'B', 0x4B, 9, 1}, {'C', 0x00, 9, 0}, {'C', 0x01, 9, 0},
      {'C', 0x07, 9, 0}, {'C', 0x08, 9, 0}, {'C', 0x0A, 9, 0}, {'C', 0x0C, 9, 0}, {'C', 0x12, 9, 0},
      {'C', 0x1C, 9, 0},
  };
  Machine m;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}0:{:02X}", c.vector, c.number));
    // Reset before each call so a service that leaves v0 untouched fails its case. B0:0x10 hands
    // back its own a0 (9).
    m.core.gpr[2] = 0xBAD;
    EXPECT_EQ(m.bios(c.vector, c.number, {c.a0}), c.v0);
  }
}

TEST(HleKernel, RefusesCallsItDoesNotImplement) {
  struct Case {
    unsigned routine;
    std::uint32_t number;
    const char* line;
  };
  const Case cases[] = {
      {ROUTINE_CALL_C0, 0x1D, "[native-dispatch:error] unimplemented BIOS C0:0x1D"},
      {ROUTINE_CALL_C0, 0x04, "[native-dispatch:error] unimplemented BIOS C0:0x04"},
      {ROUTINE_CALL_B0, 0x00, "[native-dispatch:error] unimplemented BIOS B0:0x00"},
      {ROUTINE_CALL_A0, 0x00, "[native-dispatch:error] unimplemented BIOS A0:0x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Machine m;
    // The dispatch routines read the service number from gpr[9], as the guest's vector stub would
    // leave it.
    m.core.gpr[9] = c.number;
    m.core.gpr[2] = 0x1234;
    ChannelLog log("");
    const psx::cpu::ExecutionResult result = m.call(c.routine, {});
    EXPECT_EQ(result.reason, psx::cpu::ExecutionExitReason::kFault);
    EXPECT_EQ(result.message, "unimplemented BIOS service");
    // The refusal line is logged on the native-dispatch error channel, so the capture listens on
    // every channel.
    EXPECT_EQ(log.take().front(), c.line);
    EXPECT_EQ(m.core.gpr[2], 0x1234u) << "the guest state stays as it was at the vector";
  }
}

TEST(HleKernel, OnlyLibcLeavesNeedNoHostState) {
  Hle hle;
  // Leaves such as strlen (0x1B) and rand (0x2F) need no host state; other services such as
  // A0:0x12, A0:0x33 and B0:0x1B do.
  EXPECT_FALSE(hle.biosCallKeepsHostState('A', 0x1B));
  EXPECT_FALSE(hle.biosCallKeepsHostState('A', 0x2F));
  EXPECT_TRUE(hle.biosCallKeepsHostState('A', 0x12));
  EXPECT_TRUE(hle.biosCallKeepsHostState('A', 0x33));
  EXPECT_TRUE(hle.biosCallKeepsHostState('B', 0x1B));
  EXPECT_EQ(psx::hle::libcLeaf(0x0F), nullptr);
  EXPECT_EQ(psx::hle::libcLeaf(0x31), nullptr);
  // The two atoi numbers share one leaf, while 0x0F and 0x31 have none.
  EXPECT_EQ(psx::hle::libcLeaf(0x10), psx::hle::libcLeaf(0x11));
}

TEST(HleKernel, WritesTheWorkAreaOnce) {
  Machine m;
  // B0:0x56 returns 0x8000F800 and fills the work area, including the table word 0x8000F16C =
  // 0x8000E000 that the pad test relies on.
  EXPECT_EQ(m.bios('B', 0x56, {}), 0x8000F800u);
  EXPECT_EQ(m.word(0x8000F800), 0x03E00008u);
  EXPECT_EQ(m.word(0x8000F818), 0x00000C80u);
  EXPECT_EQ(m.word(0x8000F16C), 0x8000E000u);
  // Overwrites a work-area word so a rewrite by the next call would show.
  m.setWord(0x8000F800, 0x11111111);
  EXPECT_EQ(m.bios('B', 0x57, {}), 0x8000F000u);
  EXPECT_EQ(m.word(0x8000F800), 0x11111111u) << "a second call writes nothing";
}

// With no guest unwind, the call stops the guest, not the host.
TEST(HleKernel, LongjmpFaultsTheGuest) {
  Machine m;
  const test_support::LogCapture log;
  m.core.gpr[9] = 0x14;
  // a0 is the jump buffer and a1 the value the guest asked longjmp to return.
  const psx::cpu::ExecutionResult result = m.call(ROUTINE_CALL_A0, {0x80001000, 3});
  EXPECT_EQ(result.reason, psx::cpu::ExecutionExitReason::kFault);
  EXPECT_EQ(result.message, "A0:0x14 longjmp refused");
  EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& line) {
    return line.find("A0:0x14 longjmp(buf=0x80001000, val=3) — corvane has no guest unwind mechanism") != std::string::npos;
  }));
}

TEST(HleDevices, InstallsUpToFourDevices) {
  Machine m;
  Hle& hle = m.game.hle();
  ChannelLog log("");
  // Four names fill the table; each DCB is 0x50 bytes from 0x8000F900, so 'sio', the fourth, sits
  // at 0x8000F900 + 3 * 0x50 = 0x8000F9F0.
  for (const char* name : {"bu", "cdrom", "tty", "sio"}) hle.deviceAdd(name);
  EXPECT_EQ(log.take().back(),
            "[hle] BIOS device 'sio' installed: DCB 0x8000F9F0 (table 0x8000F900, 4 device(s), 320 bytes at kernel "
            "0x150/0x154)");
  // A duplicate name is ignored without a log line.
  hle.deviceAdd("cdrom");
  EXPECT_EQ(log.take(), Lines{}) << "an installed name changes nothing";
  hle.deviceAdd("pcdrv");
  EXPECT_EQ(log.take(), Lines{"[hle:warn] device table full (4 entries) — 'pcdrv' NOT installed. Guest code resolving "
                              "that prefix will find no device and its open/firstfile will fail."});
  EXPECT_EQ(hle.deviceCount, 4);
  // Kernel words 0x150 and 0x154 hold the table address and its size, 4 * 0x50 = 320 bytes.
  EXPECT_EQ(m.word(0x150), 0x8000F900u);
  EXPECT_EQ(m.word(0x154), 320u);
  EXPECT_EQ(hle.deviceFind("cdrom"), 0x8000F950u);
  EXPECT_EQ(hle.deviceFind("pcdrv"), 0u);
  // The first word of a DCB points to its name string.
  EXPECT_EQ(m.string(m.word(0x8000F950)), "cdrom");
  m.setWord(0x8000F950 + 0x34, 0x80012345);
  m.setWord(0x8000F950 + 0x38, 0x80012346);
  // Unhooking clears the two handler words at +0x34 and +0x38 of that DCB.
  hle.deviceUnhook(0x8000F950);
  EXPECT_EQ(m.word(0x8000F950 + 0x34), 0u);
  EXPECT_EQ(m.word(0x8000F950 + 0x38), 0u);
}

TEST(HlePad, ServiceFollowsThePadCallsAndTheWorkArea) {
  Machine m;
  Hle& hle = m.game.hle();
  EXPECT_TRUE(hle.biosPadShouldService()) << "never initialised";
  // B0:0x12 (init) stores 1 at 0x74B8 and turns host servicing off until B0:0x13 starts the pad.
  EXPECT_EQ(m.bios('B', 0x12, {}), 0u);
  EXPECT_EQ(m.word(0x74B8), 1u);
  EXPECT_FALSE(hle.biosPadShouldService()) << "initialised, not started";
  m.bios('B', 0x13, {});
  EXPECT_TRUE(hle.biosPadShouldService());
  // Before B0:0x57 writes the work area, no address maps to an action.
  EXPECT_EQ(hle.padWorkAreaAction(0x8000E894), Hle::PadWorkAreaAction::kNone) << "no work area yet";
  m.bios('B', 0x57, {});
  EXPECT_EQ(hle.padWorkAreaAction(0x8000E884), Hle::PadWorkAreaAction::kEnable);
  // Only the two entry addresses map to actions, and the neighbouring 0x8000E888 maps to none.
  EXPECT_EQ(hle.padWorkAreaAction(0x0000E894), Hle::PadWorkAreaAction::kDisable);
  EXPECT_EQ(hle.padWorkAreaAction(0x8000E888), Hle::PadWorkAreaAction::kNone);
  // The guest calls the work area's disable entry.
  m.core.gpr[31] = m.routine(ROUTINE_HALT);
  EXPECT_TRUE(psx::cpu::dispatchGuestWithArguments(m.core, 0x8000E894, {}, hle_test::kBudget).returned());
  EXPECT_EQ(m.word(0x74B8), 0u);
  EXPECT_FALSE(hle.biosPadShouldService());
  m.bios('B', 0x14, {});
  EXPECT_EQ(hle.padStarted, 0u);
  // The action lookup goes through the table slot at 0x8000F16C, so clearing it removes both
  // entries.
  m.setWord(0x8000F16C, 0);
  EXPECT_EQ(hle.padWorkAreaAction(0x8000E884), Hle::PadWorkAreaAction::kNone) << "the table slot was replaced";
}

}  // namespace
