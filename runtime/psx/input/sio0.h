#pragma once
#include <cstdint>

#include "quorin/log.h"

class Core;

// The SIO0 pad port. Stand-in: no pad answers, so a read floats high; every
// call is logged on "sio".
class Sio0 {
 public:
  std::uint8_t dataRead() {
    quorin::debug(channel(), "dataRead");
    return 0xFF;
  }
  void dataWrite(std::uint8_t value) { quorin::debug(channel(), "dataWrite {:02X}", value); }
  // Transmitter ready and idle.
  std::uint32_t status() {
    quorin::debug(channel(), "status");
    return 0x5;
  }
  void ctrlWrite(std::uint16_t value) {
    quorin::debug(channel(), "ctrlWrite {:04X}", value);
    ctrl = value;
  }
  // Raises a pad acknowledge whose emulated time has come; none ever does here.
  void service(Core&) {}

  // Read and written directly by the bus.
  std::uint16_t mode = 0;
  std::uint16_t ctrl = 0;
  std::uint16_t baud = 0;

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel sio{"sio"};
    return sio;
  }
};
