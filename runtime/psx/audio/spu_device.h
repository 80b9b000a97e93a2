#pragma once
#include "devices/spu/spu.h"

// The machine's SPU: its own block of the SPU core, made with the device and
// freed with it. The core's current block is process-wide, so whoever runs
// the machine binds this block before every access. Stand-in: the block
// alone; no register, transfer or field clock reaches it yet.
class SpuDevice {
 public:
  SpuDevice() : state_(SPU_NewState()) {}
  ~SpuDevice() { SPU_FreeState(state_); }
  SpuDevice(const SpuDevice&) = delete;
  SpuDevice& operator=(const SpuDevice&) = delete;

  void bind() { SPU_BindState(state_); }
  // Binds the default block when this machine's block is the current one.
  void release() {
    if (SPU_CurState() == state_) SPU_BindState(nullptr);
  }
  SPU_State* state() const { return state_; }

 private:
  SPU_State* state_;
};
