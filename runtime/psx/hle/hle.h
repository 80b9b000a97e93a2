#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

// The native BIOS kernel. Stand-in: it has no event slots and no interrupt
// chain; every call is logged on "hle".
class Hle {
 public:
  void irqPoll(Core&) { quorin::debug(channel(), "irqPoll"); }
  void deliverEvent(std::uint32_t eventClass, std::uint32_t spec) {
    quorin::debug(channel(), "deliverEvent {:08X} {:08X}", eventClass, spec);
  }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel hle{"hle"};
    return hle;
  }
};
