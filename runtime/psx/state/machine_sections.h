#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/dma_registers.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/input/sio0.h"
#include "runtime/psx/platform/blob.h"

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
  std::uint32_t frameTicks = 0;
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
};

// Everything a restore applies, decoded and checked.
struct DecodedMachine {
  CpuSection cpu;
  std::span<const std::uint8_t> ram;
  std::vector<psx::cpu::ImageDescription> images;
  std::span<const std::uint8_t> scratchpad;
  GteSection gte;
  GpuSection gpu;
  psx::cd::CdController::Saved cdc;
  TimingSection timing;
  psx::dma::DmaRegisters dma;
  HleSection hle;
  SioSection sio;
  CardSection card;
};

using psx::platform::BlobReader;
using psx::platform::BlobWriter;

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
// Checks the GPU core's bytes against a scratch block and the host packets
// against a scratch copy, so that applying cannot refuse.
bool readGpuSection(std::span<const std::uint8_t> payload, GpuSection& out, std::string& error);
void applyGpuSection(Game& game, GpuSection& in);

}  // namespace psx::state
