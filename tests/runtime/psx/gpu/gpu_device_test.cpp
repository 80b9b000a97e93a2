/*
 * Tests for GpuDevice, which gives each instance its own VRAM, registers, clock and frame record
 * over one GPU core that it binds before reaching its state. The tests drive devices through GP0
 * and GP1 words, loadImage, clocked status reads and state save and load. They then check pixels,
 * display and draw areas, pictures read back from VRAM and the contents of sealed FrameRecords.
 * Several tests interleave two devices or split word streams to show that results do not depend on
 * which device ran last or on how the words were grouped.
 */
#include "runtime/psx/gpu/gpu_device.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "runtime/psx/gpu/core_probe.h"
#include "runtime/psx/gpu/device_probe.h"
#include "runtime/psx/platform/blob.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/runtime/psx/gpu/gpu_machine.h"

namespace {

using psx::gpu::DisplayArea;
using psx::gpu::GpuDevice;
using psx::gpu::VramRect;

// Feeds the words one at a time with an empty origin, the same path a CPU store to GP0 takes word
// by word.
void send(GpuDevice& device, const std::vector<std::uint32_t>& words) {
  for (const std::uint32_t word : words) device.gp0(word, {});
}

std::uint16_t pixelOf(GpuDevice& device, std::int32_t x, std::int32_t y) {
  // VRAM is row-major with kVramWidth halfwords per row, so (x, y) sits at index y * kVramWidth +
  // x.
  return device.vram()[static_cast<std::size_t>(y) * psx::gpu::kVramWidth + static_cast<std::size_t>(x)];
}

// The scanline the core's timing is at for the device.
std::uint32_t scanline(GpuDevice& device) {
  // GPU_CurState reads whichever device was bound last, so binding here keeps another device's
  // earlier calls from being read instead.
  device.bind();
  return GPU_CurState()->scanline;
}

TEST(GpuDevice, TwoDevicesAlternatelyKeepTheirOwnVramAndRegisters) {
  GpuDevice a;
  GpuDevice b;
  // Fill colours are 0xBBGGRR, so 0x0000FF packs to red 0x001F and 0xFF0000 packs to blue 0x7C00
  // in the 15-bit pixels checked below.
  send(a, gpu_test::fill(0x0000FF, 0, 0, 16, 1));
  send(b, gpu_test::fill(0xFF0000, 0, 0, 16, 1));
  a.gp1(0x08000001, 0);
  // GP1 0x05 carries the display start with y in bits 10 and up and x in the low bits, here (64,
  // 100).
  b.gp1(0x05000000 | 100u << 10 | 64, 0);
  // A transfer left half done on one device survives the other's commands.
  send(a, {0xA0000000, 5u << 16 | 32, 1u << 16 | 3, 0x11112222});
  send(b, gpu_test::fill(0x00FF00, 32, 5, 16, 1));
  send(a, {0x00003333});

  EXPECT_EQ(pixelOf(a, 0, 0), 0x001F);
  EXPECT_EQ(pixelOf(b, 0, 0), 0x7C00);
  EXPECT_EQ(pixelOf(a, 32, 5), 0x2222);
  EXPECT_EQ(pixelOf(a, 33, 5), 0x1111);
  EXPECT_EQ(pixelOf(a, 34, 5), 0x3333);
  EXPECT_EQ(pixelOf(b, 32, 5), 0x03E0);
  EXPECT_EQ(a.displayArea().width, 320);
  EXPECT_EQ(b.displayArea().width, 256);
  // Only b received a display-start command, so a keeps the default origin.
  EXPECT_EQ(a.displayArea().y, 0);
  EXPECT_EQ(b.displayArea().y, 100);
  EXPECT_EQ(b.displayArea().x, 64);
}

TEST(GpuDevice, DestroyedWhileBoundLeavesTheOthersIntact) {
  GpuDevice kept;
  send(kept, gpu_test::fill(0x0000FF, 0, 0, 16, 1));
  auto gone = std::make_unique<GpuDevice>();
  send(*gone, gpu_test::fill(0xFF0000, 0, 0, 16, 1));
  // gone was the last device to take commands and so is still bound when it is destroyed.
  gone.reset();
  EXPECT_EQ(pixelOf(kept, 0, 0), 0x001F);
  GpuDevice fresh;
  EXPECT_EQ(pixelOf(fresh, 0, 0), 0);
  // A new device starts with zeroed VRAM and no clock, whatever state earlier devices left in the
  // core.
  EXPECT_FALSE(fresh.clockTicks());
}

TEST(GpuDevice, TheFirstClockedAccessOnlySetsTheClock) {
  for (const bool viaGp1 : {false, true}) {
    SCOPED_TRACE(viaGp1 ? "gp1" : "status");
    GpuDevice device;
    const auto clock = [&](std::uint64_t ticks) {
      if (viaGp1) {
        device.gp1(0x02000000, ticks);
      } else {
        device.status(ticks);
      }
    };
    clock(1'000'000);
    EXPECT_EQ(device.clockTicks(), 1'000'000u);
    // The first clocked access has no earlier tick to measure from, so the timing has not run and
    // the scanline is still 0.
    EXPECT_EQ(scanline(device), 0u);
    clock(1'100'000);
    EXPECT_EQ(device.clockTicks(), 1'100'000u);
    const std::uint32_t advanced = scanline(device);
    // 100,000 ticks after the first access, the timing must have moved well past the first few
    // dozen lines.
    EXPECT_GT(advanced, 40u);
    // An earlier tick moves the clock back without running the timing.
    clock(500);
    EXPECT_EQ(device.clockTicks(), 500u);
    EXPECT_EQ(scanline(device), advanced);
  }
}

TEST(GpuDevice, ReadAndGp0DoNotClockTheTiming) {
  GpuDevice device;
  device.read();
  device.gp0(0, {});
  // Neither read nor gp0 takes a tick count, so the clock stays unset.
  EXPECT_FALSE(device.clockTicks());
}

TEST(GpuDevice, LoadImageSendsATransferWithTheOddPixelAlone) {
  GpuDevice device;
  const std::uint16_t pixels[] = {0x1234, 0x2345, 0x3456};
  device.loadImage({10, 20, 3, 1}, pixels, 3);
  EXPECT_EQ(pixelOf(device, 10, 20), 0x1234);
  EXPECT_EQ(pixelOf(device, 12, 20), 0x3456);
  psx::present::FrameRecord record;
  device.sealRecord(record);
  ASSERT_EQ(record.entries().size(), 1u);
  const auto& upload = std::get<psx::present::VramUpload>(record.entries()[0]);
  // A three-pixel upload is recorded as one VramUpload whose pixels are stored in the record in
  // their original order.
  EXPECT_EQ(upload, (psx::present::VramUpload{10, 20, 3, 1, false, false, 0, 0}));
  EXPECT_EQ(std::vector<std::uint16_t>(record.pixels(upload).begin(), record.pixels(upload).end()),
            (std::vector<std::uint16_t>{0x1234, 0x2345, 0x3456}));
  // A zero-width or negative-height rectangle uploads nothing, so after the earlier seal nothing
  // is left unsealed.
  device.loadImage({0, 0, 0, 4}, pixels, 3);
  device.loadImage({0, 0, 4, -1}, pixels, 3);
  EXPECT_FALSE(device.hasUnsealedWork());
}

TEST(GpuDeviceDeathTest, LoadImageWithTooFewPixelsIsFatal) {
  GpuDevice device;
  const std::uint16_t pixels[5] = {};
  // 3x2 needs six pixels and only five are given; the message reports both the size and the count.
  EXPECT_DEATH(device.loadImage({0, 0, 3, 2}, pixels, 0), "FATAL: loadImage 3x2 given 5 pixels");
}

TEST(GpuDevice, DisplayAreaFollowsTheDisplayRegisters) {
  struct Case {
    std::vector<std::uint32_t> gp1;
    DisplayArea area;
  };
  const Case cases[] = {
      {{}, {0, 0, 256, 240, 240, 0, false, false, false}},
      {{0x03000000, 0x05000000 | 17u << 10 | 130}, {130, 17, 256, 240, 240, 0, false, false, true}},
      {{0x08000001}, {0, 0, 320, 240, 240, 0, false, false, false}},
      {{0x08000042}, {0, 0, 368, 240, 240, 0, false, false, false}},
      {{0x08000013}, {0, 0, 640, 240, 240, 0, true, false, false}},
      {{0x08000008, 0x07000000 | 300u << 10 | 30}, {0, 0, 256, 270, 288, 10, false, true, false}},
      {{0x08000027, 0x07000000 | 250u << 10 | 18}, {0, 0, 640, 464, 480, 4, false, false, false}},
      {{0x07000000 | 10u << 10 | 20}, {0, 0, 256, 0, 240, 4, false, false, false}},
  };
  for (const Case& c : cases) {
    // The trace names the last GP1 word, or 0 for the default case that sends none.
    SCOPED_TRACE(fmt::format("{:08X}", c.gp1.empty() ? 0 : c.gp1.back()));
    GpuDevice device;
    for (const std::uint32_t word : c.gp1) device.gp1(word, 0);
    EXPECT_EQ(device.displayArea(), c.area);
  }
}

TEST(GpuDevice, DrawAreaOriginIsTheDrawAreasTopLeft) {
  GpuDevice device;
  // GP0 0xE3 packs the draw area's top-left with x in the low 10 bits and y from bit 10, so this
  // word sets (44, 33).
  send(device, {0xE3000000 | 33u << 10 | 44});
  EXPECT_EQ(device.drawAreaOrigin(), (psx::gpu::DrawAreaOrigin{44, 33}));
}

TEST(GpuDevice, PictureReadsFifteenAndTwentyFourBitRows) {
  GpuDevice device;
  const std::uint16_t top[] = {0x7FFF, 0x001F, 0x03E0, 0x7C00};
  const std::uint16_t bottom[] = {0x0421, 0xBBAA, 0xDDCC, 0xFFEE};
  device.loadImage({1022, 511, 2, 1}, std::span(top, 2), 0);
  device.loadImage({0, 511, 2, 1}, std::span(top + 2, 2), 0);
  // The first two loads place pixels at both ends of row 511, and this one fills the start of row
  // 0, so a 4x2 read from (1022, 511) wraps in both x and y.
  device.loadImage({0, 0, 4, 1}, bottom, 0);

  const psx::gpu::Picture wrapped = device.picture({1022, 511, 4, 2}, false);
  EXPECT_EQ(wrapped.width, 4);
  EXPECT_EQ(wrapped.height, 2);
  // Channels scale from 0–31 to 0–255 with rounding, for example 0xBBAA's red 10 becomes 82 and
  // 0x0421's 1s become 8; unloaded pixels at (1022, 0) and (1023, 0) read as black.
  EXPECT_EQ(wrapped.rgb, (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255,  //
                                                    0, 0, 0, 0, 0, 0, 8, 8, 8, 82, 239, 115}));

  const psx::gpu::Picture deep = device.picture({1, 0, 2, 1}, true);
  // In 24-bit mode, x counts halfwords and the bytes come out little-endian, so two pixels from
  // x=1 are the six bytes of halfwords 1 to 3.
  EXPECT_EQ(deep.rgb, (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  EXPECT_TRUE(device.picture({0, 0, 0, 5}, false).rgb.empty());
}

// The draw state the walk hands the recorder carries the row parity the
// core leaves undrawn.
TEST(GpuDevice, SkipParityFollowsInterlaceAndDrawingToTheDisplayedField) {
  GpuDevice device;
  // The first slot is taken with interlaced mode 0x24 and E1 bit 10 clear, which gives parity 0;
  // setting bit 10 or leaving interlace gives -1.
  device.gp1(0x08000024, 0);
  device.enterSlot(psx::present::OtSlot{1, 1}, true);
  send(device, {0xE1000400});
  device.enterSlot(psx::present::OtSlot{1, 2}, true);
  device.gp1(0x08000000, 0);
  device.enterSlot(psx::present::OtSlot{1, 3}, true);
  psx::present::FrameRecord record;
  device.sealRecord(record);
  ASSERT_EQ(record.slotStarts().size(), 3u);
  EXPECT_EQ(record.slotStarts()[0].state.skipParity, 0);
  EXPECT_EQ(record.slotStarts()[1].state.skipParity, -1);
  EXPECT_EQ(record.slotStarts()[2].state.skipParity, -1);
}

TEST(GpuDevice, NoteDrawEntryStampsOnlyTheFirstFieldOfARecord) {
  GpuDevice device;
  EXPECT_FALSE(device.hasUnsealedWork());
  // Only the first field noted before a seal is kept, so 9 is ignored.
  device.noteDrawEntry(7);
  device.noteDrawEntry(9);
  psx::present::FrameRecord record;
  device.sealRecord(record);
  EXPECT_EQ(record.drawEntryField(), 7);
  EXPECT_EQ(record.sequence(), 1u);
  device.noteDrawEntry(11);
  // Each seal increases the sequence by one, and the next record takes the first field noted after
  // the previous seal.
  device.sealRecord(record);
  EXPECT_EQ(record.drawEntryField(), 11);
  EXPECT_EQ(record.sequence(), 2u);
}

TEST(GpuDevice, StateMovesBetweenDevicesWithItsClock) {
  GpuDevice source;
  send(source, gpu_test::fill(0x0000FF, 16, 3, 16, 1));
  source.gp1(0x08000001, 0);
  const std::vector<std::uint8_t> saved = source.saveState();

  GpuDevice target;
  target.status(400);
  std::string error;
  // The second argument replaces the loaded device's clock; target's earlier 400 ticks are
  // discarded.
  ASSERT_TRUE(target.loadState(saved, 12345, error)) << error;
  EXPECT_EQ(pixelOf(target, 16, 3), 0x001F);
  EXPECT_EQ(target.displayArea().width, 320);
  EXPECT_EQ(target.clockTicks(), 12345u);
  // What the record held no longer follows the core.
  EXPECT_TRUE(target.hasUnsealedWork());
  ASSERT_TRUE(target.loadState(saved, std::nullopt, error)) << error;
  // Passing nullopt leaves the device unclocked after the load.
  EXPECT_FALSE(target.clockTicks());
}

// What a device leaves after a stream: VRAM, GPUSTAT, the core's saved
// state, the sealed record and the core's census of what it took.
struct StreamOutcome {
  std::vector<std::uint16_t> vram;
  std::uint32_t status = 0;
  std::vector<std::uint8_t> state;
  std::vector<std::uint8_t> record;
  std::vector<std::uint64_t> census;
  bool operator==(const StreamOutcome&) const = default;
};

template <typename Send>
StreamOutcome outcomeOf(const Send& send) {
  GpuDevice device;
  // The census counters are global and shared by all devices, so only the difference across this
  // stream is kept.
  const std::vector<std::uint64_t> before(corvane_gpu_census, corvane_gpu_census + kGpuCensusSize);
  send(device);
  StreamOutcome outcome;
  // Counts only: entry 13 is the last other command byte.
  for (int i = 0; i < kGpuCensusSize; ++i) {
    if (i != 13) outcome.census.push_back(corvane_gpu_census[i] - before[static_cast<std::size_t>(i)]);
  }
  const std::span<const std::uint16_t> vram = device.vram();
  outcome.vram.assign(vram.begin(), vram.end());
  // A fresh device has not been clocked, since gp0 does not clock it, so this first clocked access
  // only sets the clock and runs no timing that could differ between runs.
  outcome.status = device.status(0);
  outcome.state = device.saveState();
  psx::present::FrameRecord record;
  device.sealRecord(record);
  psx::platform::BlobWriter writer;
  // The record is serialised so that whole records are compared byte for byte.
  record.save(writer);
  outcome.record = writer.take();
  return outcome;
}

// Words handed over in two runs, split anywhere, leave the device as words
// sent one by one do: whole commands, commands cut anywhere, both halves of
// a four-vertex polygon, a poly-line, transfers and single-word commands.
TEST(GpuDevice, RunsSplitAnywhereLeaveWhatSingleWordsLeave) {
  const std::vector<std::uint32_t> words = {
      0xE1000108, 0xE3000000, 0xE4000000 | (255 << 10) | 255, 0xE5000000,
      0x02123456, 0x00000000, 0x00400040,
      0x3C804020, 0x00030005, 0x00000000, 0x00208040, 0x0008003C, 0x0108023F,
      0x00402080, 0x0037000A, 0x00003C01, 0x00606060, 0x0032003A, 0x00003F3E,
      0x64808080, 0x00100020, 0x00000000, 0x00100010,
      0x58FF0000, 0x00050005, 0x0000FF00, 0x00200030, 0x000000FF, 0x00300008, 0x55555555,
      0x2000FF00, 0x00000000, 0x00000010, 0x00100000,
      0x00000000,
      0x80000000, 0x00000000, 0x00000040, 0x00100010,
      0xA0000000, 0x00400080, 0x00020002, 0x7FFF001F, 0x03E07C00,
      0x30FF0000, 0x00080004, 0x0000FF00, 0x0030000C, 0x000000FF, 0x00040038};
  std::vector<psx::gpu::Gp0Origin> origins;
  for (std::uint32_t i = 0; i < words.size(); ++i) {
    // Each word gets a distinct address and a writer cycling through 1 to 3, and every third word
    // also carries a place, so a run that pairs words with the wrong origins changes the record.
    psx::gpu::Gp0Origin origin{.wordAddress = 0x80010004 + 4 * i, .node = 0x80010000, .writer = 1 + i % 3};
    if (i % 3 == 1) origin.place = psx::cpu::NotedPlace{.x = 1.5f * static_cast<float>(i), .y = 2, .depth = 7, .tag = i};
    origins.push_back(origin);
  }
  const StreamOutcome single = outcomeOf([&](GpuDevice& device) {
    for (std::size_t i = 0; i < words.size(); ++i) device.gp0(words[i], origins[i]);
  });
  // Checks that the stream drew something, since identical all-zero VRAM would prove nothing.
  ASSERT_NE(std::count(single.vram.begin(), single.vram.end(), std::uint16_t{0}), single.vram.size());
  // The split runs up to and including words.size(), so both an empty first run and an empty
  // second run are tried.
  for (std::size_t split = 0; split <= words.size(); ++split) {
    SCOPED_TRACE(fmt::format("split before word {}", split));
    const StreamOutcome runs = outcomeOf([&](GpuDevice& device) {
      device.gp0Words(std::span(words).first(split), std::span(origins).first(split));
      device.gp0Words(std::span(words).subspan(split), std::span(origins).subspan(split));
    });
    EXPECT_EQ(runs.vram, single.vram);
    EXPECT_EQ(runs.status, single.status);
    EXPECT_EQ(runs.state, single.state);
    EXPECT_EQ(runs.record, single.record);
    EXPECT_EQ(runs.census, single.census);
  }
}

TEST(GpuDevice, ARefusedStateLoadChangesNothing) {
  GpuDevice source;
  std::vector<std::uint8_t> bad = source.saveState();
  // "InCmd" 3 is no operation the core knows.
  const std::string name = "InCmd";
  const auto at = std::search(bad.begin(), bad.end(), name.begin(), name.end());
  ASSERT_NE(at, bad.end());
  // The byte four past the end of the field name is overwritten with 3.
  at[static_cast<std::ptrdiff_t>(name.size()) + 4] = 3;
  const std::vector<std::uint8_t> good = source.saveState();
  // Dropping the last 100 bytes gives a second kind of load that must be refused.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 100);

  for (const std::vector<std::uint8_t>* bytes : {&std::as_const(bad), &truncated}) {
    GpuDevice target;
    send(target, gpu_test::fill(0x0000FF, 0, 0, 16, 1));
    target.gp1(0x08000001, 0);
    // The clock is set to 777 so that a refused load, which is passed 5, can be seen not to touch
    // it.
    target.status(777);
    const std::vector<std::uint8_t> before = target.saveState();
    const bool unsealed = target.hasUnsealedWork();
    std::string error;
    EXPECT_FALSE(target.loadState(*bytes, 5, error));
    EXPECT_NE(error.find("GPU state not loaded: "), std::string::npos) << error;
    // The saved state matching byte for byte shows that VRAM, registers and core state were all
    // left as they were.
    EXPECT_EQ(target.saveState(), before);
    EXPECT_EQ(target.clockTicks(), 777u);
    EXPECT_EQ(target.hasUnsealedWork(), unsealed);
  }
}

// The recorder compares its draw state with the core's again only once the
// core's generation moved, so every write that changes a draw register must
// move it: every command byte of both ports, with random parameters, from
// states that the writes before it left.
TEST(DrawStateGeneration, MovesWhenAnyDrawRegisterChanges) {
  constexpr std::uint32_t kGp0 = 0x1F801810;
  constexpr std::uint32_t kGp1 = 0x1F801814;
  GpuDevice device;
  device.bind();
  std::uint32_t seed = 0x9E3779B9u;
  // Xorshift32 with a fixed seed, so every run of the test sends the same words.
  const auto random = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  const auto probe = [] { return psx::gpu::probeCore(*GPU_CurState(), psx::gpu::CensusMark::now()); };
  int changes = 0;
  const auto write = [&](std::uint32_t port, std::uint32_t word) {
    corvane_gpu_grant_drawtime();
    const psx::gpu::DeviceProbe before = probe();
    const psx::gpu::Gp0DrawRegisters registers = before.registers();
    GPU_Write(port, word);
    const psx::gpu::DeviceProbe after = probe();
    // Writes that leave the draw registers unchanged are not required to move the generation and
    // are not counted.
    if (after.registers() == registers) return;
    ++changes;
    EXPECT_NE(after.drawGeneration, before.drawGeneration) << fmt::format("port 0x{:08X} word 0x{:08X}", port, word);
  };
  // The core is idle when no command is in progress and the blitter FIFO holds no words.
  const auto idle = [] { return GPU_CurState()->InCmd == 0 && GPU_CurState()->BlitterFIFO.in_count == 0; };
  static constexpr std::uint32_t kModes[] = {0x00, 0x24, 0x25, 0x2C, 0x08};
  for (const std::uint32_t port : {kGp0, kGp1}) {
    for (std::uint32_t command = 0; command < 256; ++command) {
      for (int trial = 0; trial < 8; ++trial) {
        // Each trial starts with GP1 0x01, which the comment below calls a reset, then picks a
        // random 0x09 bit, a display mode from kModes and one of the E1 to E6 registers at random,
        // and only then sends the command under test.
        write(kGp1, 0x01000000);
        write(kGp1, 0x09000000 | (random() & 1));
        write(kGp1, 0x08000000 | kModes[random() % 5]);
        write(kGp0, (0xE1 + random() % 6) << 24 | (random() & 0xFFFFFF));
        write(port, command << 24 | (random() & 0xFFFFFF));
        if (port == kGp1) continue;
        // Parameters, then poly-line ends until the core is idle; a long
        // transfer is cut by the next trial's reset.
        for (int word = 0; word < 12 && !idle(); ++word) write(kGp0, random());
        for (int word = 0; word < 8 && !idle(); ++word) write(kGp0, 0x55555555);
        // Stops at the first failure so that one broken command does not produce thousands of
        // repeated messages.
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  // Checks that the sweep really changed the draw registers many times, so a passing run is not an
  // empty one.
  EXPECT_GT(changes, 2000);
}

}  // namespace
