#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "devices/gpu/gpu_state.h"

// A slow triangle rasterizer with its mode as run-time values, written from
// the console's rules rather than from the core's code: channels one by
// one, every interpolant evaluated from the triangle's plane at its pixel,
// every edge from its start vertex. The family's members must match it
// exactly.
namespace triangle_reference {

struct Mode {
  int g;      // 0 flat, 1 Gouraud
  int t;      // textured
  int blend;  // 0 opaque, 1 avg, 2 add, 3 sub, 4 addq
  int tm;     // 1 modulated
  int mo;     // texture depth
  int me;     // mask evaluation
};

struct CacheLine {
  std::uint16_t data[4];
  std::uint32_t tag;
};

// What the rasterizers read and change, copied out of a core block.
struct Machine {
  std::vector<std::uint16_t> vram;
  std::array<CacheLine, 256> cache;
  std::array<std::uint16_t, 256> clut;
  std::int32_t drawTime;

  std::int32_t clipX0, clipY0, clipX1, clipY1;
  bool dither, drawToDisplayed;
  std::uint32_t displayMode, displayTop, readoutField;
  bool setMask;
  std::uint32_t windowW, windowH, windowX, windowY;
  std::uint32_t pageX, pageY, texMode;
};

Machine capture(const GPU_State& gpu);

void drawTriangle(Machine& machine, const Mode& mode, const TriVertex (&vertices)[3], bool perspective);

}  // namespace triangle_reference
