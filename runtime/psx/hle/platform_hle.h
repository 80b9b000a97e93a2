#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

// Native handlers bound to measured guest addresses of the game's stock
// library routines. Stand-in: the binding table alone, without the stock
// replacements that use it, wired to its machine rather than its Game.
class PlatformHle {
 public:
  using Handler = void (*)(Core& core);
  static constexpr int kCapacity = 32;

  // Address 0 binds nothing; rebinding an address to the same handler is
  // accepted; a full table stops the process.
  void bindStock(std::uint32_t address, Handler handler) {
    if (address == 0) return;
    for (int i = 0; i < count_; ++i) {
      if (addresses_[i] == address && handlers_[i] == handler) return;
    }
    if (count_ == kCapacity) {
      quorin::error("plat-hle", "hardware-service table is full while registering 0x{:08X}", address);
      std::abort();
    }
    addresses_[count_] = address;
    handlers_[count_] = handler;
    ++count_;
    ++core->catalogGeneration;
  }

  Handler lookup(std::uint32_t address) const {
    for (int i = 0; i < count_; ++i) {
      if (addresses_[i] == address) return handlers_[i];
    }
    return nullptr;
  }

  Core* core = nullptr;

 private:
  std::array<std::uint32_t, kCapacity> addresses_{};
  std::array<Handler, kCapacity> handlers_{};
  int count_ = 0;
};
