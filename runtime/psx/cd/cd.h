#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "runtime/psx/cd/sector_layout.h"

class Core;

namespace psx::cd {
class StockLibcd;

// Whether the span lies wholly in guest RAM or the scratchpad; an empty one
// does.
bool guestBufferFits(Core& core, std::uint32_t address, std::uint64_t size);
// Writes bytes the native CD library hands the guest, tagged as a module
// load so compiled code there is thrown away. A buffer that does not lie
// wholly in guest RAM (or the scratchpad) is refused whole, with an error
// on "cd" naming `what`: nothing is written.
bool writeGuestBuffer(Core& core, std::uint32_t address, std::span<const std::uint8_t> bytes, const char* what);
// Copies guest bytes the native CD library reads; false, with an error on
// "cd", when the span is not wholly guest RAM.
bool readGuestBuffer(Core& core, std::uint32_t address, std::span<std::uint8_t> out, const char* what);
}  // namespace psx::cd

// The machine's working state of the native answers to the game's stock CD
// library: what the last command answered, where the library stands on the
// disc, the reads and streams in progress and the raw sector getSector
// serves from.
class Cd {
 public:
  static constexpr std::size_t kRawSectorBytes = psx::cd::sector::kRawBytes;

  struct StockResponse {
    std::array<std::uint8_t, 8> bytes{};
    // Nothing for address 0; false when the buffer is not guest RAM.
    bool publish(Core& core, std::uint32_t address) const;
  };

  // The getSector buffer holds nothing afterwards.
  void forgetSector() {
    sectorCursor = 0;
    sectorEnd = 0;
    bufferedLba = -1;
  }

  StockResponse lastResponse;
  bool lastResponseValid = false;
  // The LBA of the last Setloc, search or read; -1 for none.
  std::int32_t position = -1;
  std::uint32_t finiteReadActive = 0;
  // Keeps the native read loop from re-entering itself through a guest
  // callback.
  std::uint32_t readyDispatchBusy = 0;
  // A ReadN or ReadS went out through the library and was not yet stopped.
  std::uint32_t streaming = 0;
  std::uint64_t streamStartField = 0;
  std::int32_t streamStartLba = 0;
  bool streamStarted = false;
  std::array<std::uint8_t, kRawSectorBytes> sectorBuffer{};
  std::int32_t sectorCursor = 0;
  std::int32_t sectorEnd = 0;
  std::int32_t bufferedLba = -1;
  const psx::cd::StockLibcd* libcd = nullptr;
};
