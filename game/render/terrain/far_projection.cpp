/*
 * Projects a sector's far mesh one vertex at a time with RTPS and stores each result in the
 * scratch far vertex table. The loop is pipelined: each step transforms the vertex loaded by the
 * step before. With clipping on, each stored word carries view-edge and near bits, and the AND of
 * all of them decides whether the sector is seen.
 */
#include "game/render/terrain/far_projection.h"

#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kRtps = 0x4A180001;
constexpr unsigned kVxy0 = 0;
constexpr unsigned kVz0 = 1;
constexpr unsigned kSz3 = 19;

// The GTE input of one far vertex word; VXY0 is one 32-bit sum, so a
// negative horizontal value borrows from the vertical half.
void loadFarVertex(psx::cpu::Gte& gte, const FarVertices& mesh, FarHeight height, std::uint32_t word) {
  // Vertex word: bits 21-31 add to Z0, bits 10-20 are taken from X0, and bits 0-9 from Y0 (in
  // doubled form, shifted to bits 1-10).
  const std::uint32_t h = height == FarHeight::doubled ? (word << 1) & 0x7FE : word & 0x3FF;
  gte.writeData(kVz0, (word >> 21) + mesh.depth);
  // If Y0 - h is 10 and X0 - x is -3, the word is 0x0009FFFD, whose vertical half reads 9.
  gte.writeData(kVxy0, ((mesh.vertical - h) << 16) + (mesh.horizontal - ((word >> 10) & 0x7FF)));
}

}  // namespace

bool projectFarVertices(TerrainFrame& frame, const FarVertices& mesh, const FarClip& clip, FarHeight height) {
  if (mesh.count > scratch_tables::kFarVertexRoom) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "terrain: a far mesh at 0x{:08X} has {} vertices, the table holds {}; the sector is not "
                   "drawn (reported once)", mesh.address, mesh.count, scratch_tables::kFarVertexRoom);
    }
    return false;
  }
  const psx::present::EmitMemory& emit = frame.emit;
  psx::cpu::Gte& gte = frame.core.gte();
  // The first vertex is loaded before the count check, so even an empty mesh leaves it in the GTE.
  loadFarVertex(gte, mesh, height, emit.mem_r32(mesh.address));
  if (mesh.count == 0) return !clip.bounds;

  const ScreenBounds& bounds = frame.bounds;
  std::uint32_t product = 0xFFFFFFFF;
  // Pass i fills entry i - 1, after RTPS on the word loaded one pass earlier.
  for (std::uint32_t i = 1; i <= mesh.count; ++i) {
    gte.execute(kRtps);
    // The last pass reads the word after the mesh, as the game's loop does.
    loadFarVertex(gte, mesh, height, emit.mem_r32(mesh.address + 4 * i));
    psx::gte::ProjectedVertex vertex = gte.projected(2);
    const std::uint32_t depth = gte.readData(kSz3);
    const std::uint32_t s = vertex.screen;
    frame.result0 = s;
    frame.result1 = depth;
    if (clip.clip) {
      // The shift clears bits 0-4 to hold the clip codes.
      std::uint32_t word = s << 5;
      if (clip.bounds) {
        const std::int32_t screen = static_cast<std::int32_t>(s);
        if (static_cast<std::int32_t>(s - static_cast<std::uint32_t>(bounds.top)) <= 0) word |= 1;
        if (static_cast<std::int32_t>(s - static_cast<std::uint32_t>(bounds.bottom)) >= 0) word |= 2;
        const std::int32_t x = static_cast<std::int16_t>(screen & 0xFFFF);
        if (x >= bounds.right || x < bounds.left) word |= 4;
      }
      // With a nearLimit of -1,888, a depth below 1,888 is near.
      if (clip.nearTest && static_cast<std::int32_t>(depth + static_cast<std::uint32_t>(clip.nearLimit)) < 0) {
        word |= 8;
      }
      product &= word;
      vertex.screen = word;
    }
    const std::uint32_t entry = scratch_tables::kVertexTable + 8 * (i - 1);
    emit.storeVertex(entry, vertex);
    emit.mem_w32(entry + 4, depth);
  }
  // The sector is seen unless every vertex shares one of bits 0-3; all vertices above the top, or
  // all near, cull it.
  return !clip.bounds || (product & 0xF) == 0;
}

}  // namespace zolte::guest_terrain
