/*
 * Checks the DMA controller model in Core: how addresses decode to DPCR, DICR and each channel's
 * MADR, BCR and CHCR, narrow stores and lane reads, and the rules for DICR's flags and master
 * flag. It also checks that a DPCR enable holds a started channel back, and what each channel
 * moves: GPU blocks and linked lists, CD FIFO blocks and chains, SPU transfers both ways,
 * ordering-table clears, and MDEC input and output pumped together. The DmaController fixture
 * enables the channels and programs them with bus stores in the guest's order, MADR, then BCR,
 * then CHCR, because the CHCR store carrying the start bit is what runs a transfer. Invalidation
 * and diagnostic lines are captured per log channel and compared exactly.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "devices/gpu/gpu.h"
#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/dma.h"
#include "runtime/psx/core/dma_callback_registry.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/hle/hle.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/mdec_encoder.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using Lines = std::vector<std::string>;

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
constexpr std::uint32_t kDpcr = 0x1F8010F0;
constexpr std::uint32_t kDicr = 0x1F8010F4;
// CHCR's start bit (24) and trigger bit (28).
constexpr std::uint32_t kStart = 0x01000000;
constexpr std::uint32_t kTrigger = 0x10000000;

constexpr std::uint32_t kMdecData = 0x1F801820;
constexpr std::uint32_t kMdecControl = 0x1F801824;
constexpr std::uint32_t kMdecDmaInAndOut = 0x60000000;
// A decode command whose low bits carry the number of data words that follow, as in kDecodeRgb24 |
// 6 for the six words of quadrantMacroblock.
constexpr std::uint32_t kDecodeRgb24 = 0x30000000;

// Channels sit 0x10 apart from 0x1F801080: channel 3's MADR is 0x1F8010B0, its BCR 0x1F8010B4 and
// its CHCR 0x1F8010B8.
constexpr std::uint32_t madr(unsigned channel) { return 0x1F801080 + 0x10 * channel; }
constexpr std::uint32_t bcr(unsigned channel) { return madr(channel) + 4; }
constexpr std::uint32_t chcr(unsigned channel) { return madr(channel) + 8; }

// A machine with helpers to program a channel through the bus as the guest
// does.
class DmaController : public testing::Test {
 protected:
  // All channels are enabled first, so a CHCR start runs at once unless a test clears a DPCR
  // enable.
  DmaController() { core_test::enableDmaChannels(core); }

  void write(std::uint32_t address, std::uint32_t value) { core.mem_w32(address, value, kNative); }
  std::uint32_t read(std::uint32_t address) { return core.mem_r32(address); }
  // CHCR is written last because the store that sets the start bit runs the transfer with whatever
  // MADR and BCR hold by then.
  void start(unsigned channel, std::uint32_t address, std::uint32_t blocks, std::uint32_t control) {
    write(madr(channel), address);
    write(bcr(channel), blocks);
    write(chcr(channel), control);
  }
  void fillRam(std::uint32_t address, std::uint32_t words, std::uint32_t value) {
    for (std::uint32_t i = 0; i < words; ++i) write(address + 4 * i, value);
  }
  // As the guest's movie code does: the command word through the data port,
  // its data words by DMA channel 0 from `at`.
  void mdecCommand(std::uint32_t command, const std::vector<std::uint32_t>& words, std::uint32_t at = 0x80030000) {
    write(kMdecData, command);
    for (std::size_t i = 0; i < words.size(); ++i) write(at + 4 * static_cast<std::uint32_t>(i), words[i]);
    // BCR is the plain word count, and CHCR bit 0 sends the words from RAM to the decoder.
    start(0, at, static_cast<std::uint32_t>(words.size()), kStart | 0x201);
  }
  // DMA on, both quantisation tables and the IDCT matrix uploaded.
  void mdecTables() {
    // Control comes first so the decoder's DMA requests are on before the quantisation and IDCT
    // uploads.
    write(kMdecControl, kMdecDmaInAndOut);
    mdecCommand(0x40000001, test_support::mdec::quantUpload(test_support::mdec::fineTables()));
    mdecCommand(0x60000000, test_support::mdec::idctUpload());
  }

  // machine is declared before core, so the reference binds to a Core already built when the
  // constructor body enables its channels.
  Machine machine;
  Core& core = machine.core;
};

// A narrower store writes the whole register with the store's source
// value, whatever its lane; reads still answer the lane's bytes.
TEST_F(DmaController, NarrowStoresWriteTheWholeRegister) {
  struct Case {
    std::uint32_t address, width, value, dpcr;
  };
  // A byte store at DPCR + 1 of 0x12345678 sets DPCR to 0x12345678, not to a byte placed at lane
  // 1. Reads then answer (dpcr >> 8) & 0xFF at lane 1 and dpcr >> 16 at lane 2.
  const Case cases[] = {
      {kDpcr + 1, 1, 0x12345678, 0x12345678},
      {kDpcr + 2, 2, 0xBEEF, 0x0000BEEF},
      {kDpcr + 3, 1, 0xAB, 0x000000AB},
      {kDpcr, 4, 0x11223344, 0x11223344},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} w{}", c.address, c.width));
    // A new machine for each case, so every case starts from DPCR's reset value.
    Machine fresh;
    EXPECT_EQ(fresh.core.io_read(kDpcr, 4), 0x07654321u);
    fresh.core.io_write(c.address, c.value, c.width);
    EXPECT_EQ(fresh.core.dma.dpcr, c.dpcr);
    EXPECT_EQ(fresh.core.io_read(kDpcr + 1, 1) & 0xFF, (c.dpcr >> 8) & 0xFF);
    EXPECT_EQ(fresh.core.io_read(kDpcr + 2, 2) & 0xFFFF, c.dpcr >> 16);
  }
  // The same rule on a channel register: a byte store at CHCR + 3 sets channel 2's CHCR to 0x102
  // whole.
  core.io_write(chcr(2) + 3, 0x00000102, 1);
  EXPECT_EQ(core.dma.channels[2].chcr, 0x00000102u) << "a channel register, not its top byte";
  EXPECT_EQ(core.io_read(chcr(2) + 1, 1) & 0xFF, 0x01u);
}

// The controller decodes an address by the word it lies in, whatever hands
// it over: no address reaches a register but its word's, nor the transfer
// state kept beside the registers. A word at DPCR + 1 once named channel 7
// of seven and wrote the MDEC transfer's next address.
TEST(DmaRegisters, EveryAddressReachesOnlyTheRegisterOfItsWord) {
  using Words = std::array<std::uint32_t, sizeof(psx::dma::DmaRegisters) / 4>;
  // Lets the register block be compared as an array of whole words.
  static_assert(sizeof(psx::dma::DmaRegisters) % 4 == 0);
  const auto words = [](const psx::dma::DmaRegisters& registers) {
    Words out;
    std::memcpy(out.data(), &registers, sizeof registers);
    return out;
  };
  // The word of the registers that an address names, if any.
  const auto registerWord = [](std::uint32_t address) -> std::optional<std::size_t> {
    // Only the word matters: 0x1F8010F0 through 0x1F8010F3 all name DPCR.
    const std::uint32_t word = address & ~3u;
    if (word == kDpcr) return offsetof(psx::dma::DmaRegisters, dpcr) / 4;
    if (word == kDicr) return offsetof(psx::dma::DmaRegisters, dicr) / 4;
    // Channel 5 is left out: its addresses name no register, so a store there must return false
    // and change nothing.
    for (const unsigned channel : {0u, 1u, 2u, 3u, 4u, 6u}) {
      for (std::uint32_t index = 0; index < 3; ++index) {
        // Channel c's MADR, BCR and CHCR are words 3c, 3c + 1 and 3c + 2 of the block; channel 2's
        // CHCR, for example, is word 8.
        if (word == madr(channel) + 4 * index) return 3 * channel + index;
      }
    }
    return std::nullopt;
  };
  Machine machine;
  Core& core = machine.core;
  // Every byte address from before channel 0 through past DICR, so unmapped words such as
  // 0x1F8010F8 are covered.
  for (std::uint32_t address = 0x1F801070; address < 0x1F801100; ++address) {
    SCOPED_TRACE(fmt::format("{:08X}", address));
    const std::optional<std::size_t> named = registerWord(address);
    // Clears the registers so each address starts from zero.
    core.dma = {};
    const Words before = words(core.dma);
    EXPECT_EQ(psx::dma::writeRegister(core, {address, 0x00ABCDEF, 4}), named.has_value());
    const Words after = words(core.dma);
    for (std::size_t i = 0; i < before.size(); ++i) {
      // When the address names nothing, named is empty and this comparison holds for every i, so
      // every word must stay unchanged.
      if (i != named) {
        EXPECT_EQ(after[i], before[i]) << "word " << i;
      }
    }
    std::uint32_t value = 0;
    EXPECT_EQ(psx::dma::readRegister(core, address, value), named.has_value());
    if (named) {
      // DICR is compared as read, with its master flag. The value is shifted by 8 per lane, so a
      // read at byte 1 answers the word's upper three bytes.
      const std::uint32_t word = (address & ~3u) == kDicr ? psx::dma::dicrAsRead(core.dma.dicr) : after[*named];
      EXPECT_EQ(value, word >> 8 * (address & 3));
    }
  }
}

TEST_F(DmaController, DicrStoresEnablesAndAcknowledgesFlags) {
  struct Case {
    const char* what;
    std::uint32_t old;
    std::uint32_t value;
    std::uint32_t dicr;
  };
  // Bits 24 to 30 of the value clear the flags they hit; bits 0 to 5 and 16 to 23 are written
  // straight; bits 6 to 14 keep their old value. Storing 0x04840000 over 0x04840000 clears flag 26
  // and keeps the enables 0x00840000. All ones gives 0x00FF803F: no flag is set and bit 15 is
  // taken.
  const Case cases[] = {
      {"enables", 0, 0x00840000, 0x00840000},
      {"acknowledge keeping the enables", 0x04840000, 0x04840000, 0x00840000},
      {"acknowledge dropping the enables", 0x04840000, 0x04000000, 0x00000000},
      {"ones never set a flag", 0, 0xFFFFFFFF, 0x00FF803F},
      {"bits 6 to 14 keep their value", 0x00007FC0, 0, 0x00007FC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(psx::dma::storeDicr(c.old, c.value), c.dicr);
  }
}

TEST_F(DmaController, DicrReadsItsMasterFlagAtEveryLane) {
  struct Case {
    std::uint32_t stored, read;
  };
  // The read sets bit 31 when bit 15 is set, or when master enable bit 23 is set and some flag has
  // its enable. 0x04840000 has flag 26, enable 18 and the master, so it reads 0x84840000.
  // 0x04040000 lacks the master, 0x04800000 lacks channel 2's enable, and 0x7F7F0000 has enables
  // 16 to 22 but no master.
  const Case cases[] = {
      {0x00000000, 0x00000000}, {0x00008000, 0x80008000}, {0x04840000, 0x84840000},
      {0x04040000, 0x04040000}, {0x04800000, 0x04800000}, {0x7F7F0000, 0x7F7F0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}", c.stored));
    core.dma.dicr = c.stored;
    EXPECT_EQ(read(kDicr), c.read);
    // A byte read at DICR + 3 answers the top byte, master flag included.
    EXPECT_EQ(core.io_read(kDicr + 3, 1), c.read >> 24);
    EXPECT_EQ(core.io_read(kDicr + 2, 2), c.read >> 16);
  }
}

TEST_F(DmaController, DicrWriteIsLoggedWithTheArmedChannels) {
  ChannelLog log("dmairq");
  core.gpr[31] = 0x80012340;
  // A byte store at DICR + 2 still writes the whole value, arming channel 2 (mask 04) under the
  // master enable; the log names the guest's return address from gpr 31.
  core.io_write(kDicr + 2, 0x00840000, 1);
  EXPECT_EQ(log.take(), Lines{"[dmairq] w DICR = 00840000 -> 00840000 (armed channel mask 04) ra=80012340"});
}

// A channel's flag follows its own enable; the master enable only decides
// whether the completion interrupts and owes a callback.
TEST_F(DmaController, ChannelFlagIsSetWithoutTheMasterEnable) {
  // Channel 2's enable (bit 18) without the master enable (bit 23).
  write(kDicr, 0x00040000);
  core.pendingWork = 0;
  start(2, 0x80010000, 0x10, kStart | 0x1);
  EXPECT_EQ(read(kDicr), 0x04040000u);
  EXPECT_EQ(core.dma.owed, 0u);
  EXPECT_EQ(core.pendingWork, 0u);
  write(kDicr, 0x04040000);
  EXPECT_EQ(read(kDicr), 0x00040000u) << "a flag written as 1 is cleared";
  // Channel 6's enable (bit 22) is clear, so its completion leaves DICR as it was.
  start(6, 0x80010040, 0x10, kStart | kTrigger | 0x2);
  EXPECT_EQ(read(kDicr), 0x00040000u) << "a channel without its enable raises no flag";
}

// A start the channel's DPCR enable does not allow waits, its start bit
// set, and runs when DPCR enables the channel.
TEST_F(DmaController, ChannelWaitsForItsDpcrEnable) {
  struct Case {
    unsigned channel;
    std::uint32_t words;
    std::uint32_t control;
  };
  // Channel 0 moves no word: its transfer ends as it starts.
  const Case cases[] = {
      {0, 0, kStart | 0x201}, {2, 1, kStart | 0x1},           {3, 1, kStart | kTrigger},
      {4, 1, kStart | 0x1},   {6, 1, kStart | kTrigger | 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("channel {}", c.channel));
    // DPCR gives each channel four bits with the enable at bit 3: for channel 2 that is 8 << 8 =
    // 0x800.
    const std::uint32_t enable = 8u << (4 * c.channel);
    const std::uint32_t flag = 1u << (24 + c.channel);
    write(kDpcr, read(kDpcr) & ~enable);
    // Enables only this channel's DICR flag, so the flag checked is the transfer's own.
    write(kDicr, 1u << (16 + c.channel));
    start(c.channel, 0x80010000, c.words, c.control);
    EXPECT_EQ(read(chcr(c.channel)) & kStart, kStart);
    EXPECT_EQ(read(kDicr) & flag, 0u);
    write(kDpcr, read(kDpcr) | enable);
    EXPECT_EQ(read(chcr(c.channel)) & kStart, 0u);
    EXPECT_EQ(read(kDicr) & flag, flag);
    write(kDicr, flag);
  }
  // Channel 5 has no registers on the bus; a request a state carries stays.
  write(kDpcr, read(kDpcr) & ~0x800000u);
  // Channel 5's enable is 8 << 20 = 0x800000. After enabling it, the state's start bit stays set
  // and RAM is unchanged: nothing ran.
  core.dma.channels[5].chcr = kStart | kTrigger;
  write(0x80010000, 0x12345678);
  core.dma.channels[5].madr = 0x00010000;
  core.dma.channels[5].bcr = 1;
  write(kDpcr, read(kDpcr) | 0x800000u);
  EXPECT_EQ(read(0x80010000), 0x12345678u);
  EXPECT_EQ(core.dma.channels[5].chcr, kStart | kTrigger);
}

TEST_F(DmaController, ArmedChannelOwesItsCallbackAndFlagsInterruptWork) {
  // Master enable plus channel 2's enable.
  write(kDicr, 0x00840000);
  core.pendingWork = 0;
  ChannelLog log("dmairq");
  start(2, 0x80010000, 0x10, kStart | 0x1);
  EXPECT_EQ(read(kDicr), 0x84840000u);
  // Bit 2 of owed marks channel 2's callback as owed, while the registry's current entry for the
  // channel stays 0.
  EXPECT_EQ(core.dma.owed, 0x4u);
  EXPECT_EQ(core.pendingWork & 1, 1u);
  EXPECT_EQ(log.take(), Lines{"[dmairq] DMA2 complete: armed=1 (DICR 84840000)"});
  EXPECT_EQ(machine.game.dmaCallbacks().current(2), 0u);

  // Acknowledging flag 26 while keeping the enables, then with the enables dropped, leaves DICR at
  // 0.
  write(kDicr, 0x04840000);
  EXPECT_EQ(read(kDicr), 0x00840000u);
  write(kDicr, 0x04000000);
  EXPECT_EQ(read(kDicr), 0u);

  // With DICR at 0, the same completion sets no flag, owes nothing and adds no pending work.
  core.pendingWork = 0;
  core.dma.owed = 0;
  start(2, 0x80010000, 0x10, kStart | 0x1);
  EXPECT_EQ(read(kDicr), 0u);
  EXPECT_EQ(core.dma.owed, 0u);
  EXPECT_EQ(core.pendingWork, 0u);
}

// Words towards the GPU are counted by the core as taken or refused; words
// from it overwrite RAM.
TEST_F(DmaController, GpuChannelMovesTheWordsOfEachSyncMode) {
  struct Case {
    std::uint32_t blocks, control, words;
  };
  // 0x00040010 in block mode (0x200) is 4 blocks of 16 words, 64 in all; 0x01000100 is 256 × 256 =
  // 65,536. The other modes take only the low 16 bits, 16 words. 0xFFFFFFFF would be 65,535²
  // words, but only one lap of RAM, kRamBytes / 4 words, is moved.
  const Case cases[] = {
      {0x00040010, kStart | 0x201, 64},  {0x00040010, kStart | 0x200, 64}, {0x01000100, kStart | 0x201, 65536},
      {0x00040010, kStart | 0x001, 16},  {0x00040010, kStart | 0x601, 16}, {0x00040010, kStart | 0x000, 16},
      // 65,535 blocks of 65,535 words lap RAM thousands of times: one lap goes.
      {0xFFFFFFFF, kStart | 0x201, Core::kRamBytes / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} {:08X}", c.blocks, c.control));
    const bool toGpu = (c.control & 1) != 0;
    // One word more than the transfer, as a sentinel. Towards the GPU RAM is zeroed; from it, RAM
    // is filled with 0xAAAAAAAA so the zeros the GPU read leaves show and the sentinel proves the
    // end.
    fillRam(0x80010000, c.words + 1, toGpu ? 0 : 0xAAAAAAAA);
    // These counters tally the words the GPU took or refused, so their rise is the number of words
    // sent.
    const std::uint64_t before = corvane_gpu_census[0] + corvane_gpu_census[1];
    start(2, 0x80010000, c.blocks, c.control);
    // CHCR reads back with only its start bit cleared after completion.
    EXPECT_EQ(read(chcr(2)), c.control & ~kStart);
    if (toGpu) {
      EXPECT_EQ(corvane_gpu_census[0] + corvane_gpu_census[1] - before, c.words);
    } else {
      EXPECT_EQ(read(0x80010000 + 4 * (c.words - 1)), 0u);
      EXPECT_EQ(read(0x80010000 + 4 * c.words), 0xAAAAAAAAu);
    }
  }
}

// Each machine says once that a block laps RAM, whatever another machine
// of the process reported.
TEST_F(DmaController, ALappingGpuBlockIsReportedOncePerMachine) {
  Machine other;
  core_test::enableDmaChannels(other.core);
  ChannelLog log("dma");
  // Each machine runs the lapping block twice, so exactly two warnings mean one per machine: a
  // report from one machine does not silence the other.
  for (Core* machine : {&core, &other.core, &core, &other.core}) {
    machine->mem_w32(madr(2), 0x80010000, kNative);
    machine->mem_w32(bcr(2), 0xFFFFFFFF, kNative);
    machine->mem_w32(chcr(2), kStart | 0x201, kNative);
  }
  const Lines lines = log.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       fmt::format("[dma:warn] DMA2 block of {} bytes from 0x00010000 laps RAM; only one lap is moved "
                                   "(reported once)",
                                   std::uint64_t{0xFFFF} * 4 * 0xFFFF)),
            2)
      << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(DmaController, GpuLinkedListIsWalkedFromItsHead) {
  // The head word holds count 2 in its top byte and the end marker 0xFFFFFF in its low 24 bits, so
  // exactly the next two words reach the GPU.
  write(0x80010000, 0x02FFFFFF);
  write(0x80010004, 0xE1000008);
  write(0x80010008, 0xE2000001);
  const std::uint64_t before = corvane_gpu_census[0];
  start(2, 0x80010000, 0x00040010, kStart | 0x401);
  EXPECT_EQ(corvane_gpu_census[0] - before, 2u);
  // The status read shows the first command word took effect, and the head is kept as the physical
  // address 0x10000.
  EXPECT_EQ(read(0x1F801814) & 0xF, 8u);
  EXPECT_EQ(core.lastDrawListHead, 0x00010000u);
}

TEST_F(DmaController, CdBlockTakesTheFifoThenZeros) {
  // 600 words move against 700 filled. The sector gives the first 300, the FIFO's remaining 212
  // and the 88 words past it read as zero, and word 600 keeps the fill. The invalidation covers
  // 600 × 4 = 0x960 bytes, and MADR is left at its start.
  fillRam(0x80100000, 700, 0xAAAAAAAA);
  std::vector<std::uint32_t> words(300);
  for (std::uint32_t i = 0; i < 300; ++i) words[i] = i + 1;
  core_test::loadCdSector(machine.game, 1234, words);
  ChannelLog log("cdc,invalidate");
  start(3, 0x80100000, 600, kStart);
  EXPECT_EQ(log.take(), (Lines{
                            "[invalidate] [00100000,00100960) source 2",
                            "[cdc] DMA3 600 words -> 0x80100000: FIFO 512 + controller-zero 88 (head LBA 1234)",
                        }));
  EXPECT_EQ(read(0x80100000), 1u);
  EXPECT_EQ(read(0x80100000 + 4 * 299), 300u);
  EXPECT_EQ(read(0x80100000 + 4 * 300), 0u);
  EXPECT_EQ(read(0x80100000 + 4 * 599), 0u);
  EXPECT_EQ(read(0x80100000 + 4 * 600), 0xAAAAAAAAu);
  EXPECT_EQ(read(madr(3)), 0x00100000u);
  EXPECT_EQ(read(chcr(3)), 0u);
}

TEST_F(DmaController, BlockCountWithAnEmptyLowHalfMovesNothing) {
  fillRam(0x80100000, 8, 0xAAAAAAAA);
  core_test::loadCdSector(machine.game, 0, std::vector<std::uint32_t>{1, 2, 3});
  // The MDEC waits for 16 words.
  write(kMdecControl, kMdecDmaInAndOut);
  write(kMdecData, kDecodeRgb24 | 16);
  // The decoder status is taken after the MDEC is made to wait for 16 words, so any input transfer
  // that moved a word would change it.
  const std::uint32_t mdecStatus = read(kMdecControl);
  for (const unsigned channel : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE(channel);
    ChannelLog log("invalidate,spu");
    // BCR 0x00010000 has a low half of 0, so nothing moves in either direction, unlike the
    // ordering-table clear, where a count of 0 means 65,536.
    start(channel, 0x80100000, 0x00010000, kStart);
    start(channel, 0x80100000, 0x00010000, kStart | 1);
    EXPECT_EQ(read(0x80100000), 0xAAAAAAAAu);
    EXPECT_EQ(log.take(), Lines{});
  }
  EXPECT_EQ(machine.game.cd().read(psx::cd::CdcRegister::k2), 1u) << "the FIFO was not touched";
  EXPECT_EQ(SPU_CurState()->RWAddr, 0u) << "the SPU's transfer address did not move";
  EXPECT_EQ(read(kMdecControl), mdecStatus);
}

TEST_F(DmaController, CdChainFillsEachNodeAndAdvancesMadr) {
  // Each header holds its word count in the top byte and the next node in the low 24 bits. 2 words
  // at 0x1000, then 3 at 0x2000 ending with 0xFFFFFF, give 5 words. The end is 0x2000 + 4 + 3 × 4
  // = 0x2010. refused starts true to show the walk resets it.
  write(0x80001000, 2u << 24 | 0x002000);
  write(0x80002000, 3u << 24 | 0xFFFFFF);
  core_test::loadCdSector(machine.game, 0, std::vector<std::uint32_t>{11, 12, 13, 14});
  std::uint32_t end = 0;
  bool refused = true;
  EXPECT_EQ(psx::dma::chainWords(core, 0x80001000, end, refused), 5u);
  EXPECT_FALSE(refused);
  EXPECT_EQ(end, 0x2010u);

  ChannelLog log("cdc,invalidate");
  // BCR is ignored in chain mode (0x400). Each node's words land just after its header; the sector
  // held four words, so the fifth reads 0. Headers stay as written, and CHCR keeps 0x400 with its
  // start bit cleared.
  start(3, 0x80001000, 0, kStart | 0x400);
  EXPECT_EQ(log.take(), (Lines{
                            "[invalidate] [00001004,0000100C) source 2",
                            "[cdc] DMA3 chain node 0x80001000: 2 words, FIFO 2 + controller-zero 0 (head LBA 0)",
                            "[invalidate] [00002004,00002010) source 2",
                            "[cdc] DMA3 chain node 0x80002000: 3 words, FIFO 3 + controller-zero 0 (head LBA 0)",
                            "[cdc] DMA3 chain 5 words, MADR advanced to 0x80002010",
                        }));
  EXPECT_EQ(read(0x80001004), 11u);
  EXPECT_EQ(read(0x80001008), 12u);
  EXPECT_EQ(read(0x80002004), 13u);
  EXPECT_EQ(read(0x80002008), 14u);
  EXPECT_EQ(read(0x8000200C), 0u);
  EXPECT_EQ(read(0x80002000), 3u << 24 | 0xFFFFFF);
  EXPECT_EQ(read(madr(3)), 0x2010u);
  EXPECT_EQ(read(chcr(3)), 0x400u);
}

TEST_F(DmaController, CdChainOverTheWordCeilingIsRefusedWhole) {
  // 257 nodes of 255 words, then one of 2: 65,537 words.
  constexpr std::uint32_t kBase = 0x80010000;
  // Nodes lie 4 bytes apart, so each node's declared 255 words would overwrite the next headers; a
  // refusal must leave the header at kBase + 4 as written.
  for (std::uint32_t node = 0; node < 257; ++node) {
    write(kBase + 4 * node, 255u << 24 | ((kBase + 4 * node + 4) & 0xFFFFFF));
  }
  write(kBase + 4 * 257, 2u << 24 | 0xFFFFFF);
  core_test::loadCdSector(machine.game, 0, std::vector<std::uint32_t>{1, 2, 3});
  ChannelLog log("cdc");
  start(3, kBase, 0, kStart | 0x400);
  EXPECT_EQ(log.take(), Lines{"[dma:warn] chain at 0x80010000 declares 2 words at node 0x80010404 with 65535 already "
                              "walked, over the 65536-word ceiling; REFUSING the whole transfer rather than "
                              "completing a partial one"});
  // A refused transfer leaves MADR at the chain's physical start and takes nothing from the FIFO.
  EXPECT_EQ(read(madr(3)), kBase & 0xFFFFFF);
  EXPECT_EQ(machine.game.cd().read(psx::cd::CdcRegister::k2), 1u) << "the FIFO was not touched";
  EXPECT_EQ(read(kBase + 4), 255u << 24 | ((kBase + 8) & 0xFFFFFF));
}

TEST_F(DmaController, SelfLinkedNodeEndsTheChainAfterItsOwnWords) {
  // A node whose link is its own address: its two words are taken, MADR ends at 0x3000 + 4 + 8 =
  // 0x300C, and the FIFO's next word is the third, 7.
  write(0x80003000, 2u << 24 | 0x003000);
  core_test::loadCdSector(machine.game, 0, std::vector<std::uint32_t>{5, 6, 7});
  ChannelLog log("");
  start(3, 0x80003000, 0, kStart | 0x400);
  EXPECT_EQ(log.take(), Lines{"[dma:warn] chain at 0x80003000 links to itself at node 0x80003000; treating it as the end"});
  EXPECT_EQ(read(0x80003004), 5u);
  EXPECT_EQ(read(0x80003008), 6u);
  EXPECT_EQ(read(madr(3)), 0x300Cu);
  EXPECT_EQ(machine.game.cd().read(psx::cd::CdcRegister::k2), 7u) << "the FIFO goes on after the two words";
}

// The controller's address wraps within RAM: a transfer past its end lands at
// its start instead of leaving guest memory.
TEST_F(DmaController, TransfersPastTheEndOfRamWrapToItsStart) {
  core_test::loadCdSector(machine.game, 0, std::vector<std::uint32_t>{1, 2, 3, 4});
  ChannelLog log("invalidate");
  start(3, 0x801FFFF8, 4, kStart);
  // Four words from 0x1FFFF8: two fill the end of RAM and two wrap to 0, so the invalidation is
  // split in two.
  EXPECT_EQ(log.take(), (Lines{"[invalidate] [001FFFF8,00200000) source 2", "[invalidate] [00000000,00000008) source 2"}));
  EXPECT_EQ(read(0x801FFFF8), 1u);
  EXPECT_EQ(read(0x801FFFFC), 2u);
  EXPECT_EQ(read(0x80000000), 3u);
  EXPECT_EQ(read(0x80000004), 4u);

  // More than all of RAM: zeros past the FIFO, and all of RAM invalidated once.
  start(3, 0x80000000, 0x00220000 | 0xF000, kStart);
  // 0x22 blocks of 0xF000 words is 2,088,960 words, more than RAM's 524,288. All of RAM is
  // invalidated in one range, and words beyond the FIFO are zeros.
  EXPECT_EQ(log.take(), Lines{"[invalidate] [00000000,00200000) source 2"});
  EXPECT_EQ(read(0x80000000), 0u);
}

TEST_F(DmaController, SpuChannelMovesWordsEitherWay) {
  // 32 words 0x100 to 0x11F. The SPU transfer-address store of 0x100 places the upload at SPU byte
  // 0x800, as the log shows.
  for (std::uint32_t i = 0; i < 32; ++i) write(0x80020000 + 4 * i, 0x100 + i);
  core.mem_w16(0x1F801DA6, 0x0100, kNative);
  core.pc = 0x80045678;
  // The game waits for the transfer on an event of the SPU's class.
  Hle::EventSlot& transferEvent = machine.game.hle().events[0];
  // An event slot on the SPU's class that the end of the transfer must make ready.
  transferEvent = {1, 1, 0, 0xF0000009, 0x1, 0x2000, 0};
  ChannelLog log("spudma,invalidate");
  start(4, 0x80020000, 0x00020010, kStart | 1);
  EXPECT_EQ(log.take(), (Lines{
                            "[spudma] RAM 0x80020000 -> SPU 0x000800  32 words (128 B)  pc=80045678",
                        }));
  EXPECT_EQ(transferEvent.ready, 1u) << "the transfer's end was delivered";
  // SPURAM is indexed by halfword: byte 0x800 is index 0x400. Each word lands low half first, so
  // word 31 puts 0x11F at 0x400 + 62 and its high half, 0, at 0x400 + 63.
  EXPECT_EQ(SPU_CurState()->SPURAM[0x400], 0x100u) << "the words landed at the transfer address";
  EXPECT_EQ(SPU_CurState()->SPURAM[0x400 + 63], 0u);
  EXPECT_EQ(SPU_CurState()->SPURAM[0x400 + 62], 0x11Fu);
  EXPECT_EQ(read(chcr(4)), 1u);

  // Back into RAM from the same address: all 40 words asked for come.
  core.mem_w16(0x1F801DA6, 0x0100, kNative);
  // Transfer address reset to the same 0x800; 41 words filled so that word 40 shows where the read
  // stopped.
  fillRam(0x80030000, 41, 0xAAAAAAAA);
  log.take();
  transferEvent.ready = 0;
  start(4, 0x80030000, 40, kStart);
  EXPECT_EQ(log.take(), (Lines{
                            "[invalidate] [00030000,000300A0) source 2",
                        }));
  EXPECT_EQ(transferEvent.ready, 1u);
  EXPECT_EQ(read(0x80030000), 0x100u);
  // Word 31 at 0x8003007C is 0x11F; words 32 to 39 come from sound RAM past the upload and read 0.
  EXPECT_EQ(read(0x8003007C), 0x11Fu);
  EXPECT_EQ(read(0x80030080), 0u) << "sound RAM past the upload";
  EXPECT_EQ(read(0x800300A0), 0xAAAAAAAAu);
}

// A block may name 65,535 blocks of 65,535 words, thousands of laps of RAM;
// RAM and the SPU are left as every word had moved, without moving the laps
// no word of which would show.
TEST_F(DmaController, BlocksOfManyLapsLeaveWhatTheirLastLapsLeave) {
  constexpr std::uint32_t kAll = 0xFFFFFFFF;
  // 65,535² is 4,294,836,225 words.
  constexpr std::uint64_t kWords = std::uint64_t{65535} * 65535;
  fillRam(0x80100000, 8, 0xAAAAAAAA);
  write(0x80000000, 0xAAAAAAAA);
  core_test::loadCdSector(machine.game, 7, std::vector<std::uint32_t>{1, 2, 3});
  ChannelLog log("cdc");
  start(3, 0x80100000, kAll, kStart);
  EXPECT_EQ(log.take(), (Lines{fmt::format("[cdc] DMA3 {} words -> 0x80100000: FIFO 512 + controller-zero {} (head "
                                           "LBA 7)",
                                           kWords, kWords - 512)}));
  // The FIFO's 512 words go first, but later laps of zeros cover the whole of RAM, including word
  // 0 below the start.
  EXPECT_EQ(read(0x80100000), 0u) << "the sector's words were overwritten by later laps";
  EXPECT_EQ(read(0x80000000), 0u);

  for (const std::uint32_t direction : {0u, 1u}) {
    SCOPED_TRACE(direction);
    core.mem_w16(0x1F801DA6, 0x0100, kNative);
    start(4, 0x80100000, kAll, kStart | direction);
    // The SPU address counts halfwords from 0x400, two per word, wrapping at 2^18: (0x400 +
    // 8,589,672,450) mod 262,144 = 0x402.
    EXPECT_EQ(SPU_CurState()->RWAddr, (0x400 + 2 * kWords) % (1u << 18))
        << "every halfword went through the transfer port";
  }
}

TEST_F(DmaController, LargeSpuUploadListsTheReturnAddressesOnTheGuestStack) {
  core.gpr[29] = 0x801FFE00;
  write(0x801FFE00, 0x80040000);  // kept
  write(0x801FFE04, 0x80001000);  // below where the filter looks for code
  write(0x801FFE08, 0x80040002);  // not word-aligned
  write(0x801FFE0C, 0x90040000);  // not in KSEG0 RAM
  write(0x801FFFFC, 0x80020000);  // kept: the last word of RAM
  ChannelLog log("spudma");
  // 2 blocks of 10,001 words are 20,002 words, 40,004 halfwords from an address of 0. lines[0] is
  // the transfer line and lines[1] the scan of the stack from sp.
  start(4, 0x80100000, 0x00020000 | 10001, kStart | 1);
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 2u);
  // Only the two kept words appear, in stack order; the low, misaligned and non-KSEG0 words are
  // dropped.
  EXPECT_EQ(lines[1], "[spudma]   [vab-caller-chain] 80040000 80020000");
  EXPECT_EQ(SPU_CurState()->RWAddr, 40'004u % (1u << 18)) << "every halfword went through the transfer port";
}

TEST_F(DmaController, OrderingTableClearLinksEachWordToTheOneBelow) {
  ChannelLog log("invalidate");
  // A clear runs downwards from MADR: each word links to the one 4 below, and the last holds the
  // end marker. Four words from 0x1000 cover 0xFF4..0x1004.
  start(6, 0x80001000, 4, kStart | kTrigger | 0x2);
  EXPECT_EQ(read(0x80001000), 0x000FFCu);
  EXPECT_EQ(read(0x80000FFC), 0x000FF8u);
  EXPECT_EQ(read(0x80000FF8), 0x000FF4u);
  EXPECT_EQ(read(0x80000FF4), 0xFFFFFFu);
  EXPECT_EQ(read(chcr(6)), 0x2u);
  EXPECT_EQ(log.take(), Lines{"[invalidate] [00000FF4,00001004) source 2"});

  // From 0x4, three words wrap: the link stored at 0 is 0xFFFFFC, the 24-bit wrap of 0 − 4, while
  // the third store wraps to RAM's last word and holds the end marker.
  start(6, 0x80000004, 3, kStart | kTrigger);
  EXPECT_EQ(read(0x80000004), 0x000000u);
  EXPECT_EQ(read(0x80000000), 0xFFFFFCu);
  EXPECT_EQ(read(0x801FFFFC), 0xFFFFFFu);
  EXPECT_EQ(log.take(), (Lines{"[invalidate] [001FFFFC,00200000) source 2", "[invalidate] [00000000,00000008) source 2"}));

  // A count of 0 clears 65,536 words.
  start(6, 0x8007FFFC, 0x00010000, kStart | kTrigger);
  // 65,536 words from 0x7FFFC run down to 0x40000, which holds the end marker; 65,536 × 4 =
  // 0x40000 bytes are invalidated.
  EXPECT_EQ(read(0x8007FFFC), 0x07FFF8u);
  EXPECT_EQ(read(0x80040000), 0xFFFFFFu);
  EXPECT_EQ(log.take(), Lines{"[invalidate] [00040000,00080000) source 2"});
}

// One colour macroblock of flat blocks: the chrominance blocks zero, the
// luminance blocks four levels, each block a DC code and the end code.
std::vector<std::uint32_t> quadrantMacroblock() {
  std::vector<std::uint32_t> words = {0xFE000000, 0xFE000000};
  // Negative levels keep their 10-bit two's complement, so −40 becomes 0x3D8.
  for (const int level : {-40, -10, 20, 50}) words.push_back(0xFE000000 | 1 << 10 | (level & 0x3FF));
  return words;
}

// The pump feeds the decoder while it takes words and drains each 32-word
// block as it becomes ready, until both transfers are done.
TEST_F(DmaController, MdecPumpMovesInputAndOutputToCompletion) {
  mdecTables();
  // Master enable plus channels 0 and 1.
  write(kDicr, 0x00830000);
  ChannelLog log("mdecdma,dmairq");
  // Output starts first: 6 blocks of 32 words, 192 words, one 16 × 16 macroblock at 3 bytes per
  // pixel. With no decoder output yet it is deferred.
  start(1, 0x80040000, 6u << 16 | 32, kStart | 0x200);
  EXPECT_EQ(log.take(), (Lines{
                            "[mdecdma] DMA1(out) start madr=00040000 bcr=00060020 words=192 canread=0",
                            "[mdecdma] DMA1(out) deferred: 192 word(s) pending, awaiting decoder output",
                        }));
  // The six input words then drive both transfers to completion within this one start; the two
  // completions owe callbacks 0x3.
  mdecCommand(kDecodeRgb24 | 6, quadrantMacroblock());
  EXPECT_EQ(log.take(), (Lines{
                            "[mdecdma] DMA0(in)  start madr=00030000 bcr=00000006 words=6",
                            "[mdecdma] DMA0(in)  complete",
                            "[dmairq] DMA0 complete: armed=1 (DICR 81830000)",
                            "[mdecdma] DMA1(out) complete",
                            "[dmairq] DMA1 complete: armed=1 (DICR 83830000)",
                        }));
  // Both CHCRs read back with the start bit cleared.
  EXPECT_EQ(read(chcr(0)), 0x201u);
  EXPECT_EQ(read(chcr(1)), 0x200u);
  EXPECT_EQ(core.dma.owed, 0x3u);
  EXPECT_FALSE(core.dma.mdecInFlight());
}

// A monochrome block is shorter than the output FIFO: its words go out
// once the decoder has made them, whatever the transfer's block size.
TEST_F(DmaController, MdecMonochromeBlockIsDelivered) {
  constexpr std::uint32_t kDecodeMono8 = 0x28000000;
  constexpr std::uint32_t kDecodeMono4 = 0x20000000;
  struct Case {
    std::uint32_t command;
    std::uint32_t bcr;
    std::uint32_t words;
  };
  // An 8-bit block is 16 words and a 4-bit block 8 words; 2 blocks of 8 words is the same 16 words
  // by another block size.
  for (const Case& c : {Case{kDecodeMono8, 16, 16}, Case{kDecodeMono8, 2u << 16 | 8, 16}, Case{kDecodeMono4, 8, 8}}) {
    SCOPED_TRACE(fmt::format("command 0x{:08X} bcr 0x{:08X}", c.command, c.bcr));
    mdecTables();
    fillRam(0x80040000, 32, 0xDEADBEEF);
    start(1, 0x80040000, c.bcr, kStart | 0x200);
    // One flat block: every word the same.
    mdecCommand(c.command | 1, {0xFE000000u | 1 << 10 | 20});
    // The word after the block must keep the fill, proving no more was written than the block
    // holds.
    EXPECT_EQ(read(chcr(1)), 0x200u) << "the transfer completed";
    const std::uint32_t first = read(0x80040000);
    EXPECT_NE(first, 0xDEADBEEFu);
    for (std::uint32_t i = 1; i < c.words; ++i) EXPECT_EQ(read(0x80040000 + 4 * i), first) << i;
    EXPECT_EQ(read(0x80040000 + 4 * c.words), 0xDEADBEEFu);
    EXPECT_EQ(read(kMdecControl) & 0x00070000u, 0x00040000u) << "the status's block field after a monochrome block";
    // Resets the decoder so the next case starts from it reset.
    write(kMdecControl, 0x80000000);
  }
}

TEST_F(DmaController, MdecOutputLandsAsTheRowsOfItsMacroblock) {
  mdecTables();
  start(1, 0x80040000, 6u << 16 | 32, kStart | 0x200);
  mdecCommand(kDecodeRgb24 | 6, quadrantMacroblock());
  std::array<std::uint32_t, 4> quadrant{};
  // The output is 16 rows of 12 words. An 8 × 8 luminance block covers 8 rows of 6 words, so block
  // b starts at word 96 × (b / 2) + 6 × (b % 2): block 3 at 102.
  for (std::uint32_t block = 0; block < 4; ++block) quadrant[block] = read(0x80040000 + 4 * (96 * (block / 2) + 6 * (block % 2)));
  for (std::uint32_t row = 0; row < 16; ++row) {
    for (std::uint32_t word = 0; word < 12; ++word) {
      EXPECT_EQ(read(0x80040000 + 4 * (12 * row + word)), quadrant[(row / 8) * 2 + word / 6]) << row << " " << word;
    }
  }
  // The levels rise from −40 to 50, so the low byte grows block by block.
  for (std::uint32_t block = 1; block < 4; ++block) EXPECT_GT(quadrant[block] & 0xFF, quadrant[block - 1] & 0xFF);
}

// A transfer that begins with the second luminance block would place its
// first rows up to 42 words before its address: here, past the top of RAM.
TEST_F(DmaController, MdecOutputNeverLandsBeforeItsTransfer) {
  mdecTables();
  mdecCommand(kDecodeRgb24 | 6, quadrantMacroblock());
  // The first 48 words go to 0x80040000, leaving the second luminance block at the head of the
  // next transfer.
  start(1, 0x80040000, 48, kStart);
  // A sentinel at the top of RAM catches any row that would wrap below address 0.
  fillRam(0x801FFF00, 64, 0x5A5A5A5A);
  ChannelLog log("mdecdma,invalidate");
  start(1, 0x80000000, 48, kStart);
  // Rows 0 to 3 of that block would land before address 0 and are dropped, 4 × 6 = 24 words. Rows
  // 4 to 7 fill words 6 to 47, [0x18, 0xC0).
  EXPECT_EQ(log.take(), (Lines{
                            "[mdecdma] DMA1(out) start madr=00000000 bcr=00000030 words=48 canread=1",
                            "[invalidate] [00000018,000000C0) source 2",
                            "[mdecdma] DMA1(out) 24 word(s) placed before the transfer's start dropped",
                            "[mdecdma] DMA1(out) complete",
                            "[mdecdma] DMA0(in)  complete",
                        }));
  for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(read(0x801FFF00 + 4 * i), 0x5A5A5A5Au) << i;
  // Rows 4 to 7 of the block land in the right-hand half of the rows from
  // the transfer's start; nothing else is written.
  for (std::uint32_t row = 0; row < 4; ++row) {
    for (std::uint32_t word = 0; word < 12; ++word) {
      EXPECT_EQ(read(0x80000000 + 4 * (12 * row + word)), word < 6 ? 0u : read(0x80000018)) << row << " " << word;
    }
  }
  EXPECT_NE(read(0x80000018), 0u);
}

TEST_F(DmaController, StalledMdecTransfersAreDiagnosedOncePerKind) {
  struct Case {
    const char* what;
    // Prepares the decoder before the transfer starts.
    void (*prepare)(Core&);
    std::string first;
    std::string again;
  };
  const auto store = [](Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w32(address, value, kNative); };
  static constexpr const char* kRetired =
      "[mdec:error] DMA0 in: 20 word(s) pending @00030000 but the decode command has retired (InCommand clear, "
      "InCounter=0xFFFF) — input remainder outlives the command; transfer cannot complete. MDEC1 status=8404FFFF";
  static constexpr const char* kWedged =
      "[mdec:error] DMA pump wedged: no progress possible. DMA0 20 word(s) pending @00030000, DMA1 0 word(s) "
      "pending @00000000, MDEC1 status=A4040013 (InCommand=1 outfifo_has_data=0)";
  const Case cases[] = {
      // Three blocks go in before the first luminance block fills the output.
      {"blocked on output",
       [](Core& core) {
         core.mem_w32(kMdecControl, kMdecDmaInAndOut, kNative);
         core.mem_w32(kMdecData, kDecodeRgb24 | 20, kNative);
       },
       "[mdecdma] DMA0(in)  deferred: 16 word(s) pending, decoder blocked on output",
       "[mdecdma] DMA0(in)  deferred: 20 word(s) pending, decoder blocked on output"},
      {"no command", [](Core& core) { core.mem_w32(kMdecControl, kMdecDmaInAndOut, kNative); },
       "[mdecdma] DMA0(in)  deferred: 20 word(s) pending, no decode command in flight",
       "[mdecdma] DMA0(in)  deferred: 20 word(s) pending, no decode command in flight"},
      {"retired",
       [](Core& core) {
         core.mem_w32(kMdecControl, kMdecDmaInAndOut, kNative);
         core.mem_w32(kMdecData, kDecodeRgb24 | 1, kNative);
         // The one-word decode is run out and its data word written straight to the data port, so
         // the command has retired before the 20-word transfer starts.
         MDEC_Run(1 << 30);
         core.mem_w32(kMdecData, 0xFE00FE00, kNative);
       },
       kRetired, kRetired},
      // DMA input is off.
      {"wedged", [](Core& core) { core.mem_w32(kMdecData, kDecodeRgb24 | 20, kNative); }, kWedged, kWedged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine stalled;
    core_test::enableDmaChannels(stalled.core);
    // 20 input words for each case; lines[0] below is the start line and lines[1] the diagnosis.
    for (std::uint32_t i = 0; i < 20; ++i) store(stalled.core, 0x80030000 + 4 * i, 0xFE000000);
    c.prepare(stalled.core);
    ChannelLog log("mdecdma");
    store(stalled.core, madr(0), 0x80030000);
    store(stalled.core, bcr(0), 20);
    store(stalled.core, chcr(0), kStart);
    Lines lines = log.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.first);
    // Pumping again with nothing changed says nothing more.
    EXPECT_EQ(stalled.core.io_read(chcr(0), 4), kStart);
    EXPECT_EQ(log.take(), Lines{});
    // A new start may report again.
    store(stalled.core, chcr(0), kStart);
    lines = log.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.again);
  }
}

TEST_F(DmaController, MdecTransferStoppedByTheGuestAbandonsItsWords) {
  ChannelLog log("mdecdma");
  start(0, 0x80030000, 20, kStart);
  start(1, 0x80040000, 8, kStart);
  log.take();
  // Clearing CHCR in flight abandons the remaining words; the second clear of channel 1 finds
  // nothing in flight and logs nothing.
  write(chcr(0), 0);
  write(chcr(1), 0);
  write(chcr(1), 0);
  EXPECT_EQ(log.take(), (Lines{
                            "[mdecdma] DMA0(in)  forced stop: 20 word(s) abandoned",
                            "[mdecdma] DMA1(out) forced stop: 8 word(s) abandoned",
                        }));
  EXPECT_FALSE(core.dma.mdecInFlight());
}

TEST_F(DmaController, ReadingMdecControlPumpsATransferInFlight) {
  fillRam(0x80030000, 4, 0xFE00FE00);
  // With no decode command, input cannot move, so the start bit stays set.
  start(0, 0x80030000, 4, kStart);
  EXPECT_EQ(read(chcr(0)), kStart);
  // A decode command the bus does not see: the next CHCR read finds it.
  MDEC_Write(0, kMdecControl, kMdecDmaInAndOut);
  // These writes bypass the bus, so only the pump run by the next CHCR read sees the command.
  MDEC_Write(0, kMdecData, kDecodeRgb24 | 4);
  // That read pumps the four words in and completes the transfer.
  EXPECT_EQ(read(chcr(0)), 0u);
  EXPECT_EQ(MDEC_Read(0, kMdecControl) & 0x2000FFFF, 0xFFFFu);
}

}  // namespace
