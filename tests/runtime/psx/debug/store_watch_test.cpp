/*
 * Tests the store watch, which is armed from runtime knobs when a Machine is built and logs guest
 * or native stores that land in a physical address range. Each test sets its knobs first, then
 * builds the Machine, then drives stores through the guest store routine or through the core's
 * native write calls, and compares the lines captured on the log. The fixture's destructor clears
 * every knob, so settings never carry into the next test.
 */
#include "runtime/psx/debug/store_watch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_result.h"
#include "tests/runtime/psx/debug/debug_machine.h"

namespace {

using core_test::ChannelLog;
using debug_test::Lines;
using debug_test::Machine;
using psx::cpu::ExecutableWriteSource;

// Every knob a test may set. The destructor clears each one, because the runtime overrides outlive
// a single test.
constexpr const char* kKnobs[] = {"CORVANE_CW", "CORVANE_CW_MAX", "CORVANE_CW_GPR", "CORVANE_CW_BT"};

// The knobs are read when the machine is made.
class StoreWatchKnobs : public testing::Test {
 protected:
  ~StoreWatchKnobs() override {
    for (const char* knob : kKnobs) psx::config::clear_runtime(knob);
  }
  // Fails the test at once if the runtime refuses the override, since every later expectation
  // depends on the watch being armed.
  void set(const char* knob, const char* value) { ASSERT_TRUE(psx::config::set_runtime(knob, value)); }
  // The guest stores a word at address and a halfword 4 bytes above it.
  void guestStore(Machine& m, std::uint32_t address, std::uint32_t word) {
    // The final 0 is passed to the routine as its fourth argument.
    m.run(fmt::format("call {:X} {:X} {:X} 0", m.routine(ROUTINE_STORE), address, word));
  }
};

// Only a store whose start address lies in the half-open range [lo, hi) is a hit. Mirrored
// addresses are reported in their 0x80xxxxxx form: 0xA0100010 and 0x0010001C both map onto the
// watched range.
TEST_F(StoreWatchKnobs, ArmsThePhysicalRangeFromTheKnob) {
  set("CORVANE_CW", "0x80100010,80100020");
  ChannelLog log("");
  Machine m;
  const Lines armed = log.take();
  EXPECT_NE(std::find(armed.begin(), armed.end(), "[cw] watch [80100010,80100020)"), armed.end());
  // Each hit line ends with the caller's registers. Here ra is the halt routine that the call
  // returns to.
  const std::string callerRegisters = fmt::format(" ra={:08X} sp={:08X}", m.routine(ROUTINE_HALT), m.core.gpr[29]);
  m.core.mem_w32(0x8010000E, 0x55667788, ExecutableWriteSource::kNative);  // covers lo, starts below it
  guestStore(m, 0xA010000C, 0x11223344);  // the word below the range, the halfword at lo
  guestStore(m, 0x0010001C, 0xCAFEF00D);  // the word inside, the halfword at hi
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 2u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(lines[0].starts_with("[cw] #1 f0 store w2 [80100010]=00000000 pc=")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("[cw] #2 f0 store w4 [8010001C]=CAFEF00D pc=")) << lines[1];
  for (const std::string& line : lines) EXPECT_TRUE(line.ends_with(callerRegisters)) << line;
  // The hit count is also readable through the debug command "hits".
  EXPECT_EQ(m.run("hits"), Lines{"watch hits=2"});
}

// A single value is not a range, so the watch stays disarmed and an error line says why.
TEST_F(StoreWatchKnobs, RefusesARangeThatIsNoPair) {
  set("CORVANE_CW", "80100000");
  ChannelLog log("");
  Machine m;
  const Lines lines = log.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[cw:error] CORVANE_CW='80100000' is not a 'lo,hi' pair; no watch is armed"),
            lines.end());
  EXPECT_FALSE(m.core.storeWatch().armed());
}

// Past CORVANE_CW_MAX, lines stop but hits are still counted. Rearming with the watch command
// starts the line limit again: 2 of the next 4 byte stores are printed.
TEST_F(StoreWatchKnobs, LimitSilencesLaterHitsUntilRearmed) {
  set("CORVANE_CW", "80100000,80100100");
  set("CORVANE_CW_MAX", "2");
  Machine m;
  ChannelLog log("");
  for (std::uint32_t i = 0; i < 4; ++i) m.core.mem_w32(0x80100000 + 4 * i, i, ExecutableWriteSource::kNative);
  EXPECT_EQ(log.take().size(), 2u);
  EXPECT_EQ(m.core.storeWatch().hits(), 4u) << "silenced hits still count";
  m.run("watch 80100000 80100100");
  log.take();
  for (std::uint32_t i = 0; i < 4; ++i) m.core.mem_w8(0x80100000 + i, 1, ExecutableWriteSource::kNative);
  EXPECT_EQ(log.take().size(), 2u);
}

// With every gpr[r] set to r, the ra and sp suffixes read 31 and 29 in hex. Of the two bytes
// written at 0x9F80000F, only the first lies below hi 0x1F800010, so one w1 hit with 0xA1 is
// logged, followed by the register dump and the host backtrace.
TEST_F(StoreWatchKnobs, AddsRegistersAndABacktraceOnRequest) {
  set("CORVANE_CW", "1F800000,1F800010");
  set("CORVANE_CW_GPR", "1");
  set("CORVANE_CW_BT", "1");
  Machine m;
  for (unsigned r = 0; r < 32; ++r) m.core.gpr[r] = r;
  ChannelLog log("");
  const std::uint8_t bytes[] = {0xA1, 0xB2};
  m.core.mem_write(0x9F80000F, bytes, ExecutableWriteSource::kNative);
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 3u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(lines[0].starts_with("[cw] #1 f0 store w1 [1F80000F]=000000A1 pc=")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ra=0000001F sp=0000001D")) << lines[0];
  std::string gprs = "[cw]   gprs:";
  for (unsigned r = 0; r < 32; ++r) gprs += fmt::format(" {}={:08X}", psx::cpu::gprName(r), r);
  EXPECT_EQ(lines[1], gprs);
  EXPECT_TRUE(lines[2].starts_with("[host-backtrace] host backtrace: ")) << lines[2];
  // The backtrace is taken inside the write call, so the mangled name of Core::mem_write appears
  // in it.
  EXPECT_NE(lines[2].find("Core9mem_write"), std::string::npos) << "the store that hit: " << lines[2];
}

}  // namespace
