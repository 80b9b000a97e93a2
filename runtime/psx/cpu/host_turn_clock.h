#pragma once
#include "quorin/log.h"

class Core;

namespace psx::cpu {

// When the next host turn is due. Stand-in: no turn is ever armed; each
// delivered field is logged on "host-turn".
class HostTurnClock {
 public:
  void onDisplayField(Core&) {
    static const quorin::Channel hostTurn{"host-turn"};
    quorin::debug(hostTurn, "onDisplayField");
  }
};

}  // namespace psx::cpu
