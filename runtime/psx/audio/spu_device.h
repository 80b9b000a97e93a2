#pragma once
#include "runtime/psx/audio/spu.h"

class Core;

// The machine's SPU with its own state block. Stand-in: there is no block;
// binding and powering are logged on "spu".
class SpuDevice {
 public:
  // Makes this device's block the one the SPU core works on.
  void bind() { quorin::debug(psx::audio::spu::channel(), "bind"); }
  // Power-on reset of the block.
  void power() {
    powered = true;
    quorin::debug(psx::audio::spu::channel(), "power");
  }

  bool powered = false;
  // The machine the device is bound to, none until bound.
  Core* machine = nullptr;
};
