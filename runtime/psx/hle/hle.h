#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

// The native BIOS kernel. Stand-in: it has no event slots, no interrupt chain
// and serves no BIOS call; every call is logged on "hle".
class Hle {
 public:
  // Interrupts are never delivered while a native routine runs.
  bool canDispatchInterrupt(Core& core) const { return core.nativeEntry == 0 && core.placingSite == 0; }
  // Nothing takes an interrupt here, so nothing is left pending.
  void irqPoll(Core& core) {
    quorin::debug(channel(), "irqPoll");
    core.pendingWork &= ~1u;
  }
  void deliverEvent(std::uint32_t eventClass, std::uint32_t spec) {
    quorin::debug(channel(), "deliverEvent {:08X} {:08X}", eventClass, spec);
  }
  // False: the call is not implemented.
  bool dispatchBios(char vector, std::uint32_t number) {
    quorin::debug(channel(), "dispatchBios {}0:{:02X}", vector, number);
    return false;
  }
  bool biosCallKeepsHostState(char, std::uint32_t) const { return true; }
  // Bit 8: there is an action; the low byte: which.
  std::uint32_t padWorkAreaAction(std::uint32_t) const { return 0; }
  void applyPadWorkAreaAction(std::uint8_t action) { quorin::debug(channel(), "applyPadWorkAreaAction {}", action); }
  static bool isPadWorkAreaEntry(std::uint32_t address) { return (address & 0x1FFFFFEFu) == 0xE884; }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel hle{"hle"};
    return hle;
  }
};
