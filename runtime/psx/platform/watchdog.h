#pragma once
#include <cstdint>

// The process-wide hang watchdog. Stand-in: it only remembers where a hang
// report would read the guest's pc and registers.
namespace psx::platform {

class Watchdog {
 public:
  static void watchGuest(const std::uint32_t* pc, const std::uint32_t* registers) {
    watchedPc = pc;
    watchedRegisters = registers;
  }
  static void forgetGuest(const std::uint32_t* pc) {
    if (watchedPc != pc) return;
    watchedPc = nullptr;
    watchedRegisters = nullptr;
  }

  static inline const std::uint32_t* watchedPc = nullptr;
  static inline const std::uint32_t* watchedRegisters = nullptr;
};

}  // namespace psx::platform
