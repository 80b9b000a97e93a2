#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/spu/spu.h"
#include "runtime/psx/platform/veruro_device_instance.h"

class Core;
namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

// The machine's SPU: its own block of the SPU core and the SPU clock of the
// display field in progress. The free functions of psx::audio::spu work on
// the bound device; its fields are theirs.
class SpuDevice : public psx::platform::VeruroDeviceInstance<SPU_State, SPU_NewState, SPU_FreeState, SPU_BindState,
                                                             SPU_Power> {
 public:
  // Key-on low, key-on high, key-off low, key-off high.
  static constexpr int kKeyRegisters = 4;

  SpuDevice();
  // The bound device, none while no machine's SPU is bound.
  static SpuDevice* current() { return static_cast<SpuDevice*>(bound()); }
  // Gives the core back its default block when this one is current, and
  // forgets the machine so that no late access reaches a torn-down Game.
  void release();

  // The 30-byte field-clock record of the state section.
  void saveField(psx::platform::BlobWriter& out) const;
  bool loadField(psx::platform::BlobReader& in, std::string& error);

  // Bit 9: the SPU interrupt line.
  std::uint32_t irqLine = 0;
  struct WriteCounts {
    std::uint64_t all = 0, dataPort = 0, voice = 0, keyOff = 0, mainVolume = 0, cdVolume = 0;
  } writes;
  std::uint32_t lastTransferAddress = 0;
  std::uint64_t dmaWriteCalls = 0;
  std::uint64_t dmaWords = 0;
  // The register offset whose writes log a backtrace.
  std::optional<std::uint32_t> backtraceOffset;

  // Bits written to each key register since the core last made a sample.
  std::array<std::uint16_t, kKeyRegisters> pendingKeys{};
  bool armed = false;
  bool hasPreviousField = false;
  std::uint64_t fieldStart = 0;
  std::int32_t fieldLength = 0;
  std::int32_t ticksRun = 0;
  std::int32_t ticksToNextSample = 0;
  Core* machine = nullptr;
};
