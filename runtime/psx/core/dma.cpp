#include "runtime/psx/core/dma.h"

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

// Stand-in for the DMA controller: registers read back as last written, whole
// words at every lane, and no transfer ever starts.
namespace psx::dma {
namespace {

const quorin::Channel dmaLog{"dma"};

std::uint32_t* registerAt(DmaRegisters& dma, std::uint32_t address) {
  const std::uint32_t physical = address & 0x1FFFFFFCu;
  if (physical == 0x1F8010F0u) return &dma.dpcr;
  if (physical == 0x1F8010F4u) return &dma.dicr;
  ChannelRegisters& channel = dma.channels[(physical - 0x1F801080u) >> 4];
  switch (physical & 0xC) {
    case 0x0: return &channel.madr;
    case 0x4: return &channel.bcr;
    default: return &channel.chcr;
  }
}

}  // namespace

std::uint32_t readRegister(Core& core, std::uint32_t address, std::uint32_t width) {
  quorin::debug(dmaLog, "read {:08X} w{}", address, width);
  return *registerAt(core.dma, address);
}

void writeRegister(Core& core, const GuestStore& store) {
  quorin::debug(dmaLog, "write {:08X} w{} = {:08X}", store.address, store.width, store.value);
  *registerAt(core.dma, store.address) = store.value;
}

}  // namespace psx::dma

void Core::mdec_dma_pump() {
  static const quorin::Channel mdecDma{"mdecdma"};
  quorin::debug(mdecDma, "pump");
}
