#pragma once
#include <cstdint>

#include "quorin/log.h"

// The SPU registers, the 1,024 bytes from 0x1F801C00. Stand-in: reads answer
// 0 and every access is logged on "spu".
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

}  // namespace psx::audio::spu
