#pragma once
#include <cstdint>

#include "quorin/log.h"

namespace psx::cpu {
struct NotedPlace;
}

namespace psx::gpu {

// Where one GP0 word came from; 0 and null mean "none".
struct Gp0Origin {
  std::uint32_t wordAddress = 0;
  std::uint32_t node = 0;
  std::uint32_t writer = 0;
  const psx::cpu::NotedPlace* place = nullptr;
};

// The console GPU as a device of one machine. Stand-in: it keeps no state,
// answers 0 and logs every call on "gpu-device".
class GpuDevice {
 public:
  void gp0(std::uint32_t word, const Gp0Origin& origin) {
    quorin::debug(channel(), "gp0 {:08X} writer {}", word, origin.writer);
  }
  std::uint32_t read() {
    quorin::debug(channel(), "read");
    return 0;
  }
  std::uint32_t status(std::uint64_t ticks) {
    quorin::debug(channel(), "status at {}", ticks);
    return 0;
  }
  void noteDrawEntry(std::uint64_t field) { quorin::debug(channel(), "noteDrawEntry {}", field); }

  static const quorin::Channel& channel() {
    static const quorin::Channel device{"gpu-device"};
    return device;
  }
};

}  // namespace psx::gpu
