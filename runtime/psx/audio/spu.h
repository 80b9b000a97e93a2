#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>

#include "quorin/log.h"

// The SPU registers, the 1,024 bytes from 0x1F801C00, and its DMA port.
// Stand-in: reads answer 0 and every access is logged on "spu"; words a DMA
// writes are queued and a DMA read takes them back in the same order.
namespace psx::audio::spu {

inline const quorin::Channel& channel() {
  static const quorin::Channel spu{"spu"};
  return spu;
}

inline std::uint16_t read(std::uint32_t address) {
  quorin::debug(channel(), "read {:08X}", address);
  return 0;
}

inline void write(std::uint32_t address, std::uint16_t value) {
  quorin::debug(channel(), "write {:08X} {:04X}", address, value);
}

inline std::deque<std::uint32_t>& dmaQueue() {
  static std::deque<std::uint32_t> queue;
  return queue;
}

inline void dmaWrite(const std::uint32_t* words, std::uint32_t count) {
  quorin::debug(channel(), "dmaWrite {}", count);
  dmaQueue().insert(dmaQueue().end(), words, words + count);
}

// Fills up to count words; answers how many.
inline std::uint32_t dmaRead(std::uint32_t* buffer, std::uint32_t count) {
  std::deque<std::uint32_t>& queue = dmaQueue();
  const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, queue.size()));
  std::copy_n(queue.begin(), n, buffer);
  queue.erase(queue.begin(), queue.begin() + n);
  quorin::debug(channel(), "dmaRead {} of {}", n, count);
  return n;
}

}  // namespace psx::audio::spu
