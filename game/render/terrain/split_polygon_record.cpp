/*
 * Reads a split polygon's record into corner positions and packet colours through one template for
 * both shapes. The index bytes of word 0 pick vertex words in the sector, the index bytes of word
 * 1 pick colour words, and the low seven bits of word 3 pick a 48-byte texture record. The command
 * is added to each colour, and loadCornerColours then fades the colours with whatever fog state
 * the GTE holds at the time of the call.
 */
#include "game/render/terrain/split_polygon_record.h"

#include "game/render/terrain/split_list.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kTextureRecordBytes = 48;
constexpr std::uint32_t kSemiTransparent = 0x02000000;

// Bit positions of corner k's index byte in record words 0 and 1.
constexpr std::array<std::uint32_t, 3> kTriangleBytes = {24, 16, 8};
// Quad corners 2 and 3 take the two low bytes in swapped order: a word 0x05030709 gives vertex
// indices 5, 3, 9 and 7, so vertex offsets 20, 12, 36 and 28.
constexpr std::array<std::uint32_t, 4> kQuadBytes = {24, 16, 0, 8};

template <std::size_t N>
SplitCorners<N> readCorners(TerrainFrame& frame, const SplitSector& sector, const SplitPolygon& polygon,
                            const std::array<std::uint32_t, N>& bytes, std::uint32_t command) {
  const psx::present::EmitMemory& emit = frame.emit;
  SplitCorners<N> corners;
  corners.record.address = polygon.record;
  frame.emit.readWords(polygon.record, corners.record.words);
  const auto& words = corners.record.words;
  for (std::size_t k = 0; k < N; ++k) {
    corners.points[k] = unpackGridVertex(frame, sector, 4 * ((words[0] >> bytes[k]) & 0xFF));
  }
  corners.texture = corners.record.texture(frame);
  corners.pageWord = emit.mem_r32(corners.texture + 4);
  // A page word that reads as 0 or below when signed, such as 0x80000000, adds 0x02000000 to the
  // command, which turns 0x34 into 0x36.
  const std::uint32_t code = static_cast<std::int32_t>(corners.pageWord) <= 0 ? command + kSemiTransparent : command;
  for (std::size_t k = 0; k < N; ++k) {
    corners.colours[k] = emit.mem_r32(sector.colours + 4 * ((words[1] >> bytes[k]) & 0xFF)) + code;
  }
  loadCornerColours(frame, corners.colours);
  return corners;
}

}  // namespace

std::uint32_t SplitRecord::texture(const TerrainFrame& frame) const {
  // Seven bits allow 128 texture records: for example, words[3] & 0x7F of 3 gives frame.textures +
  // 144.
  return frame.textures + kTextureRecordBytes * (words[3] & 0x7F);
}

SplitCorners<3> readSplitTriangle(TerrainFrame& frame, const SplitSector& sector, const SplitPolygon& polygon) {
  return readCorners(frame, sector, polygon, kTriangleBytes, 0x34000000);
}

SplitCorners<4> readSplitQuad(TerrainFrame& frame, const SplitSector& sector, const SplitPolygon& polygon) {
  return readCorners(frame, sector, polygon, kQuadBytes, 0x3C000000);
}

}  // namespace zolte::guest_terrain
