#pragma once
#include <array>
#include <cstdint>

namespace psx::dma {

struct ChannelRegisters {
  std::uint32_t madr = 0;
  std::uint32_t bcr = 0;
  std::uint32_t chcr = 0;
};

// Channels 0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 not modelled,
// 6 ordering-table clear. Only the MDEC channels stay in flight after the
// CHCR write that starts them.
struct DmaRegisters {
  std::array<ChannelRegisters, 7> channels{};
  std::uint32_t mdecInNext = 0;
  std::int32_t mdecInRemaining = 0;
  std::uint32_t mdecOutNext = 0;
  std::int32_t mdecOutRemaining = 0;
  // Words channel 1 has read since it started: MDEC output is placed
  // relative to them.
  std::uint32_t mdecOutDone = 0;
  // The SPU's transfer address register times 8; only the SPU DMA log shows it.
  std::uint32_t spuTransferAddress = 0;
  std::uint32_t dpcr = 0x07654321;
  // Bit 31 is computed on read, never stored.
  std::uint32_t dicr = 0;
  // Channels whose completion armed an interrupt and whose guest callback is owed.
  std::uint32_t owed = 0;

  bool mdecInFlight() const { return mdecInRemaining > 0 || mdecOutRemaining > 0; }
};

}  // namespace psx::dma
