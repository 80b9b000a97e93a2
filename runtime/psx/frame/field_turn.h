#pragma once
#include <cstdint>

class Core;

namespace psx::frame {

// Opens and closes every host step's display field around the title's frame
// step: the debugger's pause, the bug-report field boundary and the
// watchdog before it, snapshots and debug commands after it. It keeps no
// state of its own.
class FieldTurn {
 public:
  // A machine without a Game is a broken contract: fatal.
  static void beginField(Core& core);
  static void endField(Core& core, std::uint32_t frame);
};

}  // namespace psx::frame
