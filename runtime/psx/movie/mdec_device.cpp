/*
 * Moves words between a machine's MDEC core and its DMA transfers, binding the core's block before
 * each one. A stalled port gets one large clock budget before the loop gives up. dmaOutRest drains
 * only what the status bit says is there. Each output word lands at the running count plus the
 * core's offset, and a dropped word still advances the count.
 */
#include "runtime/psx/movie/mdec_device.h"

namespace {

// Enough for any decode to finish: the clocks are a budget, not a time.
constexpr std::int32_t kBudget = 1 << 30;
constexpr std::uint32_t kStatus = 0x1F801824;
constexpr std::uint32_t kOutputEmpty = 1u << 31;

void readPlaced(MdecOutput& out) {
  std::int32_t offset = 0;
  const std::uint32_t word = MDEC_DMARead(&offset);
  if (const auto at = mdecPlacement(out.read, offset, out.words.size())) out.words[*at] = word;
  ++out.read;
}

}  // namespace

std::optional<std::size_t> mdecPlacement(std::size_t read, std::int32_t offset, std::size_t limit) {
  // Signed 64-bit sum: read 3 with offset -5 gives -2, which is refused rather than wrapped to a
  // huge index.
  const std::int64_t at = static_cast<std::int64_t>(read) + offset;
  if (at < 0 || static_cast<std::uint64_t>(at) >= limit) return std::nullopt;
  return static_cast<std::size_t>(at);
}

std::uint32_t MdecDevice::dmaIn(const std::uint32_t* words, std::uint32_t count) {
  bind();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!MDEC_DMACanWrite()) {
      // Output waiting to be read blocks input, so clocking would not help until it is read.
      if (MDEC_DMACanRead()) return i;
      MDEC_Run(kBudget);
      if (!MDEC_DMACanWrite()) return i;
    }
    MDEC_DMAWrite(words[i]);
  }
  return count;
}

std::uint32_t MdecDevice::dmaOut(MdecOutput& out, std::uint32_t count) {
  bind();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!MDEC_DMACanRead()) {
      MDEC_Run(kBudget);
      if (!MDEC_DMACanRead()) return i;
    }
    readPlaced(out);
  }
  return count;
}

std::uint32_t MdecDevice::dmaOutRest(MdecOutput& out, std::uint32_t count) {
  bind();
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((MDEC_Read(0, kStatus) & kOutputEmpty) != 0) return i;
    readPlaced(out);
  }
  return count;
}
