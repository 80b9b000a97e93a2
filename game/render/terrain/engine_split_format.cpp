/*
 * Gives the engine titles' answers to the split-list drawing: fixed rules, the facts' piece, crack
 * and rotation tables, corner reading and neighbour edges handed to shared helpers, and the
 * texture coordinates of each split piece. Coarse pieces each show one 8-byte quarter of the
 * polygon's texture record from +16 on, chosen by piece index or a signed table byte, then turned
 * by a rotation table row unless that row is 0. Fine pieces take a quarter and then shrink it
 * toward one corner or step it. Every write goes to the packet at frame_.cursor.
 */
#include "game/render/terrain/engine_split_format.h"

#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

// One constant set of rules, handed out by rules() for every frame.
constexpr SplitRules kRules{
    .quadSecondTriangle = 0,
    .fineEdgeMask = kSlotCoarseSplit,
    .fineCracks = {2, 0},
    .fineCellMask = ~0xFu,
    .measuresZeroSums = false,
};

// The high half of word as a signed value widened to 32 bits, so adding it subtracts for a
// negative half. Example: 0xFFE01234 gives 0xFFFFFFE0, that is -32.
std::uint32_t signedHigh(std::uint32_t word) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> 16);
}

// The polygon's quarter texture turned or mirrored by the rotation table's
// row that the texture word's top bits choose; row 0 is the plain square.
void writeCoarseQuadUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, std::uint32_t lo,
                        std::uint32_t hi, std::uint32_t rotations) {
  // h is hi moved 31 texels back in v; its bits 28 to 30 pick the rotation row, times 8 because
  // each row holds two words.
  const std::uint32_t h = hi - 0x1F00;
  const std::uint32_t row = (h >> 25) & 0x38;
  if (row == 0) {
    emit.mem_w32(packet + kPacketUvs[0], lo);
    emit.mem_w32(packet + kPacketUvs[1], h);
    emit.mem_w32(packet + kPacketUvs[2], lo + 0x1F00);
    emit.mem_w32(packet + kPacketUvs[3], hi);
    return;
  }
  const std::uint32_t a = emit.mem_r32(rotations + row + 4);
  const std::uint32_t b = emit.mem_r32(rotations + row);
  // A row holds packed offsets: b's low half and both halves of a are added to lo, and b's high
  // half is added to h as a signed number.
  emit.mem_w32(packet + kPacketUvs[0], lo + (b & 0xFFFF));
  emit.mem_w32(packet + kPacketUvs[1], h + signedHigh(b));
  emit.mem_w32(packet + kPacketUvs[2], lo + (a & 0xFFFF));
  emit.mem_w32(packet + kPacketUvs[3], lo + (a >> 16));
}

// Each corner of the quarter texture moves halfway toward the corner the
// piece lies in, so the piece shows that 16 x 16 quarter. Bit 8 is cleared
// before adding so that u does not carry into v; only the low halves are
// written.
void writeFineQuadUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, std::uint32_t lo, std::uint32_t hi,
                      std::uint32_t pieceWord, std::uint32_t rotations) {
  // The high halves of the first two words are written here from lo and hi; the loop below writes
  // only low halves.
  emit.mem_w16(packet + kPacketUvs[0] + 2, static_cast<std::uint16_t>(lo >> 16));
  emit.mem_w16(packet + kPacketUvs[1] + 2, static_cast<std::uint16_t>(hi >> 16));
  std::array<std::uint32_t, 4> texels{};
  texels[0] = lo & 0xFFFF;
  // The four corners of the 32-texel square: the base, u + 31, v + 31 and the corner stored in
  // hi's low half.
  texels[1] = texels[0] + 0x1F;
  texels[2] = texels[0] + 0x1F00;
  texels[3] = hi & 0xFFFF;
  // Unlike the coarse case, the row comes from hi itself, not hi less 0x1F00.
  const std::uint32_t row = (hi >> 25) & 0x38;
  if (row != 0) {
    const std::uint32_t a = emit.mem_r32(rotations + row + 4);
    const std::uint32_t b = emit.mem_r32(rotations + row);
    const std::uint32_t t0 = texels[0];
    texels[2] = t0 + (a & 0xFFFF);
    texels[3] = t0 + (a >> 16);
    texels[1] = t0 + 0x1F + signedHigh(b);
    texels[0] = t0 + (b & 0xFFFF);
  }
  // Example: corner 0x2040 (u 0x40, v 0x20) and chosen 0x3F5F, masked to 0x3E5F, add to 0x5E9F and
  // halve to 0x2F4F, that is u 0x4F and v 0x2F, the midpoint rounded down.
  const std::uint32_t chosen = texels[pieceWord & 3] & 0xFEFF;
  for (std::size_t k = 0; k < 4; ++k) {
    emit.mem_w16(packet + kPacketUvs[k], static_cast<std::uint16_t>(((texels[k] & 0xFEFF) + chosen) >> 1));
  }
}

}  // namespace

EngineSplitFormat::EngineSplitFormat(TerrainFrame& frame) : frame_(frame) {
  const Facts& facts = frame.facts;
  tables_ = {
      .coarseQuadPieces = facts.coarseQuadPieces,
      .coarseQuadCracks = facts.coarseQuadCracks,
      .coarseTriangleCracks = facts.coarseTriangleCracks,
      .coarseTrianglePieces = facts.coarseTrianglePieces,
      .fineQuadPieces = facts.fineQuadPieces,
      .fineQuadCracks = facts.fineQuadCracks,
      .fineInnerPoints = facts.fineInnerPoints,
      .fineTriangleCracks = facts.fineTriangleCracks,
      .fineTrianglePieces = facts.fineTrianglePieces,
  };
}

const SplitRules& EngineSplitFormat::rules() const { return kRules; }

SplitCorners<3> EngineSplitFormat::readTriangle(const SplitSector& sector, const SplitPolygon& polygon) {
  return readSplitTriangle(frame_, sector, polygon);
}

SplitCorners<4> EngineSplitFormat::readQuad(const SplitSector& sector, const SplitPolygon& polygon) {
  return readSplitQuad(frame_, sector, polygon);
}

std::uint32_t EngineSplitFormat::triangleEdges(const SplitRecord& record, std::uint32_t mask) {
  return triangleNeighbourEdges(frame_, record.words[2], record.words[1], mask);
}

std::uint32_t EngineSplitFormat::quadEdges(const SplitRecord& record, std::uint32_t mask) {
  return quadNeighbourEdges(frame_, record.words[2], record.words[3], mask);
}

void EngineSplitFormat::trianglePieceUvs(const SplitCorners<3>& corners, std::uint32_t word, bool fine) {
  const psx::present::EmitMemory& emit = frame_.emit;
  const Facts& facts = frame_.facts;
  const std::uint32_t rotation = corners.record.rotation();
  if (!fine) {
    // A signed byte from the coarse piece table, indexed by the piece word's bits 2 and 3 plus the
    // rotation, gives the quarter's byte offset into the record's pairs at +16.
    const auto quarter = static_cast<std::uint32_t>(
        static_cast<std::int8_t>(emit.mem_r8(facts.coarseTrianglePieceBytes + (word & 0xC) + rotation)));
    const std::uint32_t lo = emit.mem_r32(corners.texture + 16 + quarter);
    const std::uint32_t hi = emit.mem_r32(corners.texture + 20 + quarter);
    writePieceTriangleUvs(emit, frame_.cursor, {lo, hi - 0x1F00}, {facts.coarseTriangleUvRotations, rotation + word},
                          kEnginePieceUvLayout);
    return;
  }
  const auto choice = static_cast<std::uint32_t>(
      static_cast<std::int8_t>(emit.mem_r8(facts.fineTrianglePieceBytes + (word & 0x3C) + rotation)));
  const std::uint32_t lo = emit.mem_r32(corners.texture + 16 + (choice & 0x18));
  const std::uint32_t hi = emit.mem_r32(corners.texture + 20 + (choice & 0x18));
  const std::uint32_t step = emit.mem_r32(facts.fineTriangleTexelSteps + ((hi >> 24) & 0x70) + 2 * (choice & 6));
  writePieceTriangleUvs(emit, frame_.cursor, {lo + (step & 0xFFFF), hi + signedHigh(step)},
                        {facts.fineTriangleUvRotations, rotation + word}, kEnginePieceUvLayout);
}

void EngineSplitFormat::quadPieceUvs(const SplitCorners<4>& corners, std::uint32_t piece, std::uint32_t word,
                                     bool fine) {
  const psx::present::EmitMemory& emit = frame_.emit;
  if (!fine) {
    // A coarse quad piece takes quarter number piece directly, 8 bytes per quarter.
    writeCoarseQuadUvs(emit, frame_.cursor, emit.mem_r32(corners.texture + 16 + 8 * piece),
                       emit.mem_r32(corners.texture + 20 + 8 * piece), frame_.facts.coarseQuadUvRotations);
    return;
  }
  // Bits 2 and 3 of the piece word pick one of the four quarters (0, 8, 16 or 24 bytes past +16);
  // its bits 0 and 1 then pick the corner the fine piece shrinks toward.
  const std::uint32_t quarter = corners.texture + 16 + 2 * (word & 0xC);
  writeFineQuadUvs(emit, frame_.cursor, emit.mem_r32(quarter), emit.mem_r32(quarter + 4), word,
                   frame_.facts.fineQuadUvRotations);
}

}  // namespace zolte::guest_terrain
