#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using Lines = std::vector<std::string>;

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
constexpr const char* kDeviceChannels = "sio,irq,cdc,cdcr,cdcw,record-tap,mdec,mdecdma,spu,dma,dmairq,io";
// GPUSTAT of a powered GPU: texture page 0, display off, ready for commands
// and blocks.
constexpr std::uint32_t kPoweredGpuStatus = 0x14802000;

std::string unmappedRead(std::uint32_t address, unsigned bits) {
  return fmt::format("[io] read{} @ 0x{:08X} -> 0 (ra=00000000 pc=00000000)", bits, address);
}

std::string unmappedWrite(std::uint32_t address, unsigned bits, std::uint32_t value) {
  return fmt::format("[io] write{} @ 0x{:08X} = 0x{:08X}", bits, address, value);
}

// One access of the bus: the value read or written, and the device lines it logs.
struct Access {
  std::uint32_t address;
  std::uint32_t width;
  std::uint32_t value;
  Lines lines;
};

TEST(IoBus, ReadsReachTheRegisterAtTheirAddressAndWidth) {
  const Access cases[] = {
      {0x1F801040, 1, 0xFF, {}},
      {0x1F801041, 1, 0xFF, {}},
      {0xBF801040, 4, 0xFF, {}},
      {0x1F801044, 4, 0x1, {}},
      {0x1F801042, 2, 0, {}},
      {0x1F801046, 2, 0, {}},
      {0x1F80104C, 2, 0, {}},
      {0x1F801070, 4, 0, {"[irq] r I_STAT = 0x000 (stat=0x000 mask=0x000) ra=00000000"}},
      {0x1F801071, 1, 0, {unmappedRead(0x1F801071, 8)}},
      {0x1F801074, 2, 0, {"[irq] r I_MASK = 0x000 (stat=0x000 mask=0x000) ra=00000000"}},
      {0x1F801076, 2, 0, {unmappedRead(0x1F801076, 16)}},
      {0x1F801100, 4, 0, {}},
      // Timer 1 counts horizontal syncs from power-on; no interrupt is requested.
      {0x1F801114, 4, 0x500, {}},
      {0x1F801115, 1, 0x5, {}},
      {0x1F80112C, 4, 0, {unmappedRead(0x1F80112C, 32)}},
      // Both parameter FIFO bits; the interrupt enable reads with bits 5 to 7 set.
      {0x1F801800, 1, 0x18, {"[cdcr] r[1800]=18 bank=0 status pc=00000000 ra=00000000"}},
      {0x1F801802, 1, 0, {"[cdcr] r[1802]=00 bank=0 DATA-FIFO pc=00000000 ra=00000000"}},
      {0x9F80180B, 1, 0xFF, {"[cdcr] r[180B]=FF bank=0 irq pc=00000000 ra=00000000"}},
      {0x1F801814, 4, kPoweredGpuStatus, {}},
      {0x1F801810, 4, 0, {}},
      {0x1F801811, 1, 0, {unmappedRead(0x1F801811, 8)}},
      {0x1F801820, 4, 0, {}},
      {0xBF801824, 4, 0x80040000, {}},
      {0x1F801822, 2, 0, {unmappedRead(0x1F801822, 16)}},
      {0x1F801828, 4, 0, {unmappedRead(0x1F801828, 32)}},
      {0x1F801DAE, 2, 0, {}},
      {0x1F801DA6, 2, 0, {}},
      {0x1F801C00, 2, 0, {}},
      {0x1F801FFE, 2, 0xFFFF, {}},
      {0x1F802000, 2, 0, {unmappedRead(0x1F802000, 16)}},
      {0x1F801080, 4, 0, {}},
      {0x1F8010C8, 4, 0, {}},
      {0x1F8010D0, 4, 0, {unmappedRead(0x1F8010D0, 32)}},
      {0x1F80108C, 4, 0, {unmappedRead(0x1F80108C, 32)}},
      {0x1F801082, 2, 0, {}},
      {0x1F8010E8, 4, 0, {}},
      {0x1F8010EC, 4, 0, {unmappedRead(0x1F8010EC, 32)}},
      {0x1F8010F0, 4, 0x07654321, {}},
      {0x1F8010F1, 1, 0x00076543, {}},
      {0x1F8010F6, 2, 0, {}},
      {0x1F8010F8, 4, 0, {unmappedRead(0x1F8010F8, 32)}},
      {0x1F801000, 4, 0, {unmappedRead(0x1F801000, 32)}},
      {0x1F000000, 4, 0, {unmappedRead(0x1F000000, 32)}},
      {0xBFC00000, 4, 0, {unmappedRead(0xBFC00000, 32)}},
  };
  Machine machine;
  ChannelLog log(kDeviceChannels);
  for (const Access& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} w{}", c.address, c.width));
    EXPECT_EQ(machine.core.io_read(c.address, c.width), c.value);
    EXPECT_EQ(log.take(), c.lines);
  }
}

TEST(IoBus, WritesReachTheRegisterAtTheirAddressAndWidth) {
  const Access cases[] = {
      {0x1F801040, 1, 0x42, {"[sio] tx 42 -> rx FF no-ack (pos -1, ctrl 0000, +256 ticks)"}},
      {0x1F80104A, 2, 0x1234, {"[sio] w CTRL 1224 (raw 1234) ra=00000000"}},
      {0x1F801044, 4, 0x1, {}},
      {0x1F801046, 2, 0x1, {}},
      {0x1F801801, 1, 0x11A,
       {"[cdcw] w[1801]=1A bank=0 a0=00000000 s1=00000000 pc=00000000 ra=00000000"}},
      {0x1F801814, 4, 0x08000001, {}},
      {0x1F801810, 4, 0xE1000008, {}},
      {0x1F801812, 2, 0x1, {unmappedWrite(0x1F801812, 16, 0x1)}},
      {0x1F801820, 4, 0x30000000, {}},
      {0x1F801DAE, 2, 0x1234, {}},
      {0x1F801D88, 4, 0x12345678,
       {"[spu] [spudbg] KON off=188 val=5678 (writes=2) field+0",
        "[spu] [spudbg] KON off=18A val=1234 (writes=3) field+0"}},
      {0x1F801088, 4, 0x01000401,
       {"[mdecdma] DMA0(in)  start madr=00000000 bcr=00000000 words=0", "[mdecdma] DMA0(in)  complete",
        "[dmairq] DMA0 complete: armed=0 (DICR 00000000)"}},
      {0x1F8010F5, 1, 0x8080, {"[dmairq] w DICR = 00008080 -> 80008000 (armed channel mask 00) ra=00000000"}},
      {0x1F80108C, 4, 0x1, {unmappedWrite(0x1F80108C, 32, 0x1)}},
      {0x1F80112C, 4, 0x1, {unmappedWrite(0x1F80112C, 32, 0x1)}},
      {0x1F801114, 2, 0x1, {}},
      {0x1F000000, 4, 0x2, {unmappedWrite(0x1F000000, 32, 0x2)}},
  };
  Machine machine;
  core_test::enableDmaChannels(machine.core);
  ChannelLog log(kDeviceChannels);
  for (const Access& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} w{}", c.address, c.width));
    machine.core.io_write(c.address, c.value, c.width);
    EXPECT_EQ(log.take(), c.lines);
  }
  // The decode command is in the MDEC.
  EXPECT_EQ(machine.core.io_read(0x1F801824, 4) & 0x20000000, 0x20000000u);
  psx::gpu::GpuDevice& gpu = machine.core.gpu();
  EXPECT_EQ(gpu.displayArea().width, 320);
  EXPECT_EQ(gpu.status(0) & 0xF, 8u);
  // A 1 x 1 sprite through the port reaches the recorder under the draw
  // mode the row above set, from the GP0 port's writer.
  machine.core.io_write(0x1F801810, 0x68000000, 4);
  machine.core.io_write(0x1F801810, 0x00000000, 4);
  psx::present::FrameRecord record;
  gpu.sealRecord(record);
  EXPECT_EQ(record.drawEntryField(), 0);
  ASSERT_EQ(record.entries().size(), 1u);
  const auto& sprite = std::get<psx::present::DrawPrimitive>(record.entries()[0]);
  EXPECT_EQ(sprite.state.pageX, 512);
  EXPECT_EQ(sprite.writer, 2u);
}

TEST(IoBus, PadPortKeepsItsModeControlAndBaudWords) {
  Machine machine;
  Core& core = machine.core;
  core.mem_w16(0x1F801048, 0xFFFF, kNative);
  core.mem_w16(0x1F80104A, 0x1003, kNative);
  core.mem_w16(0x1F80104E, 0x0088, kNative);
  EXPECT_EQ(core.mem_r16(0x1F801048), 0x13F);
  EXPECT_EQ(core.mem_r16(0x1F80104A), 0x1003);
  EXPECT_EQ(core.mem_r16(0x1F80104E), 0x0088);
}

TEST(IoBus, InterruptStatusIsAcknowledgedByZeroBits) {
  Machine machine;
  Core& core = machine.core;
  machine.game.iStat = 0x5;
  ChannelLog log("irq");
  core.mem_w32(0x1F801070, 0x7FB, kNative);
  EXPECT_EQ(machine.game.iStat, 0x1u);
  EXPECT_EQ(log.take(), Lines{"[irq] w I_STAT 0x7FB: 0x005 -> 0x001 ra=00000000"});
}

TEST(IoBus, InterruptMaskKeepsElevenBitsAndFlagsPendingWork) {
  Machine machine;
  Core& core = machine.core;
  ChannelLog log("irq");
  core.mem_w32(0x1F801074, 0xFFFF, kNative);
  EXPECT_EQ(machine.game.iMask, 0x7FFu);
  EXPECT_EQ(core.pendingWork & 1u, 1u);
  EXPECT_EQ(core.mem_r32(0x1F801074), 0x7FFu);
  EXPECT_EQ(log.take(), (Lines{
                            "[irq] w I_MASK 0x7FF ra=00000000",
                            "[irq] r I_MASK = 0x7FF (stat=0x000 mask=0x7FF) ra=00000000",
                        }));
}

TEST(IoBus, InterruptStatusReadsAndCdReadsLatchAPendingCdInterrupt) {
  for (const std::uint32_t address : {0x1F801070u, 0x1F801800u, 0x1F801803u}) {
    SCOPED_TRACE(fmt::format("{:08X}", address));
    Machine machine;
    core_test::latchCdInterrupt(machine.game);
    machine.core.mem_r8(address);
    EXPECT_EQ(machine.game.iStat, 0x4u);
    EXPECT_FALSE(machine.game.cd().irqLatch());
  }
  Machine machine;
  core_test::latchCdInterrupt(machine.game);
  EXPECT_EQ(machine.core.mem_r32(0x1F801070), 0x4u);
  core_test::latchCdInterrupt(machine.game);
  machine.core.mem_w8(0x1F801803, 0x1F, kNative);
  EXPECT_FALSE(machine.game.cd().irqLatch());
}

TEST(IoBus, AcknowledgeSeesTheLatchedCdInterruptFirst) {
  Machine machine;
  machine.game.iStat = 0x1;
  core_test::latchCdInterrupt(machine.game);
  machine.core.mem_w32(0x1F801070, 0x7FE, kNative);
  EXPECT_EQ(machine.game.iStat, 0x4u);
}

TEST(IoBus, TimersAnswerFromTheClock) {
  Machine machine;
  Core& core = machine.core;
  core.mem_w16(0x1F801110, 0x0123, kNative);
  EXPECT_EQ(core.mem_r16(0x1F801110), 0x0123);
  core.mem_w32(0x1F801124, 0xFFFF, kNative);
  core.mem_w32(0x1F801128, 0x12345, kNative);
  core.mem_w16(0x1F801120, 0x0042, kNative);
  EXPECT_EQ(core.mem_r32(0x1F801124), 0x7FFu);
  EXPECT_EQ(core.mem_r32(0x1F801128), 0x2345u);
  EXPECT_EQ(core.mem_r16(0x1F801120), 0x0042);
}

TEST(IoBus, GpuStatusIsReadAtTheEmulatedTime) {
  Machine machine;
  machine.game.timing().advanceGuestInstructionTicks(12345);
  machine.core.mem_r32(0x1F801814);
  EXPECT_EQ(machine.core.gpu().clockTicks(), 12345u);
}

// The SPU's bus is 16 bits wide: a word access is two halfword accesses,
// and the status register shows the control register's low bits.
TEST(IoBus, SpuTakesWordAccessesAsTwoHalfwords) {
  Machine machine;
  Core& core = machine.core;
  core.mem_w32(0x1F801C00, 0x12345678, kNative);
  EXPECT_EQ(core.mem_r16(0x1F801C00), 0x5678);
  EXPECT_EQ(core.mem_r16(0x1F801C02), 0x1234);
  EXPECT_EQ(core.mem_r32(0x1F801C00), 0x12345678u);
  core.mem_w16(0x1F801DAA, 0xC015, kNative);
  EXPECT_EQ(core.mem_r16(0x1F801DAE) & 0x3F, 0x15);
  EXPECT_EQ(core.mem_r32(0x1F801DAC) >> 16 & 0x3F, 0x15u);
}

TEST(IoBus, SpuTransferAddressIsKeptForTheDmaLog) {
  Machine machine;
  Core& core = machine.core;
  core.mem_w16(0x1F801DA6, 0x0100, kNative);
  EXPECT_EQ(core.dma.spuTransferAddress, 0x800u);
  EXPECT_EQ(core.mem_r16(0x1F801DA6), 0x0100) << "the register itself is the SPU's";
  core.mem_w32(0x1F801DA4, 0x02000040, kNative);
  EXPECT_EQ(core.dma.spuTransferAddress, 0x1000u) << "as the upper half of a word store";
}

// A decode the guest feeds through the data port while channel 1 waits for
// its output: every MDEC access moves the transfer along.
TEST(IoBus, MdecAccessesPumpAnMdecTransferInFlight) {
  Machine machine;
  Core& core = machine.core;
  core_test::enableDmaChannels(core);
  core.mem_w32(0x1F801824, 0x60000000, kNative);
  ChannelLog log("mdec,mdecdma");
  core.mem_w32(0x1F801090, 0x80040000, kNative);
  core.mem_w32(0x1F801094, 6u << 16 | 32, kNative);
  core.mem_w32(0x1F801098, 0x01000200, kNative);
  EXPECT_EQ(log.take(), (Lines{
                            "[mdecdma] DMA1(out) start madr=00040000 bcr=00060020 words=192 canread=0",
                            "[mdecdma] DMA1(out) deferred: 192 word(s) pending, awaiting decoder output",
                        }));
  // Six blocks of a DC code and the end code; without tables they are grey.
  core.mem_w32(0x1F801820, 0x30000006, kNative);
  for (int block = 0; block < 6; ++block) core.mem_w32(0x1F801820, 0xFE000000, kNative);
  // Each luminance block's words leave as soon as they are decoded.
  EXPECT_EQ(log.take(), (Lines{
                            "[mdecdma] DMA1(out) deferred: 144 word(s) pending, awaiting decoder output",
                            "[mdecdma] DMA1(out) deferred: 96 word(s) pending, awaiting decoder output",
                            "[mdecdma] DMA1(out) deferred: 48 word(s) pending, awaiting decoder output",
                            "[mdecdma] DMA1(out) complete",
                        }));
  EXPECT_FALSE(core.dma.mdecInFlight());
  for (std::uint32_t i = 0; i < 192; ++i) EXPECT_EQ(core.mem_r32(0x80040000 + 4 * i), 0x80808080u) << i;
}

TEST(IoBus, DmaRegistersReadBackAsWritten) {
  Machine machine;
  Core& core = machine.core;
  EXPECT_EQ(core.mem_r32(0x1F8010F0), 0x07654321u);
  core.mem_w32(0x1F8010A0, 0x80010000, kNative);
  core.mem_w32(0x1F8010E4, 0x00000010, kNative);
  EXPECT_EQ(core.mem_r32(0x1F8010A0), 0x00010000u) << "an address register keeps 24 bits";
  EXPECT_EQ(core.mem_r32(0x1F8010E4), 0x10u);
  EXPECT_EQ(core.dma.channels[2].madr, 0x00010000u);
  EXPECT_EQ(core.dma.channels[6].bcr, 0x10u);
}

TEST(IoBus, RegisterDumpShowsWhatGuestPointersReach) {
  Machine machine;
  Core& core = machine.core;
  core.gpr.fill(0x1F000000);
  const auto place = [&](std::uint32_t address, std::string_view bytes) {
    core.mem_write(address, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, kNative);
  };
  place(0x80001000, std::string_view("HELLO WORLD", 12));
  place(0x80002000, std::string_view("\x01\x02" "ABC\0", 6));
  place(0x80003000, std::string(70, 'A'));
  place(0x9F8003FD, "XYZ");
  place(0x80004000, std::string_view("ABC", 4));
  core.gpr[4] = 0x80001000;
  core.gpr[5] = 0x80002000;
  core.gpr[16] = 0x80003000;
  core.gpr[8] = 0x9F8003FD;
  core.gpr[9] = 0x80004000;
  core.gpr[28] = 0x80001000;
  core.gpr[31] = 0x9F800000;

  ChannelLog log("");
  core.dumpStringishRegs();
  EXPECT_EQ(log.take(),
            (Lines{
                "[mem:error]   string: a0=0x80001000 -> \"HELLO WORLD\"",
                "[mem:error]   bytes : a1  =0x80002000  01 02 41 42 43 00 00 00 00 00 00 00 00 00 00 00  "
                "|..ABC...........|",
                fmt::format("[mem:error]   bytes : t0  =0x9F8003FD  {:<48} |XYZ|", "58 59 5A "),
                "[mem:error]   bytes : t1  =0x80004000  41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00  "
                "|ABC.............|",
                "[mem:error]   string: s0=0x80003000 -> \"" + std::string(63, 'A') + "\"",
                "[mem:error]   bytes : ra  =0x9F800000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  "
                "|................|",
                "[mem:error]   strings: examined 28 GPRs (excl gp/sp/fp), 6 resolved into mapped RAM, 2 looked like C "
                "strings. BLIND SPOT: only sees a string whose pointer is still live in a GPR here — one reached via a "
                "stack buffer or a struct field is NOT visible, so this list does not mean there was no name.",
            }));
}

TEST(IoBus, RegisterDumpSaysWhenItFoundNoString) {
  Machine machine;
  machine.core.gpr.fill(0x1F000000);
  ChannelLog log("");
  machine.core.dumpStringishRegs();
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("examined 28 GPRs (excl gp/sp/fp), 0 resolved into mapped RAM, 0 looked like C strings"),
            std::string::npos);
  EXPECT_NE(lines[0].find("so an empty list does not mean there was no name."), std::string::npos);
}

// A bad guest pointer can reach the space below the hardware region that no
// memory maps: the machine goes on, and only the first access is reported.
TEST(IoBus, UnmappedAccessBelowTheHardwareRegionIsReportedOnceAndAnswered) {
  Machine machine;
  Core& core = machine.core;
  core.gpr.fill(0x1F000000);
  core.gpr[4] = 0x80001000;
  core.pc = 0x80012340;
  ChannelLog log("io");
  EXPECT_EQ(core.mem_r32(0x00800000), 0u);
  const Lines first = log.take();
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0].rfind("[mem:error]   guest: executor-pc=0x80012340 (not necessarily the later host fault site)", 0),
            0u);
  EXPECT_EQ(first[1].rfind("[mem:error]   args : a0=0x80001000", 0), 0u);
  EXPECT_NE(std::find(first.begin(), first.end(),
                      "[mem:error] UNMAPPED RAM read32 @ 0x00800000 (phys 0x00800000): the memory model does not map it; "
                      "reads there answer 0 and writes are dropped; later ones are logged on the io channel. Backtrace:"),
            first.end());
  EXPECT_EQ(first.back(), "[io] read32 @ 0x00800000 -> 0 (ra=1F000000 pc=80012340)");

  core.mem_w16(0x80800000, 1, kNative);
  core.io_write(0x1EFFFFFC, 1, 4);
  EXPECT_EQ(core.mem_r8(0x00800001), 0u);
  EXPECT_EQ(log.take(), (Lines{unmappedWrite(0x80800000, 16, 1), unmappedWrite(0x1EFFFFFC, 32, 1),
                               "[io] read8 @ 0x00800001 -> 0 (ra=1F000000 pc=80012340)"}));
}

}  // namespace
