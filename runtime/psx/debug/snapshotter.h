#pragma once
#include <cstdint>
#include <string>

#include "quorin/log.h"

class Core;

namespace psx::debug {

// Scheduled snapshots of guest memory. Stand-in: none is ever due; each tick
// is logged on "snap". Its RAM writer is the real one.
class Snapshotter {
 public:
  void tick(Core&, std::uint32_t frame) {
    static const quorin::Channel snap{"snap"};
    quorin::debug(snap, "tick {}", frame);
  }
  // Main RAM to path and the scratchpad to path + ".spad", each whole or not
  // at all; a failure is logged on "snap".
  static bool writeRam(Core& core, const std::string& path);
};

}  // namespace psx::debug
