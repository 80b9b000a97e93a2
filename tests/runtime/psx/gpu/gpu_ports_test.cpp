/*
 * Tests how guest stores to the DMA and GPU port addresses reach the GPU device: block DMA on
 * channel 2 in both directions, a GP1 store applied at the emulated time, and the linked-list walk
 * that records its head and logs a scene dump when a runtime override picks the frame. Each test
 * gets a fresh Machine and drives it through the core's native 32-bit loads and stores.
 */
#include "runtime/psx/gpu/gpu_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/owner_ledger.h"
#include "tests/runtime/psx/gpu/gpu_machine.h"
#include "tests/support/log_capture.h"

namespace {

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
// DMA control register; bit 11 is channel 2's enable.
constexpr std::uint32_t kDpcr = 0x1F8010F0;
constexpr std::uint32_t kGpuChannelEnable = 0x800;
// Channel 2's base address, block control and channel control registers.
constexpr std::uint32_t kMadr2 = 0x1F8010A0;
constexpr std::uint32_t kBcr2 = 0x1F8010A4;
constexpr std::uint32_t kChcr2 = 0x1F8010A8;

class GpuPorts : public testing::Test {
 protected:
  // Channel 2 as the guest starts it: enabled in DPCR, sync mode 1, a
  // block of `words`.
  void blockDma(std::uint32_t address, std::uint32_t words, bool toGpu) {
    // The read-modify-write keeps any other channel's enable bits.
    core.mem_w32(kDpcr, core.mem_r32(kDpcr) | kGpuChannelEnable, kNative);
    core.mem_w32(kMadr2, address, kNative);
    // Block count 1 goes in the high half and `words` in the low half, so 5 words give 0x00010005.
    core.mem_w32(kBcr2, 1u << 16 | words, kNative);
    // Bit 24 starts the transfer, 0x200 sets sync mode 1, and bit 0 is set only when sending RAM
    // to the GPU.
    core.mem_w32(kChcr2, 0x01000200u | (toGpu ? 1 : 0), kNative);
  }

  gpu_test::Machine machine;
  Core& core = machine.core;
};

TEST_F(GpuPorts, BlockDmaToTheGpuSendsRamWordsAsTheBlockDmaWriter) {
  // Three fill words followed by the two dot words make the five-word block.
  std::vector<std::uint32_t> words = gpu_test::fill(0x0000FF, 32, 4, 16, 2);
  const std::vector<std::uint32_t> dot = gpu_test::dot(5, 0x00080040);
  words.insert(words.end(), dot.begin(), dot.end());
  machine.poke(0x00020000, words);
  // Moves timing ahead so the sealed record reports draw field 3.
  machine.game.timing().advanceDisplayFields({3, 1}, machine.game.timing().displayFieldRate().milliHertz());
  // 0xA0020000 is the uncached view of the physical RAM written at 0x00020000.
  blockDma(0xA0020000, 5, true);
  // Fill colour 0x0000FF becomes 15-bit 0x001F across x 32..47 and y 4..5, so both corners are
  // checked.
  EXPECT_EQ(machine.pixel(32, 4), 0x001F);
  EXPECT_EQ(machine.pixel(47, 5), 0x001F);
  const psx::present::FrameRecord record = machine.seal();
  EXPECT_EQ(record.drawEntryField(), 3);
  ASSERT_EQ(record.entries().size(), 2u);
  EXPECT_EQ(std::get<psx::present::VramFill>(record.entries()[0]), (psx::present::VramFill{32, 4, 16, 2, 0x001F}));
  // The dot starts at the fourth word of the block, offset 12, and is reported in the cached
  // segment.
  EXPECT_EQ(std::get<psx::present::DrawPrimitive>(record.entries()[1]).wordAddress, 0x8002000Cu);
  const psx::present::GuestWriter* writer =
      machine.core.ownerLedger().writer(std::get<psx::present::DrawPrimitive>(record.entries()[1]).writer);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->kind, psx::present::WriterKind::kBlockDma);
  EXPECT_EQ(std::get<psx::present::DrawPrimitive>(record.entries()[1]).packet, 0u);
}

TEST_F(GpuPorts, BlockDmaFromTheGpuStoresWhatGpureadGives) {
  const std::uint16_t pixels[] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
  // Puts a 3 x 2 image at (100, 200) straight into VRAM.
  machine.gpu.loadImage({100, 200, 3, 2}, pixels, 0);
  // The fourth word shows where the transfer stops.
  machine.poke(0x80030000, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
  // GP0 0xC0 starts a VRAM-to-CPU copy; the next two words give its y:x position and h:w size,
  // which makes GPUREAD offer the six pixels.
  machine.gpu.gp0(0xC0000000, {});
  machine.gpu.gp0(200u << 16 | 100, {});
  machine.gpu.gp0(2u << 16 | 3, {});
  // Three words carry six 16-bit pixels, two per word.
  blockDma(0x80030000, 3, false);
  // The earlier pixel of each pair lands in the low half, so 0x1111 and 0x2222 give 0x22221111.
  EXPECT_EQ(core.mem_r32(0x80030000), 0x22221111u);
  EXPECT_EQ(core.mem_r32(0x80030004), 0x44443333u);
  EXPECT_EQ(core.mem_r32(0x80030008), 0x66665555u);
  EXPECT_EQ(core.mem_r32(0x8003000C), 0xAAAAAAAAu);
  // The transfer is over: GPUSTAT no longer offers words to read.
  EXPECT_EQ(core.mem_r32(0x1F801814) >> 27 & 1, 0u);
}

TEST_F(GpuPorts, Gp1StoreReachesTheDeviceAtTheEmulatedTime) {
  // Guest time moves ahead 4321 ticks before the store, so the device's clock must show that
  // count.
  machine.game.timing().advanceGuestInstructionTicks(4321);
  // GP1 command 0x08 (display mode) with value 1, which the test expects to give a 320-wide
  // display.
  core.mem_w32(0x1F801814, 0x08000001, kNative);
  EXPECT_EQ(machine.gpu.clockTicks(), 4321u);
  EXPECT_EQ(machine.gpu.displayArea().width, 320);
}

TEST_F(GpuPorts, LinkedListRecordsItsHeadAndDumpsTheSceneOfTheChosenFrame) {
  // A single node holding one E1 word, with link 0xFFFFFF ending the list.
  machine.node(0x80040000, 0xFFFFFF, {0xE1000000});
  test_support::LogCapture log;
  // With no scene-dump override set, the walk must log nothing.
  psx::gpu::dma2LinkedList(core, 0x80040000);
  // The head is kept as the RAM offset 0x40000, not as the segment address passed in.
  EXPECT_EQ(core.lastDrawListHead, 0x40000u);
  EXPECT_TRUE(log.lines.empty());
  // Picks frame 0 for the dump. It is cleared right after the walk so no later test inherits it.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_SCENEDUMP", "0"));
  // The same node reached through the uncached segment; the dump counts its E1 word as env=1.
  psx::gpu::dma2LinkedList(core, 0xA0040000);
  psx::config::clear_runtime("CORVANE_SCENEDUMP");
  EXPECT_EQ(log.bodies(), (std::vector<std::string>{
                             "[cfg] runtime: CORVANE_SCENEDUMP = 0 (this run only)",
                             "[scene] [scene] f0 OT@0x80040000 \xE2\x80\x94 classified display list:",
                             "[scene] [scene] f0 totals: poly=0 rect=0 line=0 fill=0 vramcopy=0 upload=0 env=1 "
                             "host-packets=0",
                             "[cfg] runtime: CORVANE_SCENEDUMP cleared -> -1 [default]",
                         }));
}

}  // namespace
