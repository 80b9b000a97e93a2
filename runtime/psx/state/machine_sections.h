#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/dma_registers.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/input/sio0.h"
#include "runtime/psx/platform/blob.h"
#include "runtime/psx/render/render_state.h"

class Core;
class Game;
namespace psx::gpu {
struct TapResume;
}

// The codec of every machine section. A restore reads and checks every
// section first (read*), and only when all of them decoded applies them
// (apply*), which cannot fail: a damaged section changes nothing anywhere.
namespace psx::state {

struct CpuSection {
  std::array<std::uint32_t, 32> gpr{};
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
  std::uint32_t pc = 0;
  std::array<std::uint32_t, 16> cop0{};
  std::int32_t pendingWork = 0;
};

struct GteSection {
  std::array<std::uint32_t, 64> registers{};  // 32 data then 32 control registers
  std::uint32_t flags = 0;
};

struct TimingSection {
  // The frame number the title's frame driver stamped last.
  std::uint32_t stampedFrame = 0;
  psx::frame::Timing::Counters counters;
  psx::frame::Timing::ClockSnapshot clock;
};

struct HleSection {
  std::array<Hle::EventSlot, Hle::kEventSlots> events{};
  std::uint32_t iStat = 0;
  std::uint32_t iMask = 0;
  std::int32_t chainCount = 0;
  std::array<std::uint32_t, Hle::kChainMax> chainElements{};
  std::array<std::uint32_t, Hle::kChainMax> chainPriorities{};
  std::int32_t nested = 0;
  std::int32_t delivering = 0;
  std::uint32_t customExit = 0;
  std::int32_t criticalSection = 0;
  std::uint32_t heapBase = 0;
  std::uint32_t heapSize = 0;
  std::int32_t heapInitialised = 0;
  std::int32_t heapBlockCount = 0;
  std::array<Hle::HeapBlock, Hle::kHeapBlocks> heapBlocks{};
  std::int32_t workAreaInitialised = 0;
  bool padInitialised = false;
  bool padStarted = false;
  std::int32_t deviceCount = 0;
  std::array<GuestSpan, 2> padBuffers{};
};

struct SioSection {
  Sio0::State port;
  std::uint16_t buttons = 0xFFFF;
};

struct CardSection {
  std::vector<std::uint8_t> image;
  std::array<Memcard::OpenFile, 11> files{};
  std::string pattern;
  std::uint32_t cursor = 0;
};

struct GpuSection {
  GpuSection();
  ~GpuSection();
  std::span<const std::uint8_t> payload;
  std::vector<std::uint8_t> core;
  std::optional<std::uint64_t> clock;
  // Where the host packets begin in the payload.
  std::uint64_t hostPacketsAt = 0;
  std::unique_ptr<psx::gpu::TapResume> tap;
  std::vector<psx::render::CanvasWindows> windows;
  // Where the frame presenter's held records begin.
  std::uint64_t presenterAt = 0;
};

struct SpuSection {
  std::vector<std::uint8_t> core;
  // The SPU wrapper's field run, after the core's bytes.
  std::span<const std::uint8_t> fieldRun;
};

// The native CD library's working state.
struct CdSection {
  Cd::StockResponse response;
  bool responseValid = false;
  std::int32_t position = -1;
  std::uint32_t finiteReadActive = 0;
  std::uint32_t readInProgress = 0;
  std::uint32_t streaming = 0;
  bool streamStarted = false;
  std::uint64_t streamStartField = 0;
  std::int32_t streamStartLba = 0;
  std::int32_t bufferedLba = -1;
  std::int32_t sectorCursor = 0;
  std::int32_t sectorEnd = 0;
  std::array<std::uint8_t, Cd::kRawSectorBytes> sector{};
};

// Everything a restore applies, decoded and checked.
struct DecodedMachine {
  CpuSection cpu;
  std::span<const std::uint8_t> ram;
  std::vector<psx::cpu::ImageDescription> images;
  std::span<const std::uint8_t> scratchpad;
  GteSection gte;
  GpuSection gpu;
  SpuSection spu;
  std::span<const std::uint8_t> mdec;
  psx::cd::CdController::Saved cdc;
  TimingSection timing;
  psx::dma::DmaRegisters dma;
  HleSection hle;
  SioSection sio;
  CardSection card;
  CdSection cd;
};

using psx::platform::BlobReader;
using psx::platform::BlobWriter;

// An apply whose section was checked while decoding cannot refuse; one that
// does is a broken contract between a check and its device.
[[noreturn]] void checkedStateRefused(std::string_view what, const std::string& error);

void writeCpuSection(Game& game, BlobWriter& writer);
bool readCpuSection(BlobReader& reader, CpuSection& out, std::string& error);
void applyCpuSection(Game& game, const CpuSection& in);

void writeRamSection(Game& game, BlobWriter& writer);
bool readRamSection(std::span<const std::uint8_t> payload, std::span<const std::uint8_t>& out, std::string& error);
// Also clears the ownership ledger and invalidates compiled code over RAM
// and the scratchpad; the scratchpad must be back already.
void applyRamSection(Game& game, std::span<const std::uint8_t> in);

void writeScratchpadSection(Game& game, BlobWriter& writer);
bool readScratchpadSection(std::span<const std::uint8_t> payload, std::span<const std::uint8_t>& out,
                           std::string& error);
void applyScratchpadSection(Game& game, std::span<const std::uint8_t> in);

void writeImagesSection(Game& game, BlobWriter& writer);
bool readImagesSection(BlobReader& reader, std::vector<psx::cpu::ImageDescription>& out, std::string& error);
void applyImagesSection(Game& game, const std::vector<psx::cpu::ImageDescription>& in);

void writeGteSection(Game& game, BlobWriter& writer);
bool readGteSection(BlobReader& reader, GteSection& out, std::string& error);
void applyGteSection(Game& game, const GteSection& in);

void writeCdcSection(Game& game, BlobWriter& writer);
bool readCdcSection(BlobReader& reader, psx::cd::CdController::Saved& out, std::string& error);
void applyCdcSection(Game& game, const psx::cd::CdController::Saved& in);

void writeTimingSection(Game& game, BlobWriter& writer);
bool readTimingSection(BlobReader& reader, TimingSection& out, std::string& error);
void applyTimingSection(Game& game, const TimingSection& in);

void writeDmaSection(Game& game, BlobWriter& writer);
bool readDmaSection(BlobReader& reader, psx::dma::DmaRegisters& out, std::string& error);
void applyDmaSection(Game& game, const psx::dma::DmaRegisters& in);

void writeHleSection(Game& game, BlobWriter& writer);
bool readHleSection(BlobReader& reader, HleSection& out, std::string& error);
void applyHleSection(Game& game, const HleSection& in);

void writeSioSection(Game& game, BlobWriter& writer);
bool readSioSection(BlobReader& reader, SioSection& out, std::string& error);
void applySioSection(Game& game, const SioSection& in);

bool writeCardSection(Game& game, BlobWriter& writer, std::string& error);
bool readCardSection(BlobReader& reader, CardSection& out, std::string& error);
// The one apply that can fail: the host card file is rewritten here, last of
// all, so a failure leaves the machine as it was.
bool applyCardSection(Game& game, const CardSection& in, std::string& error);

void writeGpuSection(Game& game, BlobWriter& writer);
// Checks the GPU core's bytes on a scratch block that starts as a copy of
// the machine's, and the host packets and the presenter's records on
// scratch copies, so that applying cannot refuse.
bool readGpuSection(Game& game, std::span<const std::uint8_t> payload, GpuSection& out, std::string& error);
void applyGpuSection(Game& game, GpuSection& in);

// The SPU and MDEC cores' bytes are checked on scratch blocks that start as
// copies of the game's, so that applying cannot refuse.
bool writeSpuSection(Game& game, BlobWriter& writer, std::string& error);
bool readSpuSection(Game& game, std::span<const std::uint8_t> payload, SpuSection& out, std::string& error);
void applySpuSection(Game& game, const SpuSection& in);

bool writeMdecSection(Game& game, BlobWriter& writer, std::string& error);
bool readMdecSection(Game& game, std::span<const std::uint8_t> payload, std::span<const std::uint8_t>& out,
                     std::string& error);
void applyMdecSection(Game& game, std::span<const std::uint8_t> in);

void writeCdSection(Game& game, BlobWriter& writer);
bool readCdSection(BlobReader& reader, CdSection& out, std::string& error);
void applyCdSection(Game& game, const CdSection& in);

}  // namespace psx::state
