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

// What the display shows. Stand-in: only the video standard and whether
// the display is on.
struct DisplayArea {
  bool enabled = false;
  bool pal = false;
};

// The console GPU as a device of one machine. Stand-in: it keeps only the
// display state of GP1 words, answers 0 and logs every call on "gpu-device".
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
  DisplayArea displayArea() const { return display_; }
  // GP1 0x03 turns the display on (bit 0 clear) or off; GP1 0x08 sets the
  // video mode, PAL in bit 3.
  void gp1(std::uint32_t word) {
    quorin::debug(channel(), "gp1 {:08X}", word);
    if (word >> 24 == 0x03) display_.enabled = (word & 1) == 0;
    if (word >> 24 == 0x08) display_.pal = (word & 8) != 0;
  }

  static const quorin::Channel& channel() {
    static const quorin::Channel device{"gpu-device"};
    return device;
  }

 private:
  DisplayArea display_;
};

}  // namespace psx::gpu
