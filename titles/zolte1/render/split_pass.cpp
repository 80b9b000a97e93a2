/*
 * Reads the first title's split-terrain records for the shared coarse and fine split passes. It
 * decodes sector headers, reads polygon corners, flags and neighbour slot bytes, and writes piece
 * texture words into the packet at the frame's cursor. sector must run first for each sector
 * because it sets polygonBase_, and neighbour uses that base to find a polygon's slot byte in the
 * frame's scratch area. The corner, edge and texture calls then work on records in that sector.
 * The tables and rules stay fixed for the life of the pass.
 */
#include "titles/zolte1/render/split_pass.h"

#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/split_projection.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::terrain {
namespace {

namespace terrain = zolte::guest_terrain;

constexpr unsigned kCameraDepth = 13;  // then horizontal, vertical
// Only word 2's low seven bits index these records, so a level can refer to at most 128 of them.
constexpr std::uint32_t kTextureRecordBytes = 168;
// Added to the colour words when bit 7 of word 2 is set, which sets the GPU command's
// semi-transparency bit.
constexpr std::uint32_t kSemiTransparentCommand = 0x02000000;
// Quad piece texture words below this take the plain square.
constexpr std::uint32_t kRotatedTexture = 0x02000000;
// Triangle rotation rows: 16 a rotation, 8 bytes each.
constexpr terrain::PieceUvLayout kPieceUvLayout = {7, 0x78};

constexpr terrain::SplitRules kRules{
    .quadSecondTriangle = terrain::kReload,
    .fineEdgeMask = 3,
    .fineCracks = {3, 1},
    .fineCellMask = 0xFFFFFFFF,
    .measuresZeroSums = true,
};

// Bit positions of corner k's index byte in record words 0 and 1.
constexpr std::array<std::uint32_t, 3> kTriangleBytes = {24, 16, 8};
// Quad corners three and four take the low byte and then bits 8-15, unlike the triangle's plain
// descending order.
constexpr std::array<std::uint32_t, 4> kQuadBytes = {24, 16, 0, 8};

// Slot bytes the work area holds: a 16-bit first index and up to 255
// polygons after it.
constexpr std::uint32_t kSlotRoom = 0x10100;

// highTwelve takes bits 20-31 and middleTwelve takes bits 8-19, both sign-extended. For example,
// 0xFFF00000 gives -1 from highTwelve, and 0x00001000 gives 16 from middleTwelve.
std::int32_t highTwelve(std::uint32_t word) { return static_cast<std::int32_t>(word) >> 20; }
std::int32_t middleTwelve(std::uint32_t word) { return static_cast<std::int32_t>(word << 12) >> 20; }

}  // namespace

// The tables are copied once from the facts, and textures_ is read from the level header at
// construction, so a pass serves the level loaded at that time.
SplitPass::SplitPass(terrain::TerrainFrame& frame, const Facts& facts)
    : frame_(frame),
      facts_(facts),
      tables_{.coarseQuadPieces = facts.coarseQuadPieces,
              .coarseQuadCracks = facts.coarseQuadCracks,
              .coarseTriangleCracks = facts.coarseTriangleCracks,
              .coarseTrianglePieces = facts.coarseTrianglePieces,
              .fineQuadPieces = facts.fineQuadPieces,
              .fineQuadCracks = facts.fineQuadCracks,
              .fineInnerPoints = facts.fineInnerPoints,
              .fineTriangleCracks = facts.fineTriangleCracks,
              .fineTrianglePieces = facts.fineTrianglePieces},
      textures_(frame.emit.mem_r32(facts.levelHeader + kSplitTextures)) {}

const terrain::SplitRules& SplitPass::rules() const { return kRules; }

terrain::SplitSector SplitPass::sector(std::uint32_t headerWord) {
  const psx::present::EmitMemory& emit = frame_.emit;
  psx::cpu::Gte& gte = frame_.core.gte();
  // Header words are word indices, and the shift turns them into byte addresses.
  const std::uint32_t record = headerWord << 2;
  const std::uint32_t origin = emit.mem_r32(record + 8);
  const std::uint32_t vertical = emit.mem_r32(record + 12);
  const std::uint32_t counts = emit.mem_r32(record + 20);
  terrain::SplitSector sector;
  // Word 8 holds the depth from bit 14 up and the horizontal origin, in quarter units, in its low
  // half. Word 12 holds the vertical origin from bit 14 up and the first polygon's slot index in
  // its low half. Depth is origin minus camera; the other two axes are camera minus origin.
  sector.depth = static_cast<std::int32_t>((origin >> 14) - gte.readControl(kCameraDepth));
  sector.horizontal = static_cast<std::int32_t>(gte.readControl(kCameraDepth + 1) - 4 * (origin & 0xFFFF));
  sector.vertical = static_cast<std::int32_t>(gte.readControl(kCameraDepth + 2) - (vertical >> 14));
  sector.heightShift = 2;
  sector.heightMask = 0xFFC;
  // In the counts word, the top byte is the number of words after the fixed 28 header bytes, the
  // low byte is the vertex count at 4 bytes each, and byte 1 gives the colour area in 8-byte
  // units. Polygons start where the colours end.
  sector.vertices = record + 28 + 4 * (counts >> 24);
  sector.colours = sector.vertices + 4 * (counts & 0xFF);
  // The base is pulled back 16 bytes per slot of the first index, so that (address - base) >> 4
  // gives a polygon's own slot. With first index 5, the sector's first polygon gets slot 5.
  polygonBase_ = sector.colours + 8 * ((counts >> 8) & 0xFF) - 16 * (vertical & 0xFFFF);
  frame_.result0 = counts;
  frame_.result1 = 16 * (vertical & 0xFFFF);
  return sector;
}

template <std::size_t N>
terrain::SplitCorners<N> SplitPass::read(const terrain::SplitSector& sector, const terrain::SplitPolygon& polygon,
                                         const std::array<std::uint32_t, N>& bytes, std::uint32_t command) {
  const psx::present::EmitMemory& emit = frame_.emit;
  terrain::SplitCorners<N> corners;
  corners.record.address = polygon.record;
  emit.readWords(polygon.record, corners.record.words);
  const auto& words = corners.record.words;
  // The texture record's page word sits 4 bytes in.
  corners.texture = textures_ + kTextureRecordBytes * (words[2] & 0x7F);
  corners.pageWord = emit.mem_r32(corners.texture + 4);
  const std::uint32_t code = command + (((words[2] >> 7) & 1) != 0 ? kSemiTransparentCommand : 0);
  for (std::size_t k = 0; k < N; ++k) {
    // Corner k's byte in word 0 is a vertex number, which is scaled by 4 to a byte offset. Its
    // byte in word 1 picks a colour word, and the command added to that word lands in its top
    // byte.
    corners.points[k] = terrain::unpackGridVertex(frame_, sector, 4 * ((words[0] >> bytes[k]) & 0xFF));
    corners.colours[k] = emit.mem_r32(sector.colours + 4 * ((words[1] >> bytes[k]) & 0xFF)) + code;
  }
  return corners;
}

terrain::SplitCorners<3> SplitPass::readTriangle(const terrain::SplitSector& sector,
                                                 const terrain::SplitPolygon& polygon) {
  return read(sector, polygon, kTriangleBytes, 0x34000000);
}

terrain::SplitCorners<4> SplitPass::readQuad(const terrain::SplitSector& sector,
                                             const terrain::SplitPolygon& polygon) {
  return read(sector, polygon, kQuadBytes, 0x3C000000);
}

// Bits 3-5 of word 3, shifted down one, give a bias of 0, 4 and so on up to 28.
std::uint32_t SplitPass::binBias(const terrain::SplitRecord& record) const { return (record.words[3] >> 1) & 0x1C; }

terrain::Sidedness SplitPass::sidedness(const terrain::SplitRecord& record) const {
  // Bit 2 of word 3 becomes bit 0, and bit 1 becomes bit 8.
  return ((record.words[3] >> 2) & 1) | ((record.words[3] & 2) << 7);
}

// The rotation is 0-3, taken from bits 8-9 of word 2.
std::uint32_t SplitPass::rotation(const terrain::SplitRecord& record) const { return (record.words[2] >> 8) & 3; }

std::uint32_t SplitPass::neighbour(const terrain::SplitRecord& record, std::int32_t offset, std::uint32_t mask) const {
  // The subtraction is unsigned, so a record below polygonBase_ wraps to a huge index and fails
  // the same check as a record past the slots.
  const std::uint32_t index = (record.address - polygonBase_) >> 4;
  if (index >= kSlotRoom) {
    // A polygon word before any sector header, or a record outside its
    // sector: no slot byte to read, so no neighbour is taken as coarser.
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("terrain", "split polygon 0x{:08X} lies outside its sector's slots; its edges get no fillers "
                   "(reported once)", record.address);
    }
    return 0;
  }
  // A negative offset wraps in the unsigned add and reaches the bytes before the record's own
  // slot.
  return frame_.emit.mem_r8(frame_.scratch + index + static_cast<std::uint32_t>(offset)) & mask;
}

std::uint32_t SplitPass::quadEdges(const terrain::SplitRecord& record, std::uint32_t mask) {
  const std::uint32_t w2 = record.words[2];
  const std::uint32_t w3 = record.words[3];
  // One masked neighbour per byte: word 2's high and then middle field, followed by word 3's high
  // and then middle field.
  return neighbour(record, highTwelve(w2), mask) | neighbour(record, middleTwelve(w2), mask) << 8 |
         neighbour(record, highTwelve(w3), mask) << 16 | neighbour(record, middleTwelve(w3), mask) << 24;
}

std::uint32_t SplitPass::triangleEdges(const terrain::SplitRecord& record, std::uint32_t mask) {
  const std::uint32_t w2 = record.words[2];
  const std::uint32_t w3 = record.words[3];
  // Triangles take three neighbours and skip word 2's middle field, whose low bits hold the
  // rotation read by rotation().
  return neighbour(record, highTwelve(w2), mask) | neighbour(record, middleTwelve(w3), mask) << 8 |
         neighbour(record, highTwelve(w3), mask) << 16;
}

void SplitPass::quadPieceUvs(const terrain::SplitCorners<4>& corners, std::uint32_t piece, std::uint32_t, bool fine) {
  // Coarse entries start at byte 8 with a 31-texel span and fine entries at byte 40 with a
  // 15-texel span. At 8 bytes each, the 168-byte record has room for four coarse and sixteen fine
  // entries. The piece word is not used here.
  writePieceUvs(fine ? PieceTexture{corners.texture + 40 + 8 * piece, 15}
                     : PieceTexture{corners.texture + 8 + 8 * piece, 31});
}

void SplitPass::trianglePieceUvs(const terrain::SplitCorners<3>& corners, std::uint32_t pieceWord, bool fine) {
  writeTrianglePieceUvs(corners.record, corners.texture, pieceWord,
                        fine ? TrianglePieces{facts_.fineTrianglePieceBytes, 0x3C, 40}
                             : TrianglePieces{facts_.coarseTrianglePieceBytes, 0xC, 8});
}

void SplitPass::writePieceUvs(const PieceTexture& texture) {
  const psx::present::EmitMemory& emit = frame_.emit;
  const std::uint32_t packet = frame_.cursor;
  const std::uint32_t lo = emit.mem_r32(texture.entry);
  const std::uint32_t hi = emit.mem_r32(texture.entry + 4);
  // The plain square has u in the low byte and v in bits 8-15, so adding 256 * span steps v and
  // 257 * span steps both. With span 31, the third word gains 0x1F00 and the fourth 0x1F1F.
  if (hi < kRotatedTexture) {
    emit.mem_w32(packet + terrain::kPacketUvs[0], lo);
    emit.mem_w32(packet + terrain::kPacketUvs[1], hi);
    emit.mem_w32(packet + terrain::kPacketUvs[2], lo + 256 * texture.span);
    emit.mem_w32(packet + terrain::kPacketUvs[3], lo + 257 * texture.span);
    return;
  }
  // Otherwise the second word's top seven bits give a byte offset into the quad rotation table.
  // b's low half is added to the first word and its signed high half to the second; a's low and
  // high halves are added to the third and fourth.
  const std::uint32_t row = hi >> 25;
  const std::uint32_t a = emit.mem_r32(facts_.quadUvRotations + row + 4);
  const std::uint32_t b = emit.mem_r32(facts_.quadUvRotations + row);
  emit.mem_w32(packet + terrain::kPacketUvs[0], lo + (b & 0xFFFF));
  emit.mem_w32(packet + terrain::kPacketUvs[1], hi + static_cast<std::uint32_t>(static_cast<std::int32_t>(b) >> 16));
  emit.mem_w32(packet + terrain::kPacketUvs[2], lo + (a & 0xFFFF));
  emit.mem_w32(packet + terrain::kPacketUvs[3], lo + (a >> 16));
}

void SplitPass::writeTrianglePieceUvs(const terrain::SplitRecord& record, std::uint32_t texture,
                                      std::uint32_t pieceWord, const TrianglePieces& pieces) {
  const psx::present::EmitMemory& emit = frame_.emit;
  const std::uint32_t r = rotation(record);
  // The byte from the piece table is sign-extended, so an entry can sit before the base as well as
  // after it.
  const auto s = static_cast<std::uint32_t>(static_cast<std::int8_t>(emit.mem_r8(pieces.bytes + r + (pieceWord & pieces.mask))));
  const std::uint32_t entry = texture + s + pieces.base;
  // The shared writer gets the entry's two words and the triangle rotation table, offset by r plus
  // the piece word.
  terrain::writePieceTriangleUvs(emit, frame_.cursor, {emit.mem_r32(entry), emit.mem_r32(entry + 4)},
                                 {facts_.triangleUvRotations, r + pieceWord}, kPieceUvLayout);
}

}  // namespace zolte1::terrain
