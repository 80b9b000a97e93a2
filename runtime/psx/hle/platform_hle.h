#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/cpu/native_key.h"

class Core;
class Game;

namespace psx::hle {
struct StockVSync;
}

// Native handlers bound to measured guest addresses of the game's stock
// library routines; the host service dispatcher consults it after native
// overrides and before the BIOS vectors, and the handler returns to ra.
class PlatformHle {
 public:
  using Handler = psx::cpu::NativeFunction;
  static constexpr int kCapacity = 32;

  // False, with an error line, when the table is full or the handler would
  // replace the VSync frame boundary.
  bool insert(std::uint32_t address, Handler handler);
  // Address 0 binds nothing; a refused binding stops the process.
  void bindStock(std::uint32_t address, Handler handler);
  void bindVSync(const psx::hle::StockVSync& record);
  std::uint32_t vsyncAddress() const;
  const psx::hle::StockVSync* vsync() const { return vsync_; }
  // A run without a measured VSync has no frame boundary: fatal.
  void requireNativeFrameLoopContract() const;
  // The handler bound at exactly that address, or none.
  Handler lookup(std::uint32_t address) const {
    if (address < lowest_ || address > highest_) return nullptr;
    for (int i = 0; i < count_; ++i) {
      if (addresses_[i] == address) return handlers_[i];
    }
    return nullptr;
  }
  int count() const { return count_; }

  static void completeImmediately(Core& core);

  Game* game = nullptr;

 private:
  std::array<std::uint32_t, kCapacity> addresses_{};
  std::array<Handler, kCapacity> handlers_{};
  int count_ = 0;
  std::uint32_t lowest_ = 0xFFFFFFFF;
  std::uint32_t highest_ = 0;
  const psx::hle::StockVSync* vsync_ = nullptr;
};
