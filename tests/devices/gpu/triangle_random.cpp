/*
 * Deterministic generator for the triangle tests. Every helper draws from next, which advances the
 * one 64-bit state, so a seed replays the same VRAM, draw settings and vertices only if the calls
 * come in the same order. fillVram and drawSettings write GPU_State, and the four shape methods
 * fill a caller's three vertices.
 */
#include "tests/devices/gpu/triangle_random.h"

#include <algorithm>
#include <cstdlib>

#include "devices/gpu/gpu_commands.h"

// Adds a fixed odd constant to the state and mixes the sum with xor-shifts and multiplies. The
// result is bits 16 to 47 of the mixed word.
std::uint32_t TriangleRandom::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
}

namespace {

// One word in 12 is zero and one in 12 of the rest is only bit 15. The others are the low 16 bits
// of next.
std::uint16_t texelWord(TriangleRandom& random) {
  if (random.chance(12)) return 0;
  if (random.chance(12)) return 0x8000;
  return static_cast<std::uint16_t>(random.next());
}

}  // namespace

void TriangleRandom::fillVram(GPU_State& gpu) {
  for (int i = 0; i < kGpuVramWidth * kGpuVramHeight; ++i) gpu.GPURAM[i] = texelWord(*this);
}

void TriangleRandom::drawSettings(GPU_State& gpu, int depth) {
  if (chance(2)) {
    gpu.ClipX0 = 0;
    gpu.ClipY0 = 0;
    gpu.ClipX1 = 1023;
    gpu.ClipY1 = chance(2) ? 511 : 1023;
  } else {
    gpu.ClipX0 = below(1024);
    gpu.ClipY0 = below(1024);
    // One right edge in 8 lands anywhere, so it can fall left of ClipX0 and leave the area empty.
    // Otherwise it is at most 399 columns right of ClipX0, capped at 1023.
    gpu.ClipX1 = chance(8) ? below(1024) : std::min(1023, gpu.ClipX0 + below(400));
    gpu.ClipY1 = chance(8) ? below(1024) : std::min(1023, gpu.ClipY0 + below(300));
  }
  gpu.dtd = chance(2);
  gpu.dfe = chance(3);
  gpu.DisplayMode = chance(2) ? 0x24 : below(256);
  gpu.DisplayFB_YStart = below(512);
  gpu.field_ram_readout = chance(2);
  gpu.MaskSetOR = chance(3) ? 0x8000 : 0;
  // Members with mo 2 get texture mode 2 or 3; mo 0 and 1 get their own number.
  const std::uint32_t mode = depth == 2 ? 2 + below(2) : depth;
  SetTPage(gpu, below(32) | (mode << 7));
  gpu.tww = chance(2) ? 0 : below(32);
  gpu.twh = chance(2) ? 0 : below(32);
  gpu.twx = below(32);
  gpu.twy = below(32);
  RecalcTexWindowStuff(gpu);
  for (std::uint16_t& entry : gpu.CLUT_Cache) entry = texelWord(*this);
  if (chance(4)) InvalidateTexCache(gpu);
  // All 32 random bits are used, so about half the budgets start negative.
  gpu.DrawTimeAvail = static_cast<std::int32_t>(next());
}

void TriangleRandom::triangle(TriVertex (&vertices)[3]) {
  const int size = below(20);
  // Sizes 0 to 13 keep the vertices within 40 pixels, 14 to 18 within 200, and 19 within the full
  // 1023 x 511 spread.
  const std::int32_t spanX = size < 14 ? 40 : size < 19 ? 200 : 1023;
  const std::int32_t spanY = size < 14 ? 40 : size < 19 ? 200 : 511;
  const std::int32_t left = between(-300, 1300), top = between(-200, 1100);
  // A narrow texture spread, or the full one.
  const std::int32_t uvBase = below(200), uvSpread = chance(2) ? 256 : 24;
  for (TriVertex& v : vertices) {
    v.x = left + below(spanX + 1);
    v.y = top + below(spanY + 1);
    v.u = std::min(255, uvBase + below(uvSpread));
    // One v in 10 is 0, -1 or -2.
    v.v = chance(10) ? -below(3) : std::min(255, uvBase + below(uvSpread));
    v.r = below(256);
    v.g = below(256);
    v.b = below(256);
    v.precise[0] = static_cast<float>(v.x) + static_cast<float>(below(100)) / 128.0f;
    v.precise[1] = static_cast<float>(v.y) + static_cast<float>(below(100)) / 128.0f;
    v.precise[2] = 0.25f + static_cast<float>(below(1000)) / 256.0f;
  }
  // Shared lines, shared columns and lines through all three vertices.
  switch (below(8)) {
    case 0: vertices[1].y = vertices[below(2) * 2].y; break;
    case 1: vertices[below(3)].x = vertices[below(3)].x; break;
    case 2:
      // Continues the line from vertex 0 through vertex 1 by the same step: x 10 and x 30 put
      // vertex 2 at x 50. If that breaks the limits measured from vertex 0, vertex 2 becomes a
      // copy of vertex 1.
      vertices[2].x = vertices[1].x + (vertices[1].x - vertices[0].x);
      vertices[2].y = vertices[1].y + (vertices[1].y - vertices[0].y);
      if (std::abs(vertices[2].x - vertices[0].x) > 1023 || std::abs(vertices[2].y - vertices[0].y) > 511) {
        vertices[2] = vertices[1];
      }
      break;
    default: break;
  }
}

void TriangleRandom::mappedTriangle(TriVertex (&vertices)[3]) {
  const std::int32_t left = below(1024 - 64), top = below(512 - 64), u = below(192), v = below(192);
  for (TriVertex& p : vertices) {
    p.x = left + below(65);
    p.y = top + below(65);
    // Offsets stay below 65 and bases below 192, so u and v reach at most 255.
    p.u = u + (p.x - left);
    p.v = v + (p.y - top);
    p.r = below(256);
    p.g = below(256);
    p.b = below(256);
    p.precise[0] = static_cast<float>(p.x);
    p.precise[1] = static_cast<float>(p.y);
    p.precise[2] = 1.0f;
  }
}

void TriangleRandom::randomAttributes(TriVertex& p) {
  p.u = below(256);
  p.v = below(256);
  p.r = below(256);
  p.g = below(256);
  p.b = below(256);
  p.precise[0] = static_cast<float>(p.x);
  p.precise[1] = static_cast<float>(p.y);
  p.precise[2] = 0.25f + static_cast<float>(below(1000)) / 256.0f;
}

void TriangleRandom::sliverTriangle(TriVertex (&vertices)[3]) {
  const std::int32_t left = below(1024 - 12), top = below(512 - 511), height = between(250, 511);
  // The middle vertex lies between the first and last lines, so the sliver spans exactly height
  // lines.
  const std::int32_t lines[3] = {top, top + below(height + 1), top + height};
  for (int i = 0; i < 3; ++i) {
    TriVertex& p = vertices[i];
    p.x = left + below(13);
    p.y = lines[i];
    randomAttributes(p);
  }
}

void TriangleRandom::upperTriangle(TriVertex (&vertices)[3]) {
  const std::int32_t left = between(200, 700), top = between(-40, 200);
  for (TriVertex& p : vertices) {
    p.x = left + below(241);
    p.y = top + below(161);
    randomAttributes(p);
  }
  if (chance(4)) {
    // The third vertex near the line through the other two.
    vertices[2].x = std::clamp(vertices[1].x + (vertices[1].x - vertices[0].x) / 2 + between(-1, 1), left, left + 240);
    vertices[2].y = std::clamp(vertices[1].y + (vertices[1].y - vertices[0].y) / 2, top, top + 160);
  }
}
