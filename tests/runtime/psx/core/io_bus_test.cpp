#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/state/machine_sections.h"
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

// The first refusal of an unaligned access is a warning that begins so;
// later ones are the debug line on "io".
std::string refusalWarning(const char* kind, unsigned bits, std::uint32_t address) {
  return fmt::format("[io:warn] unaligned {}{} @ 0x{:08X} refused (", kind, bits, address);
}

std::string refusal(const char* kind, unsigned bits, std::uint32_t address) {
  return fmt::format("[io] unaligned {}{} @ 0x{:08X} refused", kind, bits, address);
}

// Every device the bus reaches, as a save state keeps it, with the
// machine's pending-work flags.
std::vector<std::uint8_t> deviceState(Game& game) {
  psx::platform::BlobWriter writer;
  std::string error;
  psx::state::writeCpuSection(game, writer);
  psx::state::writeHleSection(game, writer);
  psx::state::writeSioSection(game, writer);
  psx::state::writeTimingSection(game, writer);
  psx::state::writeDmaSection(game, writer);
  psx::state::writeCdcSection(game, writer);
  psx::state::writeGpuSection(game, writer);
  EXPECT_TRUE(psx::state::writeSpuSection(game, writer, error)) << error;
  EXPECT_TRUE(psx::state::writeMdecSection(game, writer, error)) << error;
  return writer.take();
}

std::vector<std::uint8_t> dmaState(Game& game) {
  psx::platform::BlobWriter writer;
  psx::state::writeDmaSection(game, writer);
  return writer.take();
}

// A register word of every device window: the pad port's data, mode and
// control, and baud; I_STAT and I_MASK; MADR, BCR and CHCR of the MDEC-in
// channel, CHCR of the SPU and ordering-table channels, DPCR and DICR; the
// timers' counters, modes and targets; the CD-ROM controller; GP0 and GP1;
// the MDEC's two ports; the SPU's first voice, its transfer address, data
// port and control, status, and last word.
constexpr std::uint32_t kRegisterWords[] = {
    0x1F801040, 0x1F801048, 0x1F80104C, 0x1F801070, 0x1F801074, 0x1F801080, 0x1F801084, 0x1F801088,
    0x1F8010C8, 0x1F8010E8, 0x1F8010F0, 0x1F8010F4, 0x1F801100, 0x1F801104, 0x1F801108, 0x1F801110,
    0x1F801120, 0x1F801124, 0x1F801128, 0x1F801800, 0x1F801810, 0x1F801814, 0x1F801820, 0x1F801824,
    0x1F801C00, 0x1F801DA4, 0x1F801DA8, 0x1F801DAC, 0x1F801FFC,
};

// Where in a register's word an access of a width cannot start.
struct Misalignment {
  std::uint32_t offset;
  std::uint32_t width;
};
constexpr Misalignment kMisalignments[] = {{1, 4}, {2, 4}, {3, 4}, {1, 2}, {3, 2}};

// The lines of a guest run but the BREAK that ends it.
Lines withoutBreaks(Lines lines) {
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("[break] "); });
  return lines;
}

// The routines of the unaligned-access guest program, by their word in its
// table. Each of the pairs from kStoreRightFirst on comes in three forms,
// one routine each (PairForm).
enum UnalignedRoutine : std::uint32_t {
  kStoreWord,
  kStoreHalf,
  kLoadWord,
  kLoadHalf,
  kStorePair,
  kLoadPair,
  kStoreRightFirst,
  kStoreLeftFirst = kStoreRightFirst + 3,
  kStoreApart = kStoreLeftFirst + 3,
  kLoadRightFirst = kStoreApart + 3,
  kLoadLeftFirst = kLoadRightFirst + 3,
  kLoadApart = kLoadLeftFirst + 3,
};

// How the recompiler meets a pair: joined into one access, with halves that
// name no one word, or interpreted as the guest wrote it.
enum PairForm : std::uint32_t { kJoined, kUnjoined, kInterpreted };
constexpr const char* kPairFormNames[] = {"joined", "unjoined", "interpreted"};

// Runs a routine of the program to its BREAK with a0 and a1, twice (the
// second time through the code the first run compiled), and answers v0.
std::uint32_t runUnaligned(Core& core, const core_test::GuestImage& image, UnalignedRoutine routine,
                           std::uint32_t address, std::uint32_t value) {
  std::uint32_t loaded = 0;
  for (int pass = 0; pass < 2; ++pass) {
    core.gpr[2] = 0xDEADBEEF;
    core.gpr[4] = address;
    core.gpr[5] = value;
    const psx::cpu::ExecutionResult result =
        core.mrecExecutor().executeUntilExit(core.mem_r32(image.base + 4 * routine), {100'000, 100});
    EXPECT_EQ(result.reason, psx::cpu::ExecutionExitReason::kHostService) << result.message;
    EXPECT_EQ(result.message, "break");
    if (pass == 1) {
      EXPECT_EQ(core.gpr[2], loaded) << "both passes load the same";
    }
    loaded = core.gpr[2];
  }
  return loaded;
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

// A native's pointer can name any address. A halfword or word that does not
// start at a multiple of its width names no register: it reaches no device,
// reads 0, and only the first is reported. A word store over DPCR's or
// DICR's upper lanes once reached a DMA channel past the table and wrote the
// MDEC transfer's bookkeeping.
TEST(IoBus, UnalignedAccessesReachNoDevice) {
  Machine machine;
  Core& core = machine.core;
  core_test::enableDmaChannels(core);
  const std::uint32_t dpcr = core.dma.dpcr;
  const std::vector<std::uint8_t> before = deviceState(machine.game);
  ChannelLog log(kDeviceChannels);
  bool first = true;
  for (const std::uint32_t word : kRegisterWords) {
    for (const Misalignment m : kMisalignments) {
      // Through the physical address and through the uncached segment.
      for (const std::uint32_t address : {word + m.offset, (word + m.offset) | 0xA0000000u}) {
        SCOPED_TRACE(fmt::format("{:08X} w{}", address, m.width));
        if (m.width == 4) {
          core.mem_w32(address, 0x00ABCDEF, kNative);
        } else {
          core.mem_w16(address, 0xCDEF, kNative);
        }
        const Lines stored = log.take();
        ASSERT_EQ(stored.size(), 1u) << fmt::format("{}", fmt::join(stored, "\n"));
        if (first) {
          EXPECT_EQ(stored[0].rfind(refusalWarning("write", m.width * 8, address), 0), 0u) << stored[0];
          first = false;
        } else {
          EXPECT_EQ(stored[0], refusal("write", m.width * 8, address));
        }
        EXPECT_EQ(m.width == 4 ? core.mem_r32(address) : core.mem_r16(address), 0u);
        EXPECT_EQ(log.take(), Lines{refusal("read", m.width * 8, address)});
        EXPECT_TRUE(deviceState(machine.game) == before) << "a device changed";
      }
    }
  }
  EXPECT_EQ(core.dma.mdecInNext, 0u);
  EXPECT_EQ(core.dma.mdecInRemaining, 0);
  // The registers themselves still answer.
  EXPECT_EQ(core.mem_r32(0x1F8010F0), dpcr);
  core.mem_w32(0x1F801074, 0x5, kNative);
  EXPECT_EQ(core.mem_r16(0x1F801074), 0x5);
}

// Whoever must know beforehand whether a store lands (the debugger, which
// refuses one that would not) asks the bus, which answers as the store
// itself then fares: at every byte of the register window, at every width,
// and where nothing but the bus's refusal answers.
TEST(IoBus, SaysBeforehandWhetherItTakesAStore) {
  Machine machine;
  Core& core = machine.core;
  std::vector<std::uint32_t> addresses = {0x00900000, 0x1F000000, 0x1F7FFFFC, 0x1FC00000,
                                         0x1F8003FE, 0x1F8003FC, 0x807FFFFC};
  for (std::uint32_t address = 0x1F801000; address < 0x1F802000; ++address) addresses.push_back(address);
  ChannelLog log("io");
  for (const std::uint32_t address : addresses) {
    for (const std::uint32_t width : {1u, 2u, 4u}) {
      SCOPED_TRACE(fmt::format("{:08X} w{}", address, width * 8));
      const bool takes = core.takesStore(address, width);
      if (width == 1) core.mem_w8(address, 0, kNative);
      if (width == 2) core.mem_w16(address, 0, kNative);
      if (width == 4) core.mem_w32(address, 0, kNative);
      const Lines lines = log.take();
      const bool dropped = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[io] write") || line.find("unaligned write") != std::string::npos;
      });
      EXPECT_NE(takes, dropped) << fmt::format("{}", fmt::join(lines, "\n"));
    }
  }
}

// Compiled guest code makes its loads and stores at whatever address its
// registers name, as the interpreter does: the console's address error is
// not modelled, and the bus refuses them as it refuses a native's.
TEST(IoBus, UnalignedGuestAccessesReachNoDevice) {
  Machine machine;
  Core& core = machine.core;
  const core_test::GuestImage image =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_core_unaligned_io.exe", "unaligned io");
  core_test::enableDmaChannels(core);
  core.mem_w32(0x1F801074, 0x5, kNative);
  const std::vector<std::uint8_t> dmaBefore = dmaState(machine.game);
  struct Case {
    UnalignedRoutine routine;
    std::uint32_t address;
    unsigned bits;
  };
  const Case cases[] = {
      {kStoreWord, 0x1F8010F1, 32}, {kStoreWord, 0x1F8010F2, 32}, {kStoreWord, 0xBF8010F3, 32},
      {kStoreWord, 0x1F8010F5, 32}, {kStoreWord, 0x1F8010F6, 32}, {kStoreWord, 0x1F8010F7, 32},
      {kStoreHalf, 0x1F801075, 16}, {kStoreWord, 0x1F801076, 32}, {kLoadWord, 0x1F8010F1, 32},
      {kLoadWord, 0x1F801816, 32},  {kLoadHalf, 0x1F801FFF, 16},  {kLoadHalf, 0x1F801075, 16},
  };
  ChannelLog log(kDeviceChannels);
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X} routine {}", c.address, static_cast<int>(c.routine)));
    const bool load = c.routine == kLoadWord || c.routine == kLoadHalf;
    EXPECT_EQ(runUnaligned(core, image, c.routine, c.address, 0x00ABCDEF), load ? 0u : 0xDEADBEEFu);
    const char* kind = load ? "read" : "write";
    // The recompiler hands the bus the address without its segment.
    const std::uint32_t physical = c.address & 0x1FFFFFFFu;
    const Lines lines = withoutBreaks(log.take());
    ASSERT_EQ(lines.size(), 2u) << fmt::format("{}", fmt::join(lines, "\n"));
    if (first) {
      EXPECT_EQ(lines[0].rfind(refusalWarning(kind, c.bits, physical), 0), 0u) << lines[0];
      first = false;
    } else {
      EXPECT_EQ(lines[0], refusal(kind, c.bits, physical));
    }
    EXPECT_EQ(lines[1], refusal(kind, c.bits, physical));
  }
  EXPECT_TRUE(dmaState(machine.game) == dmaBefore) << "the DMA controller changed";
  EXPECT_EQ(core.dma.mdecInNext, 0u);
  EXPECT_EQ(core.dma.mdecInRemaining, 0);
  EXPECT_EQ(machine.game.iMask, 0x5u);
}

// An SWR and SWL (LWR and LWL) pair that names one unaligned word is no
// unaligned access: at a device it is made as the pair makes it, each
// aligned word merged with the part the pair keeps, even once the
// recompiler joins the pair into one access.
TEST(IoBus, GuestUnalignedWordPairsReachTheWordsTheyTouch) {
  Machine machine;
  Core& core = machine.core;
  const core_test::GuestImage image =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_core_unaligned_io.exe", "unaligned io");
  core.mem_w32(0x1F8010A0, 0x00ABCDEF, kNative);
  core.mem_w32(0x1F8010A4, 0x55667788, kNative);
  ChannelLog log(kDeviceChannels);
  runUnaligned(core, image, kStorePair, 0x1F8010A2, 0x11223344);
  EXPECT_EQ(core.dma.channels[2].madr, 0x0044CDEFu) << "the low half kept, an address register's 24 bits";
  EXPECT_EQ(core.dma.channels[2].bcr, 0x55661122u);
  EXPECT_EQ(runUnaligned(core, image, kLoadPair, 0x1F8010A2, 0), 0x11220044u);
  EXPECT_EQ(withoutBreaks(log.take()), Lines{});
}

// Every device as a save state keeps it, section by section, named: the
// CPU's is left out, as its pc is each routine's own.
using Sections = std::vector<std::pair<const char*, std::vector<std::uint8_t>>>;

// A section writer that cannot fail, in the form of those that can.
template <void (*kWrite)(Game&, psx::platform::BlobWriter&)>
bool writeAlways(Game& game, psx::platform::BlobWriter& writer, std::string&) {
  kWrite(game, writer);
  return true;
}

Sections deviceSections(Game& game) {
  using Write = bool (*)(Game&, psx::platform::BlobWriter&, std::string&);
  const std::pair<const char*, Write> writes[] = {
      {"hle", writeAlways<psx::state::writeHleSection>},       {"sio", writeAlways<psx::state::writeSioSection>},
      {"timing", writeAlways<psx::state::writeTimingSection>}, {"dma", writeAlways<psx::state::writeDmaSection>},
      {"cdc", writeAlways<psx::state::writeCdcSection>},       {"gpu", writeAlways<psx::state::writeGpuSection>},
      {"spu", psx::state::writeSpuSection},                    {"mdec", psx::state::writeMdecSection},
  };
  Sections sections;
  for (const auto& [name, write] : writes) {
    psx::platform::BlobWriter writer;
    std::string error;
    EXPECT_TRUE(write(game, writer, error)) << name << ": " << error;
    sections.emplace_back(name, writer.take());
  }
  return sections;
}

// What the runs of a pair leave, pass by pass: how each ended, the value
// loaded, the device lines without the guest's pc and ra, and the devices.
struct PairRuns {
  Lines endings;
  std::vector<std::uint32_t> loaded;
  std::vector<Lines> lines;
  std::vector<Sections> devices;
};

// Runs one form of a pair twice on a machine of its own, a0 and a2 holding
// the address and a1 the value (the second time through the code the first
// run compiled, and the classes its accesses learnt).
PairRuns runPair(UnalignedRoutine pair, PairForm form, std::uint32_t address, std::uint32_t value) {
  Machine machine;
  Core& core = machine.core;
  const core_test::GuestImage image =
      core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_core_unaligned_io.exe", "unaligned io");
  core_test::enableDmaChannels(core);
  ChannelLog log(kDeviceChannels);
  const std::uint32_t routine = std::uint32_t{pair} + form;
  PairRuns runs;
  for (int pass = 0; pass < 2; ++pass) {
    core.gpr[2] = 0xDEADBEEF;
    core.gpr[4] = address;
    core.gpr[5] = value;
    core.gpr[6] = address;
    const psx::cpu::ExecutionResult result =
        core.mrecExecutor().executeUntilExit(core.mem_r32(image.base + 4 * routine), {100'000, 100});
    runs.endings.push_back(fmt::format("{} {}", static_cast<int>(result.reason), result.message));
    runs.loaded.push_back(core.gpr[2]);
    Lines lines;
    for (const std::string& line : withoutBreaks(log.take())) {
      lines.push_back(line.substr(0, std::min(line.find(" (ra="), line.find(" pc="))));
    }
    runs.lines.push_back(std::move(lines));
    runs.devices.push_back(deviceSections(machine.game));
  }
  return runs;
}

// A pair of LWR and LWL (SWR and SWL) that names one unaligned word reaches
// the devices as its two instructions do, however the recompiler meets it:
// each half through its aligned word in the guest's order, the device clock
// at each half where its instruction is, whether the halves follow one
// another or not. The words: the pad port's data (SWL's half sends a byte),
// the MDEC-in channel's control (SWR's half starts the channel), timer 2's
// counter, and its counter and mode.
TEST(IoBus, GuestUnalignedWordPairsReachDevicesAsTheirTwoInstructions) {
  struct Word {
    std::uint32_t address;
    std::uint32_t value;
  };
  const Word words[] = {{0x1F80103D, 0x01000000}, {0x1F801089, 0x00010002}, {0x1F80111F, 0x00123400},
                        {0x1F801122, 0x00001234}};
  const std::pair<const char*, UnalignedRoutine> pairs[] = {
      {"swr then swl", kStoreRightFirst}, {"swl then swr", kStoreLeftFirst}, {"swr, other work, swl", kStoreApart},
      {"lwr then lwl", kLoadRightFirst},  {"lwl then lwr", kLoadLeftFirst},  {"lwr, other work, lwl", kLoadApart},
  };
  for (const auto& [name, pair] : pairs) {
    for (const Word& word : words) {
      SCOPED_TRACE(fmt::format("{} at {:08X}", name, word.address));
      const PairRuns expected = runPair(pair, kInterpreted, word.address, word.value);
      for (const PairForm form : {kJoined, kUnjoined}) {
        SCOPED_TRACE(kPairFormNames[form]);
        const PairRuns got = runPair(pair, form, word.address, word.value);
        EXPECT_EQ(got.endings, expected.endings);
        EXPECT_EQ(got.loaded, expected.loaded);
        EXPECT_EQ(got.lines, expected.lines);
        for (std::size_t pass = 0; pass < 2; ++pass) {
          for (std::size_t k = 0; k < expected.devices[pass].size(); ++k) {
            EXPECT_TRUE(got.devices[pass][k] == expected.devices[pass][k])
                << "pass " << pass << ", " << expected.devices[pass][k].first;
          }
        }
      }
    }
  }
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
