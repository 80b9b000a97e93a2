#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "tests/devices/spu/voice_program.h"

// What the core sent through its interrupt callback, and the CD frames it
// will take next (then silence).
struct SpuHookLog {
  std::vector<std::pair<int, bool>> irq;
  std::vector<std::pair<std::int32_t, std::int32_t>> cdFrames;
  std::size_t cdTaken = 0;
};
inline SpuHookLog& spuHooks() {
  static SpuHookLog log;
  return log;
}

// A powered SPU core on a block of its own, bound for the test, with the
// interrupt and CD input hooked. The first sample runs with the SPU disabled,
// as at the console's start, so that every voice rests in release.
class SpuTest : public testing::Test {
 protected:
  void SetUp() override {
    spuHooks() = SpuHookLog{};
    state_ = SPU_NewState();
    SPU_BindState(state_);
    SPU_Init();
    SPU_Power();
    SPU_SetIrqAssert([](int line, bool level) { spuHooks().irq.emplace_back(line, level); });
    SPU_SetCdAudioSource([](std::int32_t frame[2]) {
      SpuHookLog& hooks = spuHooks();
      frame[0] = frame[1] = 0;
      if (hooks.cdTaken < hooks.cdFrames.size()) {
        frame[0] = hooks.cdFrames[hooks.cdTaken].first;
        frame[1] = hooks.cdFrames[hooks.cdTaken].second;
        ++hooks.cdTaken;
      }
    });
    samples(1);
    s().OutputCount = 0;
  }
  void TearDown() override {
    SPU_SetIrqAssert(nullptr);
    SPU_SetCdAudioSource(nullptr);
    SPU_FreeState(state_);
  }

  SPU_State& s() { return *state_; }
  SPU_Voice& voice(unsigned v) { return state_->Voices[v]; }
  static void write(std::uint32_t offset, std::uint16_t value) { spu_program::reg(offset, value); }
  static std::uint16_t read(std::uint32_t offset) { return SPU_Read(0, spu_program::kWindow + offset); }
  static void samples(int n) { SPU_UpdateFromCDC(kSpuTicksPerSample * n); }
  // The newest output frame.
  std::pair<std::int16_t, std::int16_t> lastFrame() {
    const std::int16_t* frame = state_->OutputFrames[state_->OutputCount - 1];
    return {frame[0], frame[1]};
  }

  SPU_State* state_ = nullptr;
};
