/*
 * Tests the host backtrace helpers. captureBacktrace fills a frame array starting from its caller,
 * emitBacktrace logs a span of frames as one line on a named channel, and logBacktrace captures
 * and logs in one call. A fixed chain of exported functions gives frames whose symbol names the
 * line must show in call order.
 */
#include "runtime/psx/debug/backtrace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/runtime/psx/core/machine_fixture.h"

// A known call chain, exported (the test program is linked with its symbols
// in the dynamic table) and kept from being folded into its callers.
extern "C" [[gnu::noinline]] int zolteTraceInner(void** frames, int max) {
  const int count = corvane::host::captureBacktrace(frames, max);
  // Code after the call keeps it from being a tail call, so each function keeps its own frame in
  // the chain.
  asm volatile("" ::: "memory");
  return count;
}
extern "C" [[gnu::noinline]] int zolteTraceMiddle(void** frames, int max) {
  const int count = zolteTraceInner(frames, max);
  asm volatile("" ::: "memory");
  return count;
}
extern "C" [[gnu::noinline]] int zolteTraceOuter(void** frames, int max) {
  const int count = zolteTraceMiddle(frames, max);
  asm volatile("" ::: "memory");
  return count;
}
extern "C" [[gnu::noinline]] void zolteTraceLogs(int max) {
  corvane::host::logBacktrace(max);
  asm volatile("" ::: "memory");
}

namespace {

using core_test::ChannelLog;

// Counts the frame entries after the header by their " | [" separator; "x | [0] a | [1] b" gives
// 2.
std::size_t pieces(const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = line.find(" | ["); at != std::string::npos; at = line.find(" | [", at + 1)) ++count;
  return count;
}

TEST(Backtrace, ListsTheCallChainFromTheCallerOfTheCapture) {
  void* frames[8];
  // Asking for 3 frames keeps only inner, middle and outer, in that order, because the capture's
  // own frame is left out.
  const int count = zolteTraceOuter(frames, 3);
  ASSERT_EQ(count, 3);
  ChannelLog log("");
  corvane::host::emitBacktrace(quorin::Level::info, "trace", std::span<void* const>(frames, 3));
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  EXPECT_TRUE(line.starts_with("[trace] host backtrace: 3 frame(s) captured | [0] ")) << line;
  const std::size_t inner = line.find("(zolteTraceInner+");
  const std::size_t middle = line.find("(zolteTraceMiddle+");
  const std::size_t outer = line.find("(zolteTraceOuter+");
  ASSERT_NE(inner, std::string::npos) << line;
  EXPECT_LT(inner, line.find(" | [1] "));
  EXPECT_LT(line.find(" | [1] "), middle);
  EXPECT_LT(middle, line.find(" | [2] "));
  EXPECT_LT(line.find(" | [2] "), outer);
  EXPECT_EQ(line.find("captureBacktrace"), std::string::npos) << "the capture's own frame is left out";
}

TEST(Backtrace, CapsEachCapture) {
  void* frames[100];
  // A capture returns at most 64 frames, and a max of zero or below gives none.
  EXPECT_LE(zolteTraceOuter(frames, 100), 64);
  EXPECT_EQ(zolteTraceOuter(frames, 0), 0);
  EXPECT_EQ(zolteTraceOuter(frames, -5), 0);

  ChannelLog log("");
  zolteTraceLogs(100);
  zolteTraceLogs(0);
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[host-backtrace] host backtrace: ")) << lines[0];
  // logBacktrace lists at most 32 frames, and its line includes its caller, zolteTraceLogs.
  EXPECT_LE(pieces(lines[0]), 32u);
  EXPECT_NE(lines[0].find("| [0] ") , std::string::npos);
  EXPECT_NE(lines[0].find("(zolteTraceLogs+"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "[host-backtrace] host backtrace: 0 frame(s) captured");
}

TEST(Backtrace, FrameWithoutSymbolShowsItsText) {
  // An address with no symbol is still listed, and the warn level adds ":warn" to the channel tag.
  void* frames[] = {reinterpret_cast<void*>(0x10)};
  ChannelLog log("");
  corvane::host::emitBacktrace(quorin::Level::warn, "trace", frames);
  const std::vector<std::string> lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[trace:warn] host backtrace: 1 frame(s) captured | [0] ")) << lines[0];
}

}  // namespace
