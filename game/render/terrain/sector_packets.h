#pragma once
#include <cstdint>

#include "runtime/psx/cpu/gte.h"

namespace psx::present {
struct EmitMemory;
}

// What the whole-sector terrain passes (detail, translucent, far) share when
// they turn a polygon into a GPU packet: its corners' projected words with
// their high-precision places, and a triangle's texture words.
namespace zolte::guest_terrain {

struct TextureWords;

// The vertex of one corner for a packet: `screen` (the corner's screen word)
// with the place noted for the vertex-table word at `entry`, or, when none is
// noted there, the place of the screen word's two 11-bit halves.
psx::gte::ProjectedVertex cornerVertex(const psx::present::EmitMemory& emit, std::uint32_t entry,
                                       std::uint32_t screen);

// Writes the texture words at +12, +24 and +36 of the triangle packet at
// `packet`, turned by `rotation` (polygon flag bits 12-13), the polygon's
// texels spanning 32 x 32; answers the value the game's routine leaves in v1.
std::uint32_t writeTriangleUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, TextureWords words,
                               std::uint32_t rotation);

}  // namespace zolte::guest_terrain
