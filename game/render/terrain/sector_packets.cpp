/*
 * Builds the parts of a terrain GPU packet that the whole-sector passes share. A corner's
 * projected vertex takes the high-precision place noted in the emit memory when there is one. A
 * triangle's three texture words are chosen by the polygon's rotation bits.
 */
#include "game/render/terrain/sector_packets.h"

#include <optional>
#include <span>

#include "game/render/terrain/split_pieces.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kTexelsAcross = 0x1F;
constexpr std::uint32_t kTexelsDown = 0x1F00;

struct TriangleUvs {
  std::uint32_t first, second, third, result;
};

// a is the low texture word and b the high one; each rotation shifts them by 31 texels across (low
// byte) or down (second byte). For example, rotation 0x1000 with a = 0x0100 gives first = 0x011F.
// The fourth value is the one handed back.
TriangleUvs triangleUvs(std::uint32_t a, std::uint32_t b, std::uint32_t rotation) {
  switch (rotation & 0x3000) {
    case 0x1000:
      return {a + kTexelsAcross, b, a, a + kTexelsAcross};
    case 0x2000:
      return {a + kTexelsDown + kTexelsAcross, b - kTexelsAcross, a + kTexelsAcross, a + kTexelsAcross};
    case 0x3000:
      return {a + kTexelsDown, b - kTexelsDown - kTexelsAcross, b, b - kTexelsDown - kTexelsAcross};
    default:
      return {a, b - kTexelsDown, a + kTexelsDown, a + kTexelsDown};
  }
}

}  // namespace

psx::gte::ProjectedVertex cornerVertex(const psx::present::EmitMemory& emit, std::uint32_t entry,
                                       std::uint32_t screen) {
  std::optional<psx::cpu::GtePlace> place;
  // At most one place is asked for; an empty optional means none was noted for that entry.
  emit.readPlaces(entry, std::span(&place, 1));
  psx::gte::ProjectedVertex vertex;
  vertex.screen = screen;
  if (place) {
    vertex.x = place->x;
    vertex.y = place->y;
    vertex.depth = place->depth;
    vertex.step = place->step;
    vertex.tag = place->tag;
  } else {
    // Without a noted place, the position comes from the screen word itself.
    psx::gte::vertexPos(screen, vertex.x, vertex.y);
  }
  return vertex;
}

std::uint32_t writeTriangleUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, TextureWords words,
                               std::uint32_t rotation) {
  const TriangleUvs uvs = triangleUvs(words.lo, words.hi, rotation);
  emit.mem_w32(packet + kPacketUvs[0], uvs.first);
  emit.mem_w32(packet + kPacketUvs[1], uvs.second);
  emit.mem_w32(packet + kPacketUvs[2], uvs.third);
  return uvs.result;
}

}  // namespace zolte::guest_terrain
