/*
 * Tests the scene dump, which walks the guest's last draw list and classifies each GPU command,
 * along with the display-geometry dump, the scene verbs and the otwhere lookup that places a
 * packet within an ordering table. layList writes linked nodes into guest RAM and records the list
 * head on the core. The host packet table adds packets drawn before a given guest address, and
 * sceneLines splits a dump into lines. Expected text is compared whole, so listings and totals are
 * pinned together.
 */
#include "runtime/psx/debug/scene.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "tests/runtime/psx/debug/debug_machine.h"

namespace {

using core_test::ChannelLog;
using debug_test::Lines;
using psx::debug::captureText;

constexpr std::uint32_t kHead = 0x80100000;

// Lays guest draw-list nodes out in RAM, one after another from kHead,
// each linking to the next and the last ending the list.
void layList(Core& core, std::initializer_list<std::vector<std::uint32_t>> nodes) {
  // Nodes live at physical RAM offsets: masking 0x80100000 with 0x1FFFFF gives 0x100000.
  std::uint32_t at = kHead & 0x1FFFFF;
  std::size_t index = 0;
  for (const std::vector<std::uint32_t>& words : nodes) {
    // A node takes its header word plus its payload, so a node of 11 words puts the next one 48
    // bytes later, at 0x100030.
    const std::uint32_t next = at + 4 * static_cast<std::uint32_t>(words.size() + 1);
    // The last node links to 0xFFFFFF, which ends the walk.
    const std::uint32_t link = ++index == nodes.size() ? 0xFFFFFF : next;
    // The header carries the payload word count in its top byte and the 24-bit link below it.
    const std::uint32_t header = (static_cast<std::uint32_t>(words.size()) << 24) | link;
    std::memcpy(&core.ram[at], &header, 4);
    if (!words.empty()) std::memcpy(&core.ram[at + 4], words.data(), 4 * words.size());
    at = next;
  }
  // The recorded head is the word-aligned physical offset of the first node, 0x100000 here.
  core.lastDrawListHead = kHead & 0x1FFFFC;
}

Lines sceneLines(Core& core) {
  const std::optional<std::string> text = captureText([&](std::FILE* out) { psx::debug::dumpScene(core, out); });
  EXPECT_TRUE(text.has_value());
  Lines lines;
  std::size_t from = 0;
  // A last line without a newline is still kept, and a trailing newline adds no empty line.
  while (text && from < text->size()) {
    const std::size_t end = text->find('\n', from);
    lines.push_back(text->substr(from, end - from));
    from = end == std::string::npos ? text->size() : end + 1;
  }
  return lines;
}

TEST(Scene, ClassifiesEveryCommandOfAWalkedList) {
  debug_test::Machine m;
  m.game.frameNumber = 7;
  layList(m.core, {
                      // A fill, then a copy, an upload header and an environment word.
                      {0x02302010, 0x00200010, 0x00400030, 0x80000000, 0x00010002, 0x00030004, 0x00050006,
                       0xA0000000, 0, 0, 0xE1000000},
                      {},
                      // Semi-transparent flat triangle: listed; textured semi quad: counted only.
                      {0x22010203, 1, 2, 3, 0x2E000000, 1, 2, 3, 4, 5, 6, 7, 8},
                      // Shaded semi triangle lists its first colour; a sized rect takes 2 words.
                      {0x320A0B0C, 1, 0x0D, 2, 0x0E, 3, 0x68000000, 9},
                      // A line ends the node: the fill after it is neither counted nor listed.
                      {0x40000000, 1, 2, 0x02FFFFFF, 0, 0},
                      // A fill cut short by the end of its node reads zeros.
                      {0x02010101},
                  });
  const std::uint32_t before[] = {0x64000000, 0, 0, 0x00100010};  // a textured free-size rect
  // kHead + 4*12 is the second, empty node, since the first holds a header and 11 words. The
  // textured free-size rect drawn before it is counted as a rect and as a host packet but is not
  // listed.
  m.core.hostPackets().insertBefore(m.core, kHead, kHead + 4 * 12, before);
  // Fields are read from the low bytes up. 0x02302010 gives rgb (16,32,48), 0x00200010 gives x 16
  // and y 32, and 0x00400030 gives a 48x64 size. The totals count the two triangles and the
  // textured quad as three polys, the 0x68 rect and the host rect as two rects, and two fills,
  // leaving out the fill after the line.
  const Lines expected = {
      "[scene] f7 OT@0x80100000 \xE2\x80\x94 classified display list:",
      "  FILL rgb=(16,32,48) at(16,32) 48x64",
      "  COPY src(2,1)->dst(4,3) 6x5 [reflection/fade]",
      "  POLY semi flat rgb=(3,2,1) [fade/overlay?]",
      "  POLY semi flat rgb=(12,11,10) [fade/overlay?]",
      "  FILL rgb=(1,1,1) at(0,0) 0x0",
      "[scene] f7 totals: poly=3 rect=2 line=1 fill=2 vramcopy=1 upload=1 env=1 host-packets=1",
  };
  EXPECT_EQ(sceneLines(m.core), expected);
}

TEST(Scene, EmptyListPrintsHeaderAndZeroTotals) {
  debug_test::Machine m;
  // One empty node gives a header linking to 0xFFFFFF with nothing to walk, and the frame number
  // stays at the machine's 0.
  layList(m.core, {{}});
  EXPECT_EQ(sceneLines(m.core),
            (Lines{"[scene] f0 OT@0x80100000 \xE2\x80\x94 classified display list:",
                   "[scene] f0 totals: poly=0 rect=0 line=0 fill=0 vramcopy=0 upload=0 env=0 host-packets=0"}));
}

TEST(Scene, LogsOneLinePerTextLine) {
  debug_test::Machine m;
  layList(m.core, {{0x02000000, 0, 0}});
  ChannelLog log("");
  // logScene sends each text line through the log with a [scene] prefix, so lines that already
  // start with [scene] show it twice.
  psx::debug::logScene(m.core, kHead);
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 3u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_EQ(lines[1], "[scene]   FILL rgb=(0,0,0) at(0,0) 0x0");
  EXPECT_TRUE(lines[2].starts_with("[scene] [scene] f0 totals: poly=0")) << lines[2];
}

TEST(Scene, CaptureTextKeepsEveryByteAndAnEmptyWriteIsEmpty) {
  std::string big(100000, 'x');
  EXPECT_EQ(captureText([&](std::FILE* out) { std::fwrite(big.data(), 1, big.size(), out); }), big);
  // An empty write yields an empty string, not an absent one.
  EXPECT_EQ(captureText([](std::FILE*) {}), std::string{});
}

TEST(Scene, DisplayGeometryNamesModeAndOrigin) {
  debug_test::Machine m;
  m.game.frameNumber = 3;
  psx::gpu::GpuDevice& gpu = m.core.gpu();
  gpu.bind();
  gpu.gp1(0x05000000 | (100 << 10) | 64, 0);  // display start (64,100)
  gpu.gp1(0x08000000 | 0x08 | 0x10, 0);       // PAL, 24-bit colour
  gpu.gp0(0xE3000000 | (20 << 10) | 12, {});  // drawing area from (12,20)
  // Width and height are read back from the device rather than fixed here, so the test pins only
  // the start, the mode names and the draw origin.
  const psx::gpu::DisplayArea area = gpu.displayArea();
  const std::optional<std::string> text = captureText([&](std::FILE* out) { psx::debug::dumpDisplay(m.core, out); });
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fmt::format("[disp] f3 display VRAM rect = (64,100) {}x{} PAL  24-BIT\n  draw area origin = (12,20)\n",
                               area.width, area.height));
}

TEST(Scene, VerbsAnswerTheListingsLineByLine) {
  debug_test::Machine m;
  layList(m.core, {{0x02000000, 0, 0}});
  EXPECT_EQ(m.run("scene"),
            (Lines{"[scene] f0 OT@0x80100000 \xE2\x80\x94 classified display list:", "  FILL rgb=(0,0,0) at(0,0) 0x0",
                   "[scene] f0 totals: poly=0 rect=0 line=0 fill=1 vramcopy=0 upload=0 env=0 host-packets=0"}));
  // disp answers the two lines of dumpDisplay: the VRAM rectangle and the draw origin.
  const Lines display = m.run("disp");
  ASSERT_EQ(display.size(), 2u);
  EXPECT_TRUE(display[0].starts_with("[disp] f0 display VRAM rect = ")) << display[0];
  // With no spans recorded this frame, otattr answers that nothing covers the address.
  EXPECT_EQ(m.run("otattr 80100004"), Lines{"0x80100004: no span covers it (0 spans this frame)"});
}

// A four-entry table at kHead whose entry 1 leads through two packets laid
// elsewhere, a host packet drawn before the second, back to entry 2.
TEST(Scene, OtWhereNamesEachPacketsBucketAndPlace) {
  debug_test::Machine m;
  // Until lastDrawListHead is set, otwhere refuses to place any packet.
  EXPECT_EQ(m.run("otwhere 80100100 80100000 4"), Lines{"otwhere: no ordering table walked yet"});
  const auto put = [&](std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    std::memcpy(&m.core.ram[address & 0x1FFFFF], std::data(words), 4 * words.size());
  };
  // Entry 0 links to entry 1, and entry 1 links to the packet at 0x80100100. That packet links to
  // the one at 0x80100110, which links back to entry 2. Entry 2 leads to entry 3, which ends the
  // list. Each packet's header has a count of 1 in its top byte, followed by one 0x02000000 word.
  put(kHead, {0x00100004});
  put(kHead + 4, {0x00100100});
  put(kHead + 8, {0x0010000C});
  put(kHead + 12, {0x00FFFFFF});
  put(0x80100100, {0x01100110, 0x02000000});
  put(0x80100110, {0x01100008, 0x02000000});
  const std::uint32_t before[] = {0x02000000, 0, 0};
  // The host packet takes a place in bucket 1 before 0x80100110 but no chain index. So 0x80100110
  // is at posInBucket 3 (after entry 1, 0x80100100 and the host packet) but at chainIdx 3 (after
  // entries 0 and 1 and 0x80100100).
  m.core.hostPackets().insertBefore(m.core, kHead, 0x80100110, before);
  m.core.lastDrawListHead = kHead & 0x1FFFFC;
  // A physical address such as 00100110 is answered in its 0x80000000 form. With a two-entry
  // table, every node past entry 1 falls in bucket 1, so entry 3 lands at posInBucket 5. The entry
  // count defaults to 2048, but the ordering-table base is required.
  const struct {
    std::string_view line;
    std::string_view answer;
  } cases[] = {
      {"otwhere 80100004 80100000 4",
       "otwhere 0x80100004: bucket=1 posInBucket=0 chainIdx=1 hdr=0x00100100 hostPacketsBefore=0 movedX=0"},
      {"otwhere 80100100 80100000 4",
       "otwhere 0x80100100: bucket=1 posInBucket=1 chainIdx=2 hdr=0x01100110 hostPacketsBefore=0 movedX=0"},
      {"otwhere 00100110 80100000 4",
       "otwhere 0x80100110: bucket=1 posInBucket=3 chainIdx=3 hdr=0x01100008 hostPacketsBefore=1 movedX=0"},
      {"otwhere 8010000C 80100000 4",
       "otwhere 0x8010000C: bucket=3 posInBucket=0 chainIdx=5 hdr=0x00FFFFFF hostPacketsBefore=0 movedX=0"},
      // With a two-entry table, entry 3 is just another node of bucket 1.
      {"otwhere 8010000C 80100000 2",
       "otwhere 0x8010000C: bucket=1 posInBucket=5 chainIdx=5 hdr=0x00FFFFFF hostPacketsBefore=0 movedX=0"},
      {"otwhere 80100200 80100000", "otwhere 0x80100200: not in the last-walked ordering table"},
      {"otwhere 80100200", "usage: otwhere <packet-hex> <ot-base-hex> [entries=2048]"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.run(c.line), Lines{std::string(c.answer)}) << c.line;
}

}  // namespace
