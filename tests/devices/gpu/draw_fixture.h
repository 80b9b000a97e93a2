#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "tests/devices/gpu/gpu_fixture.h"

// A powered core drawing into the whole of VRAM, with helpers to send
// drawing commands, measure what they charge and list what they drew.
class GpuDrawTest : public GpuTest {
 protected:
  static constexpr std::int32_t kBudget = 1'000'000;

  void SetUp() override {
    GpuTest::SetUp();
    area(0, 0, 1023, 511);
  }

  void area(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    gp0({0xE3000000 | x0 | (y0 << 10), 0xE4000000 | x1 | (y1 << 10)});
  }
  void offset(std::int32_t x, std::int32_t y) {
    gp0(0xE5000000 | (static_cast<std::uint32_t>(x) & 0x7FF) | ((static_cast<std::uint32_t>(y) & 0x7FF) << 11));
  }
  // Blend mode, texture page (in 64-column units and 256-row halves), depth
  // and the sprite flips, as one draw-mode word.
  void drawMode(std::uint32_t abr, std::uint32_t pageX, std::uint32_t pageY, std::uint32_t depth,
                std::uint32_t flips = 0, bool dither = false) {
    gp0(0xE1000000 | pageX | (pageY << 4) | (abr << 5) | (depth << 7) | (dither ? 0x200u : 0u) | (flips << 12));
  }
  void mask(bool set, bool evaluate) { gp0(0xE6000000 | (set ? 1u : 0u) | (evaluate ? 2u : 0u)); }

  static std::uint32_t vertex(std::int32_t x, std::int32_t y) {
    return (static_cast<std::uint32_t>(x) & 0xFFFF) | (static_cast<std::uint32_t>(y) << 16);
  }

  // What the words charge the draw-time budget, processor charges included.
  std::int32_t cost(std::initializer_list<std::uint32_t> words) { return cost(std::vector<std::uint32_t>(words)); }
  std::int32_t cost(const std::vector<std::uint32_t>& words) {
    gpu().DrawTimeAvail = kBudget;
    for (std::uint32_t word : words) gp0(word);
    return kBudget - gpu().DrawTimeAvail;
  }

  // The positions of every pixel other than background in a rectangle,
  // row by row.
  std::vector<std::pair<int, int>> drawn(int x0, int y0, int x1, int y1, std::uint16_t background = 0) {
    std::vector<std::pair<int, int>> positions;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (pixel(x, y) != background) positions.emplace_back(x, y);
      }
    }
    return positions;
  }
  void fillVram(std::uint16_t value) {
    for (int i = 0; i < kGpuVramWidth * kGpuVramHeight; ++i) gpu().GPURAM[i] = value;
  }
};
