/*
 * Tests the debug verbs that act on rendering: switching the render path and setting the internal
 * resolution, reading VRAM pixels and writing VRAM pictures, raw dumps and screenshots, arming a
 * present sequence, listing and writing the owner journal, and latching a GPU fault. RenderVerbs
 * is a parameterized VerbTest instantiated by INSTANTIATE_VERB_ROUTES, and the refusal test
 * expects both routes to escape names alike. fillRow puts pixels into VRAM through GP0 as the
 * guest would. pictureSize decodes written files with SDL_image so their dimensions can be
 * checked.
 */
#include <SDL3_image/SDL_image.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorin/text.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gp0_origin.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/render/fault_latch.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/debug/endpoint_client.h"
#include "tests/support/temp_dir.h"

namespace {

using debug_test::Lines;
using debug_test::VerbTest;
using psx::present::RenderPath;

class RenderVerbs : public VerbTest {
 protected:
  // Copies halfwords into VRAM at (x, y) as one row, through GP0 as the
  // guest would.
  void fillRow(std::uint32_t x, std::uint32_t y, std::initializer_list<std::uint16_t> words) {
    psx::gpu::GpuDevice& gpu = core.gpu();
    const auto count = static_cast<std::uint32_t>(words.size());
    // Three words open the copy: the command, the destination as (y << 16) | x, and the size as
    // height 1 with width count.
    for (const std::uint32_t word : {0xA0000000u, (y << 16) | x, (1u << 16) | count}) gpu.gp0(word, {});
    std::vector<std::uint16_t> halves(words);
    // Pixels go two to a word, the first in the low half. An odd count is padded with a 0 pixel,
    // so {0x7FFF} sends the one word 0x00007FFF.
    halves.resize((halves.size() + 1) / 2 * 2, 0);
    for (std::size_t i = 0; i < halves.size(); i += 2) gpu.gp0(halves[i] | (std::uint32_t{halves[i + 1]} << 16), {});
  }
};

// The size of a picture file as SDL_image decodes it; 0x0 when it cannot.
std::pair<int, int> pictureSize(const std::string& path) {
  // The surface is freed once its size has been read.
  SDL_Surface* surface = IMG_Load(path.c_str());
  if (surface == nullptr) return {0, 0};
  const std::pair<int, int> size{surface->w, surface->h};
  SDL_DestroySurface(surface);
  return size;
}

TEST_P(RenderVerbs, RenderPathSwitchesOnlyToAKnownPath) {
  // Path names are matched regardless of case. An unknown name is refused and the current path,
  // still device, is reported.
  expectAnswers({
      {"renderpath DEVICE", {"render path = device"}},
      {"renderpath raster", {"renderpath: 'raster' is not a path; valid: record | device", "render path = device"}},
      {"renderpath", {"render path = device"}},
      {"renderpath record", {"render path = record"}},
  });
  EXPECT_EQ(core.renderPath, RenderPath::kRecord);
}

TEST_P(RenderVerbs, InternalResolutionStaysWithinTheSettingsRange) {
  Mods& mods = machine.game.mods();
  // The scale must be 0..4: 4294967295, the largest 32-bit value, is refused for its range, while
  // -1 and no value at all give the usage line.
  expectAnswers({
      {"setires 3", {"mods.ires = 3"}},
      {"setires 9", {"setires refused: 9 is above 4, the largest scale"}},
      {"setires 4294967295", {"setires refused: 4294967295 is above 4, the largest scale"}},
      {"setires", {"setires <0..4> (0 = auto)"}},
      {"setires -1", {"setires <0..4> (0 = auto)"}},
  });
  EXPECT_EQ(mods.ires, 3);
  EXPECT_EQ(run("setires 0"), (Lines{"mods.ires = 0"}));
  EXPECT_EQ(mods.ires, 0);
}

TEST_P(RenderVerbs, VramPixelsWrapWithinTheRow) {
  fillRow(1022, 7, {0x1111, 0x2222});
  fillRow(0, 7, {0x3333, 0x4444});
  // Coordinates wrap within the 1024x512 VRAM. From x 1022, four pixels run 1022, 1023, 0, 1 of
  // row 7, and y 519 becomes 519 - 512 = 7. With no arguments, vkpix reads one pixel at (0,0).
  expectAnswers({
      {"vkpix 1022 7 4", {"vkpix (1022,7 x4): 1111 2222 3333 4444"}},
      {"vkpix 1023 519 2", {"vkpix (1023,7 x2): 2222 3333"}},
      {"vkpix", {"vkpix (0,0 x1): 0000"}},
  });
  // 100 pixels are capped at 64, each a space and four hex digits: 16 + 5 * 64 characters.
  const Lines capped = run("vkpix 0 7 100");
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_TRUE(capped[0].starts_with("vkpix (0,7 x64): 3333 4444 0000")) << capped[0];
  EXPECT_EQ(capped[0].size(), std::string("vkpix (0,7 x64):").size() + 5 * 64);
}

TEST_P(RenderVerbs, VramPicturesAndRawDumpsAreWholeFilesUnderScratch) {
  fillRow(0, 0, {0x7FFF});
  // vram with only a name takes all of VRAM; a 64x32 rectangle at 1000,500 is accepted even though
  // it runs past both edges.
  expectAnswers({
      {"vram", {"usage: vram <name> [x y w h] (VRAM is 1024x512)"}},
      {"vram all.png", {"vram (0,0 1024x512) -> scratch/screenshots/all.png"}},
      {"vram part.png 1000 500 64 32", {"vram (1000,500 64x32) -> scratch/screenshots/part.png"}},
      {"vramraw", {"usage: vramraw <name>"}},
      {"vramraw vram.bin", {"vramraw -> scratch/bin/vram.bin"}},
  });
  EXPECT_EQ(pictureSize("scratch/screenshots/all.png"), (std::pair{1024, 512}));
  EXPECT_EQ(pictureSize("scratch/screenshots/part.png"), (std::pair{64, 32}));
  const std::string raw = test_support::readText("scratch/bin/vram.bin");
  ASSERT_EQ(raw.size(), 1024u * 512u * 2u);
  // The raw dump is 1024 * 512 little-endian halfwords: the first pixel 0x7FFF is FF 7F, and the
  // next, never written, is 00 00.
  EXPECT_EQ(raw.substr(0, 4), std::string("\xFF\x7F\x00\x00", 4));
}

TEST_P(RenderVerbs, OversizedOrEmptyVramRectanglesAreRefused) {
  // Sizes that are too wide, too tall, zero or the 32-bit maximum are each refused, and no file is
  // made.
  for (const char* size : {"2048 512", "1024 513", "0 16", "16 0", "4294967295 4294967295"}) {
    SCOPED_TRACE(size);
    const Lines answer = run(fmt::format("vram big.png 0 0 {}", size));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer[0].starts_with("vram refused: ")) << answer[0];
    EXPECT_TRUE(answer[0].ends_with("is not within VRAM's 1024x512")) << answer[0];
  }
  EXPECT_FALSE(std::filesystem::exists("scratch/screenshots/big.png"));
}

TEST_P(RenderVerbs, ShotsWriteTheDisplayedPictureByName) {
  // Latching a 320x240 display area sets the size of both the vkshot and the shot pictures.
  machine.game.renderState().latchDisplay({0, 0, 320, 240});
  expectAnswers({
      {"vkshot", {"vkshot -> scratch/screenshots/dbg_vk.png"}},
      {"vkshot dev.png", {"vkshot -> scratch/screenshots/dev.png"}},
  });
  EXPECT_EQ(pictureSize("scratch/screenshots/dbg_vk.png"), (std::pair{320, 240}));
  const Lines shot = run("shot");
  ASSERT_EQ(shot.size(), 1u);
  // A fresh machine's render path is record; the rest of the line varies, so only its start is
  // checked.
  EXPECT_TRUE(shot[0].starts_with("shot -> scratch/screenshots/dbg.png [render path = record] guest_scan=")) << shot[0];
  EXPECT_EQ(pictureSize("scratch/screenshots/dbg.png"), (std::pair{320, 240}));
  EXPECT_EQ(run("pshot"), (Lines{"pshot: nothing was written to scratch/screenshots/dbg_present.png"}))
      << "a machine without a presented image has nothing to capture, and says so";
}

TEST_P(RenderVerbs, PresentSequenceIsBoundedAndNamed) {
  // A count of 0 or none gives the usage line, and more than 1000 frames is refused. The default
  // directory is preseq, and a named directory is created when the sequence is armed.
  expectAnswers({
      {"preseq 0", {"preseq <N> [dir]"}},
      {"preseq", {"preseq <N> [dir]"}},
      {"preseq 5", {"preseq armed: next 5 presents -> scratch/screenshots/preseq/p%04d.ppm"}},
      {"preseq 2 seq", {"preseq armed: next 2 presents -> scratch/screenshots/seq/p%04d.ppm"}},
      {"preseq 1001", {"preseq refused: 1001 frames is more than 1000"}},
  });
  EXPECT_TRUE(std::filesystem::is_directory("scratch/screenshots/seq"));
}

TEST_P(RenderVerbs, OwnersListsTheAskedRowsAndWritesTheJournal) {
  psx::present::OwnerJournal& journal = machine.game.ownerJournal();
  for (std::uint32_t i = 0; i < 25; ++i) {
    // 25 rows with alternating flags, more than owners lists by default.
    journal.record(core, {.writer = i + 1, .entry = 0x80010000 + 4 * i, .primitives = 1}, i % 2 == 0);
  }
  // One heading line plus the rows asked for. Without a count 20 rows are listed, and nothing is
  // written until owners write.
  EXPECT_EQ(run("owners 5").size(), 1u + 5u);
  EXPECT_EQ(run("owners").size(), 1u + 20u);
  EXPECT_FALSE(std::filesystem::exists("scratch/owners"));
  const Lines written = run("owners write");
  ASSERT_EQ(written.size(), 1u + 20u);
  EXPECT_EQ(written[0], "25 row(s), most intervals lost first");
  EXPECT_EQ(test_support::entryNames("scratch/owners").size(), 1u) << "the journal is written on request";
}

TEST_P(RenderVerbs, GpuFaultLatchesTheDeviceOff) {
  // After gpufault the device reports the fault as latched, with cause kGpuFault and a detail
  // naming the control channel.
  EXPECT_EQ(run("gpufault"), (Lines{"the presentation device is latched off; the session ends at its next step"}));
  psx::render::RenderDevice& device = machine.game.renderDevice;
  EXPECT_TRUE(device.faultLatched());
  EXPECT_EQ(device.faultCause(), psx::render::FaultCause::kGpuFault);
  EXPECT_NE(device.faultDetail().find("latched through the control channel"), std::string::npos);
}

// Every verb that writes a file takes a bare name; the refusals name the
// reason and nothing is written anywhere.
TEST_P(RenderVerbs, FileNamesThatAreNotBareNamesAreRefused) {
  std::filesystem::create_directories("scratch/screenshots");
  std::filesystem::create_directories("elsewhere");
  // scratch/screenshots/out leads to a directory outside scratch; link.png leads to an existing
  // file there, and dangling.png to a file not yet made.
  std::filesystem::create_directory_symlink("../../elsewhere", "scratch/screenshots/out");
  test_support::writeText("elsewhere/kept.png", "kept");
  std::filesystem::create_symlink("../../elsewhere/kept.png", "scratch/screenshots/link.png");
  std::filesystem::create_symlink("../../elsewhere/new.png", "scratch/screenshots/dangling.png");
  const std::string absolute = dir.file("abs.png");
  struct Case {
    std::string line;
    std::string name;
  };
  // Each case is refused for its form: a parent or current directory, an absolute path, or a
  // separator of either kind.
  const Case cases[] = {
      {"vram ../v.png", "../v.png"},     {"vram ..", ".."},
      {"vram .", "."},                   {"vkshot " + absolute, absolute},
      {"shot out/v.png", "out/v.png"},   {"vramraw a\\b", "a\\b"},
      {"preseq 3 ../seq", "../seq"},     {"dumpram /tmp/ram.bin", "/tmp/ram.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Lines answer = run(c.line);
    ASSERT_EQ(answer.size(), 1u);
    // Both routes escape what they answer, as the log does.
    const std::string shown = quorin::text::printable(c.name);
    EXPECT_NE(answer[0].find(" refused: '" + shown + "' is not a file name"), std::string::npos) << answer[0];
  }
  // Bare names that are links, dangling or not, are refused, since following one could write
  // outside scratch/.
  for (const char* name : {"link.png", "dangling.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(fmt::format("vram {}", name)),
              (Lines{fmt::format("vram refused: scratch/screenshots/{} is a link, which may lead out of scratch/",
                                 name)}));
  }
  // elsewhere still holds only kept.png, unchanged, and nothing was created at the absolute path.
  EXPECT_EQ(test_support::entryNames("elsewhere"), std::vector<std::string>{"kept.png"});
  EXPECT_EQ(test_support::readText("elsewhere/kept.png"), "kept");
  EXPECT_FALSE(std::filesystem::exists(absolute));
}

INSTANTIATE_VERB_ROUTES(RenderVerbs);

}  // namespace
