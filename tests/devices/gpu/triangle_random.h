#pragma once
#include <cstdint>

#include "devices/gpu/gpu_state.h"

// Random draw settings, VRAM and triangles inside the limits the polygon
// commands keep: vertices less than 1024 columns and 512 lines apart, u 0 to
// 255, v -2 to 255, colours 0 to 255. Rows and columns reach past the
// 11-bit range, so the wrap rules are exercised too.
class TriangleRandom {
 public:
  explicit TriangleRandom(std::uint64_t seed) : state_(seed) {}

  std::uint32_t next();
  // 0 to bound - 1.
  std::int32_t below(std::int32_t bound) {
    return static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(bound));
  }
  std::int32_t between(std::int32_t low, std::int32_t high) { return low + below(high - low + 1); }
  bool chance(int oneIn) { return below(oneIn) == 0; }

  // VRAM with plenty of 0x0000 (transparent) and bit-15 words.
  void fillVram(GPU_State& gpu);
  // Drawing area, dither, interlace, mask bits, texture page and window for
  // a member of texture depth depth, a random palette and budget; now and
  // then an emptied texture cache.
  void drawSettings(GPU_State& gpu, int depth);
  void triangle(TriVertex (&vertices)[3]);
  // A triangle of up to 64 x 64 pixels inside VRAM's first 1024 x 512,
  // textured one texel a pixel as 2D pictures are: u and v move with x and
  // y and stay within 0 to 255.
  void mappedTriangle(TriVertex (&vertices)[3]);
  // A sliver of 250 to 511 lines at most 12 columns wide inside VRAM's
  // first 1024 x 512: hundreds of short rows wait in one textured batch.
  void sliverTriangle(TriVertex (&vertices)[3]);
  // A triangle of up to 160 lines and 240 columns about lines -40 to 360
  // and columns 200 to 940: its halves lie inside an area of the upper
  // lines or cross its edges; now and then a sliver whose rows narrow to
  // nothing.
  void upperTriangle(TriVertex (&vertices)[3]);

 private:
  // Texture coordinates, colour and depth of a vertex placed at x, y.
  void randomAttributes(TriVertex& p);

  std::uint64_t state_;
};
