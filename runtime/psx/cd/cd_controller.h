#pragma once
#include <cstdint>

#include "quorin/log.h"

namespace psx::cd {

// The CD-ROM controller. Stand-in: register 0 selects the bank, reads answer
// 0, and every access is logged on "cdc".
class CdController {
 public:
  std::uint8_t read(std::uint32_t reg) {
    quorin::debug(channel(), "read {}", reg);
    return 0;
  }
  void write(std::uint32_t reg, std::uint8_t value) {
    quorin::debug(channel(), "write {} {:02X}", reg, value);
    if (reg == 0) bank_ = value & 3u;
  }
  std::uint32_t bank() const { return bank_; }

  // Set when the controller raised an interrupt; the machine's interrupt
  // latch moves it into I_STAT.
  bool interruptPending = false;

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel cdc{"cdc"};
    return cdc;
  }
  std::uint32_t bank_ = 0;
};

}  // namespace psx::cd
