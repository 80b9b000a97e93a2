#include "runtime/psx/core/dma.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "devices/mdec/mdec.h"
#include "quorin/log.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/movie/mdec_device.h"

namespace psx::dma {
namespace {

const quorin::Channel dmaIrqLog{"dmairq"};
const quorin::Channel mdecDmaLog{"mdecdma"};
const quorin::Channel cdcLog{"cdc"};

constexpr std::uint32_t kStartBit = 1u << 24;
constexpr std::uint32_t kTriggerBit = 1u << 28;
constexpr unsigned kOrderingTableChannel = 6;
// The ordering-table channel stores only its start, trigger and bit 30;
// its step reads as backwards, the only way it runs.
constexpr std::uint32_t kOrderingTableStored = 0x51000000u;
constexpr std::uint32_t kOrderingTableFixed = 0x2u;
constexpr std::uint32_t kAddressMask = 0xFFFFFFu;
constexpr std::uint32_t kPieceWords = 65536;
constexpr std::uint32_t kDpcr = 0x1F8010F0;
constexpr std::uint32_t kDicr = 0x1F8010F4;
constexpr std::uint32_t kChannelBase = 0x1F801080;
constexpr std::uint32_t kMdecStatus = 0x1F801824;
constexpr std::uint32_t kSpuTransferEvent = 0xF0000009;
constexpr unsigned kSpuDmaCallerChainWords = 20001;
constexpr unsigned kStackScanWords = 512;

constexpr auto kDmaWrite = psx::cpu::ExecutableWriteSource::kDma;

// A transfer that runs past the end of RAM wraps to its start, as the
// controller's address does; each written part is handed over on its own.
template <typename Visit>
void forEachRamPart(std::uint32_t start, std::uint64_t bytes, Visit&& visit) {
  if (bytes == 0) return;
  if (bytes >= Core::kRamBytes) {
    visit(GuestAddressRange{0, Core::kRamBytes});
    return;
  }
  start &= Core::kRamBytes - 1;
  const std::uint64_t end = std::uint64_t{start} + bytes;
  if (end <= Core::kRamBytes) {
    visit(GuestAddressRange{start, static_cast<std::uint32_t>(end)});
    return;
  }
  visit(GuestAddressRange{start, Core::kRamBytes});
  visit(GuestAddressRange{0, static_cast<std::uint32_t>(end - Core::kRamBytes)});
}

void reportWritten(Core& core, std::uint32_t start, std::uint64_t bytes) {
  forEachRamPart(start, bytes,
                 [&](GuestAddressRange range) { psx::cpu::notifyExecutableWrite(core, range, kDmaWrite); });
}

// CD-ROM transfers may land a code module.
void reportLanded(Core& core, std::uint32_t start, std::uint64_t bytes) {
  forEachRamPart(start, bytes, [&](GuestAddressRange range) {
    psx::cpu::notifyExecutableWrite(core, range, kDmaWrite);
    psx::code_module::publishLanding(core, range);
  });
}

// A block may name 4 Gi words. One that laps RAM (512 Ki words, four laps
// of the SPU's RAM) more than once leaves RAM and the SPU as its last laps
// do, transfer address and interrupt flag included, so the whole laps before
// them are not moved.
constexpr std::uint32_t kLapWords = Core::kRamBytes / 4;
std::uint32_t wordsMoved(std::uint32_t words) {
  return words > kLapWords ? words - (words - kLapWords) / kLapWords * kLapWords : words;
}

void storeWords(Core& core, std::uint32_t start, const std::uint32_t* words, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) core.mem_w32_unnotified((start + 4 * i) & Core::kRamWordMask, words[i]);
}

void complete(Core& core, unsigned channel) {
  DmaRegisters& dma = core.dma;
  // The channel's flag follows its own enable; only the master enable
  // decides whether the completion interrupts.
  if ((dma.dicr >> (16 + channel) & 1) != 0) dma.dicr |= 1u << (24 + channel);
  const bool armed = (armedChannels(dma.dicr) >> channel & 1) != 0;
  if (armed) dma.owed |= 1u << channel;
  quorin::debug(dmaIrqLog, "DMA{} complete: armed={} (DICR {:08X})", channel, armed ? 1 : 0, dicrAsRead(dma.dicr));
  if (armed) core.pendingWork |= 1u;
}

void finish(Core& core, unsigned channel) {
  core.dma.channels[channel].chcr &= ~(channel == kOrderingTableChannel ? kStartBit | kTriggerBit : kStartBit);
  complete(core, channel);
}

// The MDEC channels' transfers in flight: 0 feeds the decoder, 1 drains it.
struct MdecTransfer {
  const char* name;
  std::uint32_t& next;
  std::int32_t& remaining;
};

MdecTransfer mdecTransfer(DmaRegisters& dma, unsigned channel) {
  if (channel == 0) return {"DMA0(in) ", dma.mdecInNext, dma.mdecInRemaining};
  return {"DMA1(out)", dma.mdecOutNext, dma.mdecOutRemaining};
}

void startMdec(Core& core, unsigned channel) {
  const ChannelRegisters& registers = core.dma.channels[channel];
  const MdecTransfer transfer = mdecTransfer(core.dma, channel);
  const std::uint32_t words = blockWords(registers.bcr);
  if (channel == 0) {
    quorin::debug(mdecDmaLog, "{} start madr={:08X} bcr={:08X} words={}", transfer.name, registers.madr,
                  registers.bcr, words);
  } else {
    quorin::debug(mdecDmaLog, "{} start madr={:08X} bcr={:08X} words={} canread={}", transfer.name, registers.madr,
                  registers.bcr, words, MDEC_DMACanRead() ? 1 : 0);
  }
  transfer.next = registers.madr & (channel == 0 ? 0xFFFFFCu : 0xFFFFFFu);
  transfer.remaining = static_cast<std::int32_t>(words);
  if (channel == 1) core.dma.mdecOutDone = 0;
  core.mdecPumpReported = false;
  core.mdecPumpDeferral = 0;
  core.mdec_dma_pump();
}

void stopMdec(Core& core, unsigned channel) {
  const MdecTransfer transfer = mdecTransfer(core.dma, channel);
  if (transfer.remaining <= 0) return;
  quorin::debug(mdecDmaLog, "{} forced stop: {} word(s) abandoned", transfer.name, transfer.remaining);
  transfer.remaining = 0;
}

void runGpu(Core& core) {
  const ChannelRegisters& channel = core.dma.channels[2];
  const bool fromRam = (channel.chcr & 1) != 0;
  const std::uint32_t blockSize = channel.bcr & 0xFFFF;
  switch (syncMode(channel.chcr)) {
    case 1: {
      // Up to 65,535 blocks of 65,535 words. The GPU does not take the same
      // words the same way twice, so laps cannot be left out as for RAM:
      // a block longer than RAM is no game's, and its words past one lap
      // are not moved.
      const std::uint64_t bytes = std::uint64_t{channel.bcr >> 16} * 4 * blockSize;
      if (bytes > Core::kRamBytes) {
        if (!std::exchange(core.lappingGpuBlockReported, true)) {
          quorin::warn("dma", "DMA2 block of {} bytes from 0x{:08X} laps RAM; only one lap is moved (reported once)",
                       bytes, channel.madr);
        }
      }
      psx::gpu::dma2Block(core, {channel.madr, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, Core::kRamBytes))},
                          blockSize, fromRam);
      break;
    }
    case 2: psx::gpu::dma2LinkedList(core, channel.madr); break;
    default: psx::gpu::dma2Block(core, {channel.madr, blockSize * 4}, blockSize, fromRam); break;
  }
  finish(core, 2);
}

void runCdChain(Core& core) {
  ChannelRegisters& channel = core.dma.channels[3];
  psx::cd::CdController& cd = core.requireGame().cd();
  const std::uint32_t start = channel.madr & Core::kRamWordMask;
  std::uint32_t end = start;
  bool refused = false;
  const std::uint32_t total = chainWords(core, channel.madr, end, refused);
  std::uint32_t left = total;
  std::uint32_t node = start;
  for (std::uint32_t walked = 0; left > 0 && walked < kChainWordCap; ++walked) {
    const std::uint32_t header = core.mem_r32(node);
    const std::uint32_t count = std::min(header >> 24, left);
    const std::uint32_t fromFifo = cd.dmaRead(core.dmaBounce.data(), count);
    storeWords(core, node + 4, core.dmaBounce.data(), count);
    reportLanded(core, node + 4, std::uint64_t{4} * count);
    quorin::debug(cdcLog, "DMA3 chain node 0x{:08X}: {} words, FIFO {} + controller-zero {} (head LBA {})",
                  node | Core::kKseg0, count, fromFifo, count - fromFifo, cd.headLba());
    left -= count;
    if ((header & 0xFFFFFF) == 0xFFFFFF) break;
    node = header & Core::kRamWordMask;
  }
  if (refused) return;
  channel.madr = end;
  quorin::debug(cdcLog, "DMA3 chain {} words, MADR advanced to 0x{:08X}", total, channel.madr | Core::kKseg0);
}

void runCdBlock(Core& core) {
  const ChannelRegisters& channel = core.dma.channels[3];
  psx::cd::CdController& cd = core.requireGame().cd();
  const std::uint32_t start = channel.madr & Core::kRamWordMask;
  const std::uint32_t words = blockWords(channel.bcr);
  const std::uint32_t moved = wordsMoved(words);
  std::uint32_t fromFifo = 0;
  // Only the first piece can find words in the FIFO; it never holds more.
  for (std::uint32_t done = 0; done < moved; done += kPieceWords) {
    const std::uint32_t piece = std::min(moved - done, kPieceWords);
    if (done == 0) {
      fromFifo = cd.dmaRead(core.dmaBounce.data(), piece);
    } else {
      std::fill_n(core.dmaBounce.begin(), piece, 0u);
    }
    storeWords(core, start + 4 * done, core.dmaBounce.data(), piece);
  }
  reportLanded(core, start, std::uint64_t{4} * words);
  quorin::debug(cdcLog, "DMA3 {} words -> 0x{:08X}: FIFO {} + controller-zero {} (head LBA {})", words,
                start | Core::kKseg0, fromFifo, words - fromFifo, cd.headLba());
}

void runCd(Core& core) {
  if (syncMode(core.dma.channels[3].chcr) == 2) {
    runCdChain(core);
  } else {
    runCdBlock(core);
  }
  core.dma.channels[3].chcr &= ~kStartBit;
  // The FIFO reads may have raised a CD-ROM interrupt.
  core.irqStatLatch();
  complete(core, 3);
}

bool looksLikeReturnAddress(std::uint32_t value) {
  if (value < Core::kKseg0 || value >= Core::kKseg0 + Core::kRamBytes || (value & 3) != 0) return false;
  return ((((value & 0xFFFFFF) >> 13) - 15) & 0xFF) < 50;
}

// Who asked for a large sound upload: the return addresses left on the
// guest stack.
void logSpuCallerChain(Core& core) {
  const std::uint32_t sp = core.gpr[29];
  std::string chain = "  [vab-caller-chain]";
  if ((sp & 0x1F800000u) == 0) {
    const std::uint32_t offset = sp & (Core::kRamBytes - 1);
    for (std::uint32_t i = 0; i < kStackScanWords && offset + 4 * i + 4 <= Core::kRamBytes; ++i) {
      std::uint32_t value = 0;
      std::memcpy(&value, core.ram.data() + offset + 4 * i, 4);
      if (looksLikeReturnAddress(value)) chain += fmt::format(" {:08X}", value);
    }
  }
  quorin::info(core.spuDmaChannel.name(), "{}", chain);
}

void runSpu(Core& core) {
  const ChannelRegisters& channel = core.dma.channels[4];
  const std::uint32_t start = channel.madr & Core::kRamWordMask;
  const std::uint32_t words = blockWords(channel.bcr);
  const std::uint32_t moved = wordsMoved(words);
  std::uint32_t* bounce = core.dmaBounce.data();
  if ((channel.chcr & 1) != 0) {
    quorin::debug(core.spuDmaChannel, "RAM 0x{:08X} -> SPU 0x{:06X}  {} words ({} B)  pc={:08X}",
                  start | Core::kKseg0, core.dma.spuTransferAddress, words, std::uint64_t{4} * words, core.pc);
    if (words >= kSpuDmaCallerChainWords && core.spuDmaChannel.enabled()) logSpuCallerChain(core);
    for (std::uint32_t done = 0; done < moved; done += kPieceWords) {
      const std::uint32_t piece = std::min(moved - done, kPieceWords);
      for (std::uint32_t i = 0; i < piece; ++i) bounce[i] = core.mem_r32((start + 4 * (done + i)) & Core::kRamWordMask);
      psx::audio::spu::dmaWrite(bounce, piece);
    }
  } else {
    for (std::uint32_t done = 0; done < moved; done += kPieceWords) {
      const std::uint32_t read = psx::audio::spu::dmaRead(bounce, std::min(moved - done, kPieceWords));
      storeWords(core, start + 4 * done, bounce, read);
    }
    reportWritten(core, start, std::uint64_t{4} * words);
  }
  finish(core, 4);
  core.requireGame().hle().deliverEvent(kSpuTransferEvent, 0xFFFFFFFFu);
}

// Builds the ordering table backwards: each word links to the one below it,
// and the last holds the end marker.
void runOrderingTableClear(Core& core) {
  const ChannelRegisters& channel = core.dma.channels[6];
  const std::uint32_t count = (channel.bcr & 0xFFFF) == 0 ? 0x10000 : channel.bcr & 0xFFFF;
  const std::uint32_t first = channel.madr & Core::kRamWordMask;
  std::uint32_t address = first;
  for (std::uint32_t i = 0; i < count; ++i) {
    core.mem_w32_unnotified(address, i + 1 == count ? 0xFFFFFFu : (address - 4) & 0xFFFFFCu);
    address = (address - 4) & Core::kRamWordMask;
  }
  reportWritten(core, first + 4 - 4 * count, std::uint64_t{4} * count);
  finish(core, 6);
}

// Moves input words from RAM to the MDEC while it takes them.
bool feedMdec(Core& core) {
  DmaRegisters& dma = core.dma;
  MdecDevice& mdec = core.requireGame().mdec();
  bool progress = false;
  while (dma.mdecInRemaining > 0 && MDEC_DMACanWrite()) {
    std::uint32_t words[16];
    const auto count = static_cast<std::uint32_t>(std::min(dma.mdecInRemaining, 16));
    for (std::uint32_t i = 0; i < count; ++i) words[i] = core.mem_r32((dma.mdecInNext + 4 * i) & Core::kRamWordMask);
    const std::uint32_t accepted = mdec.dmaIn(words, count);
    dma.mdecInNext = (dma.mdecInNext + 4 * accepted) & 0xFFFFFF;
    dma.mdecInRemaining -= static_cast<std::int32_t>(accepted);
    progress = progress || accepted > 0;
    if (accepted < count) break;
  }
  return progress;
}

// Moves decoded output to RAM one output block at a time, or as much of one
// as the decoder has ready. A word placed before the transfer's first word
// (the transfer began inside a macroblock) is dropped: it belongs to memory
// the guest did not hand over.
bool drainMdec(Core& core) {
  DmaRegisters& dma = core.dma;
  bool progress = false;
  while (dma.mdecOutRemaining > 0 && MDEC_DMACanRead()) {
    const std::uint32_t blockSize = dma.channels[1].bcr & 0xFFFF;
    const auto wanted = static_cast<std::int32_t>(
        std::min<std::int64_t>(blockSize == 0 ? 0x10000 : blockSize, dma.mdecOutRemaining));
    std::uint32_t lowest = 0xFFFFFFFFu;
    std::uint32_t highest = 0;
    std::int32_t dropped = 0;
    std::int32_t chunk = 0;
    for (; chunk < wanted && MDEC_DMACanRead(); ++chunk) {
      std::int32_t offset = 0;
      const std::uint32_t word = MDEC_DMARead(&offset);
      if (mdecPlacement(dma.mdecOutDone++, offset, SIZE_MAX)) {
        const std::uint32_t address = (dma.mdecOutNext + 4 * static_cast<std::uint32_t>(offset)) & Core::kRamWordMask;
        core.mem_w32_unnotified(address, word);
        lowest = std::min(lowest, address);
        highest = std::max(highest, address);
      } else {
        ++dropped;
      }
      dma.mdecOutNext = (dma.mdecOutNext + 4) & 0xFFFFFF;
    }
    if (lowest <= highest) psx::cpu::notifyExecutableWrite(core, {lowest, highest + 4}, kDmaWrite);
    if (dropped > 0) {
      quorin::debug(mdecDmaLog, "DMA1(out) {} word(s) placed before the transfer's start dropped", dropped);
    }
    dma.mdecOutRemaining -= chunk;
    progress = true;
  }
  return progress;
}

void finishMdecChannels(Core& core) {
  for (const unsigned channel : {0u, 1u}) {
    const MdecTransfer transfer = mdecTransfer(core.dma, channel);
    if (transfer.remaining != 0 || (core.dma.channels[channel].chcr & kStartBit) == 0) continue;
    quorin::debug(mdecDmaLog, "{} complete", transfer.name);
    finish(core, channel);
  }
}

// A stall is logged once per kind and pending count.
void noteDeferral(Core& core, std::uint32_t kind, std::int32_t pending, const char* transfer, const char* reason) {
  const std::uint32_t key = static_cast<std::uint32_t>(pending) | kind;
  if (key == core.mdecPumpDeferral) return;
  core.mdecPumpDeferral = key;
  quorin::debug(mdecDmaLog, "{}: {} word(s) pending, {}", transfer, pending, reason);
}

void diagnoseStall(Core& core) {
  const DmaRegisters& dma = core.dma;
  const std::uint32_t status = MDEC_Read(0, kMdecStatus);
  const bool inCommand = (status >> 29 & 1) != 0;
  const bool outputEmpty = (status >> 31 & 1) != 0;
  const std::int32_t in = dma.mdecInRemaining;
  const std::int32_t out = dma.mdecOutRemaining;
  const auto reportOnce = [&](auto&&... args) {
    if (core.mdecPumpReported) return;
    core.mdecPumpReported = true;
    quorin::error("mdec", args...);
  };
  if (!inCommand && in > 0) {
    if ((status & 0xFFFF) == 0xFFFF) {
      reportOnce("DMA0 in: {} word(s) pending @{:08X} but the decode command has retired (InCommand clear, "
                 "InCounter=0xFFFF) — input remainder outlives the command; transfer cannot complete. MDEC1 "
                 "status={:08X}",
                 in, dma.mdecInNext, status);
    } else {
      noteDeferral(core, 0x3000000, in, "DMA0(in)  deferred", "no decode command in flight");
    }
    return;
  }
  if (in > 0 && !outputEmpty && out == 0) {
    noteDeferral(core, 0x1000000, in, "DMA0(in)  deferred", "decoder blocked on output");
    return;
  }
  if (in == 0 && out > 0) {
    noteDeferral(core, 0x2000000, out, "DMA1(out) deferred", "awaiting decoder output");
    return;
  }
  reportOnce("DMA pump wedged: no progress possible. DMA0 {} word(s) pending @{:08X}, DMA1 {} word(s) pending "
             "@{:08X}, MDEC1 status={:08X} (InCommand={} outfifo_has_data={})",
             in, dma.mdecInNext, out, dma.mdecOutNext, status, inCommand ? 1 : 0, outputEmpty ? 0 : 1);
}

// Whether DPCR enables the channel.
bool channelEnabled(std::uint32_t dpcr, unsigned channel) { return (dpcr >> (4 * channel + 3) & 1) != 0; }

// Whether the channel's CHCR asks for a transfer: the ordering-table
// channel needs its trigger beside the start bit.
bool requested(unsigned channel, std::uint32_t chcr) {
  const std::uint32_t wanted = channel == kOrderingTableChannel ? kStartBit | kTriggerBit : kStartBit;
  return (chcr & wanted) == wanted;
}

// Runs the transfer the channel's CHCR asks for. A channel DPCR leaves
// disabled keeps its request, start bit set, until DPCR enables it.
// Channel 5 has nothing behind it: a request a loaded state gives it stays.
void runRequested(Core& core, unsigned channel) {
  if (!requested(channel, core.dma.channels[channel].chcr) || !channelEnabled(core.dma.dpcr, channel)) return;
  switch (channel) {
    case 0:
    case 1: startMdec(core, channel); break;
    case 2: runGpu(core); break;
    case 3: runCd(core); break;
    case 4: runSpu(core); break;
    case kOrderingTableChannel: runOrderingTableClear(core); break;
    default: break;
  }
}

void writeChcr(Core& core, unsigned channel, std::uint32_t value) {
  ChannelRegisters& registers = core.dma.channels[channel];
  registers.chcr = channel == kOrderingTableChannel ? (value & kOrderingTableStored) | kOrderingTableFixed : value;
  if (channel <= 1 && (value & kStartBit) == 0) {
    stopMdec(core, channel);
    return;
  }
  runRequested(core, channel);
}

// Channels that DPCR enables now and did not before start what their CHCR
// asks for, in channel order. An MDEC transfer already under way goes on
// where it is.
void writeDpcr(Core& core, std::uint32_t value) {
  const std::uint32_t before = core.dma.dpcr;
  core.dma.dpcr = value;
  for (unsigned channel = 0; channel < core.dma.channels.size(); ++channel) {
    if (channelEnabled(before, channel) || !channelEnabled(value, channel)) continue;
    if (channel <= 1 && mdecTransfer(core.dma, channel).remaining > 0) continue;
    runRequested(core, channel);
  }
}

// A register of the controller and, for MADR, BCR and CHCR, its channel.
enum class RegisterName : std::uint8_t { kMadr, kBcr, kChcr, kDpcr, kDicr };
struct RegisterSlot {
  RegisterName name;
  unsigned channel = 0;
};

// The register whose word holds the address, or none: MADR, BCR and CHCR of
// channels 0 to 4 and 6, DPCR and DICR. Channel 5 and the fourth word of each
// channel's slot name none, so the channel never lies outside the table.
std::optional<RegisterSlot> decode(std::uint32_t physical) {
  const std::uint32_t word = physical & ~3u;
  if (word == kDpcr) return RegisterSlot{RegisterName::kDpcr};
  if (word == kDicr) return RegisterSlot{RegisterName::kDicr};
  if (word < kChannelBase || word >= kDpcr) return std::nullopt;
  const unsigned channel = (word - kChannelBase) >> 4;
  const unsigned index = (word >> 2) & 3;
  if (channel == 5 || index == 3) return std::nullopt;
  return RegisterSlot{static_cast<RegisterName>(index), channel};
}

}  // namespace

void enableChannels(Core& core, std::uint32_t channels) {
  std::uint32_t value = core.dma.dpcr;
  for (unsigned channel = 0; channel < core.dma.channels.size(); ++channel) {
    if ((channels >> channel & 1) != 0) value |= 8u << (4 * channel);
  }
  writeDpcr(core, value);
}

std::uint32_t blockWords(std::uint32_t bcr) { return (bcr >= 0x10001 ? bcr >> 16 : 1) * (bcr & 0xFFFF); }

std::uint32_t armedChannels(std::uint32_t dicr) { return (dicr >> 23 & 1) != 0 ? (dicr >> 16) & 0x7F : 0; }

std::uint32_t dicrAsRead(std::uint32_t dicr) {
  const bool flagged = (dicr >> 15 & 1) != 0 || (armedChannels(dicr) & (dicr >> 24) & 0x7F) != 0;
  return (dicr & 0x7FFFFFFFu) | (flagged ? 0x80000000u : 0);
}

std::uint32_t storeDicr(std::uint32_t old, std::uint32_t value) {
  constexpr std::uint32_t kWritten = 0x00FF803Fu;
  return ((old & ~kWritten) | (value & kWritten)) & ~(value & 0x7F000000u);
}

std::uint32_t chainWords(Core& core, std::uint32_t madr, std::uint32_t& end, bool& refused) {
  refused = false;
  const std::uint32_t start = madr & Core::kRamWordMask;
  end = start;
  std::uint32_t node = start;
  std::uint32_t total = 0;
  for (std::uint32_t walked = 0; walked < kChainWordCap; ++walked) {
    const std::uint32_t header = core.mem_r32(node);
    const std::uint32_t count = header >> 24;
    const std::uint32_t sum = total + count;
    if (sum > kChainWordCap) {
      quorin::warn("dma",
                   "chain at 0x{:08X} declares {} words at node 0x{:08X} with {} already walked, over the {}-word "
                   "ceiling; REFUSING the whole transfer rather than completing a partial one",
                   start | Core::kKseg0, count, node | Core::kKseg0, total, kChainWordCap);
      refused = true;
      end = start;
      return 0;
    }
    const bool last = (header & 0xFFFFFF) == 0xFFFFFF;
    const bool selfLinked = !last && (header & Core::kRamWordMask) == node;
    if (selfLinked) {
      quorin::warn("dma", "chain at 0x{:08X} links to itself at node 0x{:08X}; treating it as the end",
                   start | Core::kKseg0, node | Core::kKseg0);
    }
    if (last || selfLinked) {
      end = (node + 4 * count + 4) & Core::kRamWordMask;
      return sum;
    }
    node = header & Core::kRamWordMask;
    total = sum;
  }
  return total;
}

bool ownsRegister(std::uint32_t physical) { return decode(physical).has_value(); }

bool readRegister(Core& core, std::uint32_t address, std::uint32_t& value) {
  const std::uint32_t physical = address & 0x1FFFFFFFu;
  const std::optional<RegisterSlot> slot = decode(physical);
  if (!slot) return false;
  const unsigned shift = 8 * (physical & 3);
  ChannelRegisters& registers = core.dma.channels[slot->channel];
  switch (slot->name) {
    case RegisterName::kDpcr: value = core.dma.dpcr >> shift; break;
    case RegisterName::kDicr: value = dicrAsRead(core.dma.dicr) >> shift; break;
    case RegisterName::kMadr: value = registers.madr >> shift; break;
    case RegisterName::kBcr: value = registers.bcr >> shift; break;
    case RegisterName::kChcr:
      if (slot->channel <= 1 && core.dma.mdecInFlight()) core.mdec_dma_pump();
      value = registers.chcr >> shift;
      break;
  }
  return true;
}

bool writeRegister(Core& core, const GuestStore& store) {
  DmaRegisters& dma = core.dma;
  const std::optional<RegisterSlot> slot = decode(store.address & 0x1FFFFFFFu);
  if (!slot) return false;
  switch (slot->name) {
    case RegisterName::kDpcr: writeDpcr(core, store.value); break;
    case RegisterName::kDicr:
      dma.dicr = storeDicr(dma.dicr, store.value);
      quorin::debug(dmaIrqLog, "w DICR = {:08X} -> {:08X} (armed channel mask {:02X}) ra={:08X}", store.value,
                    dicrAsRead(dma.dicr), armedChannels(dma.dicr), core.gpr[31]);
      break;
    case RegisterName::kMadr: dma.channels[slot->channel].madr = store.value & kAddressMask; break;
    case RegisterName::kBcr: dma.channels[slot->channel].bcr = store.value; break;
    case RegisterName::kChcr: writeChcr(core, slot->channel, store.value); break;
  }
  return true;
}

}  // namespace psx::dma

void Core::mdec_dma_pump() {
  for (;;) {
    const bool fed = psx::dma::feedMdec(*this);
    const bool drained = psx::dma::drainMdec(*this);
    psx::dma::finishMdecChannels(*this);
    if (dma.mdecInRemaining == 0 && dma.mdecOutRemaining == 0) return;
    if (fed || drained) continue;
    MDEC_Run(0x40000000);
    if ((dma.mdecInRemaining > 0 && MDEC_DMACanWrite()) || (dma.mdecOutRemaining > 0 && MDEC_DMACanRead())) continue;
    psx::dma::diagnoseStall(*this);
    return;
  }
}
