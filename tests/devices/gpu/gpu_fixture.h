/*
 * Gives each test a fresh GPU state, bound, initialised, powered and granted drawing time, and
 * frees that state after the test. The helpers write and read the GP0 and GP1 ports by address and
 * expose VRAM cells.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"

// A powered GPU core on a block of its own, bound for the test.
class GpuTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kGp0 = 0x1F801810;
  static constexpr std::uint32_t kGp1 = 0x1F801814;

  void SetUp() override {
    state_ = GPU_NewState();
    GPU_BindState(state_);
    // A failed ASSERT in SetUp stops the test before its body runs.
    ASSERT_TRUE(GPU_Init(false, 0, 239, 0));
    GPU_Power();
    corvane_gpu_grant_drawtime();
  }
  void TearDown() override { GPU_FreeState(state_); }

  GPU_State& gpu() { return *state_; }
  void gp0(std::uint32_t word) { GPU_Write(kGp0, word); }
  void gp0(std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t word : words) gp0(word);
  }
  void gp0(const std::vector<std::uint32_t>& words) {
    for (std::uint32_t word : words) gp0(word);
  }
  void gp1(std::uint32_t word) { GPU_Write(kGp1, word); }
  std::uint32_t status() { return GPU_Read(kGp1); }
  std::uint32_t read() { return GPU_Read(kGp0); }
  // VRAM rows are 1024 halfwords wide. The returned reference lets tests plant pixels as well as
  // read them.
  std::uint16_t& pixel(std::uint32_t x, std::uint32_t y) { return state_->GPURAM[y * 1024 + x]; }

  GPU_State* state_ = nullptr;
};
