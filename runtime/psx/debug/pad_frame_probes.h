#pragma once
#include <cstdint>

#include "quorin/log.h"

class Game;

namespace psx::debug {

// The guest pokes, screenshots and pad dumps configured for given pad frames.
// Stand-in: none is applied; each serviced frame is logged on "padprobe".
class PadFrameProbes {
 public:
  void service(Game&, std::uint32_t padFrame) {
    static const quorin::Channel padprobe{"padprobe"};
    quorin::debug(padprobe, "service {}", padFrame);
  }
};

}  // namespace psx::debug
