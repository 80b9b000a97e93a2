#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

namespace psx::debug {

// Scheduled snapshots of guest memory. Stand-in: none is ever due; each tick
// is logged on "snap".
class Snapshotter {
 public:
  void tick(Core&, std::uint32_t frame) {
    static const quorin::Channel snap{"snap"};
    quorin::debug(snap, "tick {}", frame);
  }
};

}  // namespace psx::debug
