#pragma once
#include <cstdint>

#include "quorin/log.h"

// The MDEC registers on the current MDEC state. Stand-in: reads answer 0 and
// every access is logged on "mdec".

inline const quorin::Channel& MDEC_Channel() {
  static const quorin::Channel mdec{"mdec"};
  return mdec;
}

inline std::uint32_t MDEC_Read(void*, std::uint32_t address) {
  quorin::debug(MDEC_Channel(), "read {:08X}", address);
  return 0;
}

inline void MDEC_Write(void*, std::uint32_t address, std::uint32_t value) {
  quorin::debug(MDEC_Channel(), "write {:08X} {:08X}", address, value);
}
