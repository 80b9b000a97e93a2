/*
 * Tests OtAttr, which attributes the stores that build GPU packets inside a title-declared packet
 * pool to the guest function and native caller that made them, and which answers the otattr
 * command about them. OtMachine loads a small guest program whose first words are a table of
 * routine addresses. Its write() runs a packet writer as if native code at kCaller had called it,
 * so each write lands as a span tagged with fn and caller. Tests usually start a frame with
 * resetIfNewFrame, write nodes, then point lastDrawListHead at the first node so otattr has an
 * ordering table to walk. Watched words, per-function GTE transform counts and the frame-loop
 * contract report are tested through the same OtAttr.
 */
#include "runtime/psx/debug/ot_attr.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/host_call_path.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/bare_title.h"

namespace {

using core_test::ChannelLog;
using Lines = std::vector<std::string>;

// The packet pool is the half-open range [kPool, kPoolEnd), 64 KB; a store at kPoolEnd lies
// outside it.
constexpr std::uint32_t kPool = 0x80100000;
constexpr std::uint32_t kPoolEnd = 0x80110000;
// A native routine that calls the packet writers.
constexpr std::uint32_t kCaller = 0x80030000;
// The routines of ot_guest.S, by their index in its table.
constexpr unsigned kWriteTriangle = 0;
constexpr unsigned kWriteFill = 1;
constexpr unsigned kHalt = 2;
// A triangle packet is a header word and four more (5 * 4 = 20 bytes), and a fill is a header and
// three (16 bytes), matching the word counts passed to header().
constexpr std::uint32_t kTriangleBytes = 20;
constexpr std::uint32_t kFillBytes = 16;

// One window covering the pool; only index 0 of begin and end is set.
psx::gpu::PacketPoolExtent poolExtent() {
  psx::gpu::PacketPoolExtent extent;
  extent.begin[0] = kPool;
  extent.end[0] = kPoolEnd;
  extent.windows = 1;
  return extent;
}

// The pool is there from the start: the machine's own set-up stores already
// ask for it.
class PoolTitle final : public test_support::BareTitle {
 public:
  // Returns the pool while it is set; a test resets pool so that the title declares none.
  std::optional<psx::gpu::PacketPoolExtent> packetPool(Core&) override { return pool; }
  std::optional<psx::gpu::PacketPoolExtent> pool = poolExtent();
};

// A machine with the attribution test program loaded, whose title keeps its
// packets in [kPool, kPoolEnd).
struct OtMachine {
  OtMachine() {
    image = core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_debug_ot_guest.exe", "ot");
  }

  // Reads entry index of the table at image.base, 4 bytes per entry, so kHalt is read at base + 8.
  std::uint32_t routine(unsigned index) { return core.mem_r32(image.base + 4 * index); }
  // Runs a packet writer as native code at kCaller would call it.
  void write(unsigned writer, std::uint32_t node, std::uint32_t header, std::uint32_t parameter) {
    // Held for the call, this marks it as made from native code at kCaller, which the spans record
    // as their caller.
    const psx::cpu::HostCallPath native(core, kCaller);
    // The writer returns into the halt routine, so dispatch stops there and returned() holds.
    core.gpr[31] = routine(kHalt);
    // Passed as a0, a1 and a2: the node address, its header word and a parameter.
    const std::uint32_t arguments[] = {node, header, parameter};
    const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
        core, routine(writer), arguments, psx::cpu::ExecutionBudget::currentTurn(core));
    EXPECT_TRUE(result.returned());
  }
  Lines run(std::string_view line) {
    Lines lines;
    const psx::debug::CommandArgs args(line);
    core.otAttr().runCommand(core, args, [&](std::string_view text) { lines.emplace_back(text); });
    return lines;
  }

  PoolTitle title;
  Game game{title};
  Core& core = *game.core;
  core_test::GuestImage image;
};

// Word count in the top byte, next node's address in the low 24 bits: header(4, 0x80100014) is
// 0x04100014.
std::uint32_t header(std::uint32_t words, std::uint32_t next) { return (words << 24) | (next & 0xFFFFFF); }

TEST(OtAttr, AttributesEachDrawingNodeToTheGuestFunctionThatWroteIt) {
  ChannelLog log("otattr");
  OtMachine m;
  // Frame 3 starts here, so every span below is stamped with it and the summary names frame 3.
  m.core.otAttr().resetIfNewFrame(3);
  const std::uint32_t a = kPool;
  const std::uint32_t b = a + kTriangleBytes;
  const std::uint32_t c = b + kFillBytes;
  const std::uint32_t d = c + kTriangleBytes;
  // d's raw node is three words, 12 bytes, so e follows it.
  const std::uint32_t e = d + 12;
  m.write(kWriteTriangle, a, header(4, b), 0x00200010);
  m.write(kWriteFill, b, header(3, c), 0);
  m.write(kWriteTriangle, c, header(4, d), 0);
  // A node the guest did not write through the machine, and an empty one.
  const std::uint32_t raw[] = {header(2, e), 0x02000000, 0};
  // d links to e and is put straight into RAM, so no span covers it. e has zero words and ends the
  // list.
  std::memcpy(&m.core.ram[d & 0x1FFFFF], raw, sizeof raw);
  const std::uint32_t last = header(0, 0xFFFFFF);
  std::memcpy(&m.core.ram[e & 0x1FFFFF], &last, 4);
  // The walk starts at a's RAM offset, 0x100000. The empty node e is not counted, which leaves 4
  // drawing nodes, of which only d is unattributed.
  m.core.lastDrawListHead = a & 0x1FFFFC;

  const std::uint32_t triangle = m.routine(kWriteTriangle);
  const std::uint32_t fill = m.routine(kWriteFill);
  EXPECT_EQ(m.run("otattr"),
            (Lines{"frame 3 OT@0x80100000: 4 drawing nodes, 3 attributed, 1 UNATTRIBUTED, 0 host packets (3 spans); "
                   "watch slots 0/8 words 0/16384",
                   fmt::format("  fn=0x{:08X}  2 packet(s)", triangle), fmt::format("  fn=0x{:08X}  1 packet(s)", fill)}));
  // An address inside b's packet points back to the fill writer and its span [b, c).
  EXPECT_EQ(m.run(fmt::format("otattr {:X}", b + 8)),
            Lines{fmt::format("0x{:08X} <- fn=0x{:08X} caller=0x{:08X} (span [0x{:08X},0x{:08X}))", b + 8, fill,
                              kCaller, b, c)});
  EXPECT_EQ(m.run(fmt::format("otattr {:X}", d + 4)),
            Lines{fmt::format("0x{:08X}: no span covers it (3 spans this frame)", d + 4)});
  const Lines packets = m.run("otattr packets");
  ASSERT_EQ(packets.size(), 5u) << fmt::format("{}", fmt::join(packets, "\n"));
  // The parameter 0x00200010 shows as the first vertex: x from its low halfword (16), y from its
  // high one (32).
  EXPECT_EQ(packets[0], fmt::format("  [   0] packet=0x{:08X} op=0x20 n=4 v0=(16,32) moved=0 fn=0x{:08X} caller=0x{:08X}",
                                    a, triangle, kCaller));
  EXPECT_EQ(packets[3], fmt::format("  [   3] packet=0x{:08X} op=0x02 n=2 v0=(0,0) moved=0 fn=0x00000000 "
                                    "caller=0x00000000",
                                    d));
  // The last line heads the GTE counts, empty because no transform was tracked.
  EXPECT_EQ(packets[4], "GTE RTPS/RTPT calls this frame by fn (0 fn(s)):");
}

TEST(OtAttr, NewestCoveringSpanWinsOnceStoresGoBackwards) {
  OtMachine m;
  m.core.otAttr().resetIfNewFrame(1);
  ChannelLog log("otattr");
  // Ten triangles, each by its own call: ascending spans, searched by halves.
  for (std::uint32_t i = 0; i < 10; ++i) {
    // Nodes are 0x40 apart but a triangle is 20 bytes, so span i covers [kPool + 0x40 * i, +0x14)
    // and gaps lie between spans.
    const std::uint32_t node = kPool + 0x40 * i;
    m.write(kWriteTriangle, node, header(4, node + 0x40), 0);
  }
  const std::uint32_t triangle = m.routine(kWriteTriangle);
  ASSERT_EQ(m.core.otAttr().spanCount(), 10u);
  // 0x30 lies after the first span's end at 0x14 and before the second span's start at 0x40.
  EXPECT_EQ(m.core.otAttr().lookupStore(kPool + 0x30), nullptr) << "between two spans";
  ASSERT_NE(m.core.otAttr().lookupStore(kPool + 0x244), nullptr);
  // The fill covers [0x40, 0x50) over the second triangle's [0x40, 0x54). The newer span wins at
  // 0x44, while 0x50 lies past the fill and falls back to the triangle.
  m.write(kWriteFill, kPool + 0x40, header(3, kPool + 0x80), 0);  // over the second triangle
  const std::uint32_t fill = m.routine(kWriteFill);
  struct Case {
    std::uint32_t address;
    std::uint32_t fn;
  };
  const Case cases[] = {{kPool + 4, triangle},     {kPool + 0x44, fill},       {kPool + 0x50, triangle},
                        {kPool + 0x244, triangle}, {kPool + 0x80, triangle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.address));
    const OtAttr::Span* span = m.core.otAttr().lookupStore(c.address);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->fn, c.fn);
  }
  // 0x280 is where an eleventh triangle would start, past the last span's end at 0x254.
  EXPECT_EQ(m.core.otAttr().lookupStore(kPool + 0x40 * 10), nullptr);
}

TEST(OtAttr, StoresOfOneCallMergeIntoOneSpanAndANewFrameForgetsThem) {
  OtMachine m;
  m.core.otAttr().resetIfNewFrame(1);
  ChannelLog log("otattr");
  // The second triangle starts where the first ended and comes from the same writer, so it extends
  // the span to kPool + 40 instead of adding one.
  m.write(kWriteTriangle, kPool, header(4, 0), 0);
  m.write(kWriteTriangle, kPool + kTriangleBytes, header(4, 0), 0);
  EXPECT_EQ(m.core.otAttr().spanCount(), 1u);
  const OtAttr::Span* span = m.core.otAttr().lookupStore(kPool + kTriangleBytes);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->end, kPool + 2 * kTriangleBytes);
  // A new frame number clears every span.
  m.core.otAttr().resetIfNewFrame(2);
  EXPECT_EQ(m.core.otAttr().spanCount(), 0u);
  m.core.mem_w32(kPoolEnd, 1, psx::cpu::ExecutableWriteSource::kNative);
  EXPECT_EQ(m.core.otAttr().spanCount(), 0u) << "a store beside the pool";
}

TEST(OtAttr, WatchedWordsRememberTheirLastWriterAcrossFrames) {
  OtMachine m;
  const std::uint32_t node = kPool + 0x100;
  // A watch can be registered before any frame or write, and trace then reports the word as never
  // written.
  EXPECT_EQ(m.run(fmt::format("otattr watch {:X} 6", node)),
            Lines{"watch[0] = [0x80100100,0x80100106) (1 words) \xE2\x80\x94 slots 1/8, 2/16384 words used"});
  EXPECT_EQ(m.run(fmt::format("otattr trace {:X}", node)),
            Lines{"trace 0x80100100: watched, but NEVER WRITTEN since registration"});
  // The fill is written in frame 5, and frame 6 begins before the query. The watched words keep
  // their writer and frame 5 even though the spans are cleared.
  m.core.otAttr().resetIfNewFrame(5);
  ChannelLog log("otattr");
  m.write(kWriteFill, node, header(3, 0), 0);
  m.core.otAttr().resetIfNewFrame(6);
  const std::uint32_t fill = m.routine(kWriteFill);
  // Runs are given as physical addresses. The walk stops at 0x80100108, the first word not
  // watched, even though 0x10 bytes were asked for.
  EXPECT_EQ(m.run(fmt::format("otattr who {:X} 10", node)),
            (Lines{"who 0x80100100..0x80100110 (word-granular, coalesced runs):",
                   fmt::format("  [0x00100100,0x00100108) fn=0x{:08X} caller=0x{:08X} frame=5", fill, kCaller),
                   "  [0x80100108,0x8010010C) NOT WATCHED \xE2\x80\x94 run `otattr watch` first"}));
  // node+5 falls in the word at 0x00100104, the second watched word. The fill's four stores (16
  // bytes) all fall on one 4 KB page.
  EXPECT_EQ(m.run(fmt::format("otattr trace {:X}", node + 5)),
            (Lines{fmt::format("trace 0x80100105 (word 0x00100104): last writer fn=0x{:08X} caller=0x{:08X} frame=5",
                               fill, kCaller),
                   fmt::format("  fn=0x{:08X} made 4 store(s) over 1 distinct 4KB page(s) -> a direct, "
                               "single-destination writer",
                               fill)}));
  EXPECT_EQ(m.run("otattr trace 80100200"),
            Lines{"trace 0x80100200: NOT in any watched region \xE2\x80\x94 `otattr watch <addr> <len>` first"});
}

TEST(OtAttr, WatchSlotsAndWordsAreBounded) {
  OtMachine m;
  // 0x10000 bytes are 16384 words, the whole word budget, so the next watch of one word is
  // rejected and counted as overflow.
  EXPECT_EQ(m.run("otattr watch 80100000 10000")[0].substr(0, 9), "watch[0] ") << "16384 words fit exactly";
  EXPECT_EQ(m.run("otattr watch 80180000 4"),
            Lines{"watch REJECTED (slots=1/8 wordsUsed=16384/16384 overflow=1) \xE2\x80\x94 free a slot or shrink the "
                  "region"});
  OtMachine n;
  // Eight one-word watches fill all slots while using only 8 words, so the ninth is rejected for
  // want of a slot.
  for (int i = 0; i < 8; ++i) n.run(fmt::format("otattr watch {:X} 4", kPool + 0x10 * i));
  EXPECT_EQ(n.run("otattr watch 80180000 4"),
            Lines{"watch REJECTED (slots=8/8 wordsUsed=8/16384 overflow=1) \xE2\x80\x94 free a slot or shrink the "
                  "region"});
  // A missing or zero length is a usage error.
  EXPECT_EQ(n.run("otattr watch 80180000"), Lines{"usage: otattr watch <addr-hex> <len-hex>"});
  EXPECT_EQ(n.run("otattr watch 80180000 0"), Lines{"usage: otattr watch <addr-hex> <len-hex>"});
  // The walk ends at the first unwatched word, whatever length is asked for.
  EXPECT_EQ(n.run("otattr who 80100000 FFFFFFFF").size(), 3u);
}

TEST(OtAttr, AnswersBeforeAnyDrawList) {
  OtMachine m;
  // Before any frame or draw list, the frame shows as 4294967295 (all 32 bits set) and the table
  // head as 0x80000000.
  EXPECT_EQ(m.run("otattr"), Lines{"frame 4294967295 OT@0x80000000: 0 drawing nodes, 0 attributed, 0 UNATTRIBUTED, 0 "
                                   "host packets (0 spans); watch slots 0/8 words 0/16384"});
  EXPECT_EQ(m.run("otattr packets"), Lines{"no ordering table walked yet this run"});
  EXPECT_EQ(m.run("otattr who"), Lines{"usage: otattr who <addr-hex> [len-hex]"});
  EXPECT_EQ(m.run("otattr trace"), Lines{"usage: otattr trace <addr-hex>"});
}

TEST(OtAttr, TitleWithoutAPoolWarnsOnceAndRecordsNothing) {
  OtMachine m;
  // The title now declares no pool. The warning appears once across both writes and both frames,
  // and no span is kept.
  m.title.pool.reset();
  ChannelLog log("otattr");
  m.write(kWriteTriangle, kPool, header(4, 0), 0);
  m.core.otAttr().resetIfNewFrame(1);
  m.write(kWriteTriangle, kPool, header(4, 0), 0);
  EXPECT_EQ(log.take(), Lines{"[otattr:warn] the title declares no packet pool, so packet attribution and "
                              "GuestPacketFilter see nothing"});
  EXPECT_EQ(m.core.otAttr().spanCount(), 0u);
}

TEST(OtAttr, CountsPerspectiveTransformsByFunction) {
  OtMachine m;
  ChannelLog log("otattr");
  m.core.otAttr().resetIfNewFrame(1);
  {
    // Transforms made while native code at kCaller is on the path count under kCaller; the third,
    // made after the path ends, counts under fn 0.
    const psx::cpu::HostCallPath native(m.core, kCaller);
    m.core.otAttr().trackGte(m.core);
    m.core.otAttr().trackGte(m.core);
  }
  m.core.otAttr().trackGte(m.core);
  m.write(kWriteFill, kPool, header(3, 0xFFFFFF), 0);
  m.core.lastDrawListHead = kPool & 0x1FFFFC;
  // One node line, then the GTE heading and one line per function: four lines.
  const Lines packets = m.run("otattr packets");
  ASSERT_EQ(packets.size(), 4u) << fmt::format("{}", fmt::join(packets, "\n"));
  EXPECT_EQ(packets[1], "GTE RTPS/RTPT calls this frame by fn (2 fn(s)):");
  EXPECT_EQ(packets[2], fmt::format("  fn=0x{:08X} count=2", kCaller));
  EXPECT_EQ(packets[3], "  fn=0x00000000 count=1");
}

TEST(OtAttr, WritesOfAGivenWriterLandOnlyInWatchedWords) {
  OtMachine m;
  // Two watched words, 0x80100100 and 0x80100104.
  m.run("otattr watch 80100100 8");
  // Just past the watched words, then a store that starts before them and
  // reaches into the first.
  m.core.otAttr().trackWatch({0x80100108, 4}, 0x80041000, 0x80042000, 2);
  // The second store covers 0x801000FE..0x80100101, so only the first watched word records its fn
  // 0x80051000, caller 0x80052000 and frame 3.
  m.core.otAttr().trackWatch({0x801000FE, 4}, 0x80051000, 0x80052000, 3);
  EXPECT_EQ(m.run("otattr who 80100100 8"),
            (Lines{"who 0x80100100..0x80100108 (word-granular, coalesced runs):",
                   "  [0x00100100,0x00100104) fn=0x80051000 caller=0x80052000 frame=3",
                   "  [0x00100104,0x00100108) NEVER WRITTEN since watch registered"}));
  // Its last byte would lie before its first: below address 0, the whole
  // address space.
  m.run("otattr watch 80000000 4");
  // A length of 0 records nothing, so the word stays never written.
  m.core.otAttr().trackWatch({0x80000000, 0}, 0x80061000, 0, 4);
  EXPECT_EQ(m.run("otattr trace 80000000"), Lines{"trace 0x80000000: watched, but NEVER WRITTEN since registration"})
      << "an empty write touches nothing";
}

TEST(OtAttr, ReportsWhetherTheFrameLoopDeclaredFrames) {
  // reportFrameContract(label) judges the run from two things: how many transforms were stamped
  // before any frame was declared, and whether resetIfNewFrame was ever called. An empty label
  // prints as run.
  struct Case {
    std::string_view label;
    int stampsBefore;  // transforms counted before any frame is declared
    std::optional<std::uint32_t> frame;
    std::string line;
  };
  const Case cases[] = {
      {"", 0, std::nullopt,
       "[otattr] run: frame-loop contract NOT EXERCISED \xE2\x80\x94 0 table stamps and 0 declared frames; there is "
       "no per-frame data to certify"},
      {"boot", 3, std::nullopt,
       "[otattr:warn] boot: frame-loop contract FAILED \xE2\x80\x94 3 table stamp(s) occurred but nothing called "
       "OtAttr::beginLogicFrame. The span / watch / per-fn tables were stamped frame 0 and never reset; their "
       "contents span the whole run, not one frame."},
      {"title", 2, 7,
       "[otattr] title: frame-loop contract SATISFIED \xE2\x80\x94 beginLogicFrame reached frame 7 after 2 pre-frame "
       "stamp(s)"},
      {"", 0, 0, "[otattr] run: frame-loop contract SATISFIED \xE2\x80\x94 beginLogicFrame reached frame 0 after 0 "
                 "pre-frame stamp(s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh machine for each case, so counts from one case cannot carry into the next.
    core_test::Machine m;
    ChannelLog log("otattr");
    // trackGte before any resetIfNewFrame counts as a pre-frame stamp.
    for (int i = 0; i < c.stampsBefore; ++i) m.core.otAttr().trackGte(m.core);
    if (c.frame) {
      m.core.otAttr().resetIfNewFrame(*c.frame);
      m.core.otAttr().trackGte(m.core);  // stamped with the frame: not counted
    }
    // Drops anything logged during set-up, so only the report line is compared.
    log.take();
    m.core.otAttr().reportFrameContract(c.label);
    EXPECT_EQ(log.take(), Lines{c.line});
  }
}

}  // namespace
