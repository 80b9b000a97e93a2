#pragma once
#include <array>
#include <cstdint>

// The guest's DMA completion callbacks by channel, consulted when no stock
// callback table is bound; all 0 until something stores one.
class DmaCallbackRegistry {
 public:
  std::uint32_t current(std::uint32_t channel) const { return channel < callbacks_.size() ? callbacks_[channel] : 0; }

 private:
  std::array<std::uint32_t, 7> callbacks_{};
};
