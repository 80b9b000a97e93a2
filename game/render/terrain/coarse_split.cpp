#include "game/render/terrain/coarse_split.h"

#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/crack_filling.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/split_polygon_record.h"
#include "game/render/terrain/split_projection.h"
#include "game/render/terrain/subdivision_grid.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kTriangleCrackBlock = 36;  // 3 edges x 1 entry per rotation
constexpr std::uint32_t kQuadCommandToTriangle = 0x08000000;

// The polygon's quarter texture turned or mirrored by the rotation table's
// row that the texture word's top bits choose; row 0 is the plain square.
void writeQuadPieceUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, std::uint32_t lo,
                       std::uint32_t hi, std::uint32_t rotations) {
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
  emit.mem_w32(packet + kPacketUvs[0], lo + (b & 0xFFFF));
  emit.mem_w32(packet + kPacketUvs[1], h + static_cast<std::uint32_t>(static_cast<std::int32_t>(b) >> 16));
  emit.mem_w32(packet + kPacketUvs[2], lo + (a & 0xFFFF));
  emit.mem_w32(packet + kPacketUvs[3], lo + (a >> 16));
}

}  // namespace

CoarseSplitPass::CoarseSplitPass(TerrainFrame& frame) : frame_(frame), emit_(frame.emit) {}

SplitSector CoarseSplitPass::sector(std::uint32_t headerWord) { return readSplitHeader(frame_, headerWord); }

void CoarseSplitPass::polygon(const SplitSector& sector, const SplitPolygon& polygon) {
  if (polygon.triangle) {
    triangle(sector, polygon);
  } else {
    quad(sector, polygon);
  }
}

void CoarseSplitPass::triangle(const SplitSector& sector, const SplitPolygon& polygon) {
  const auto& facts = frame_.facts;
  const SplitCorners<3> corners = readSplitTriangle(frame_, sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeCoarseTriangle(frame_, corners.points, corners.colours);
  projectGrid(frame_, 6, false);

  const std::uint32_t binBias = record.binBias();
  const std::uint32_t rotation = record.rotation();
  const std::uint32_t edges = triangleNeighbourEdges(frame_, record.words[2], record.words[1], kSlotDrawnWhole);
  drawEdgeCracks(frame_, {edges, facts.coarseTriangleCracks + kTriangleCrackBlock * rotation},
                 {0, emit_.mem_r32(corners.texture), corners.pageWord, binBias}, {1, 0});

  const Sidedness sides = record.sidedness();
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t word = emit_.mem_r32(facts.coarseTrianglePieces + 4 * k);
    const std::int32_t quarter =
        static_cast<std::int8_t>(emit_.mem_r8(facts.coarseTrianglePieceBytes + (word & 0xC) + rotation));
    const std::uint32_t lo = emit_.mem_r32(corners.texture + 16 + static_cast<std::uint32_t>(quarter));
    const std::uint32_t hi = emit_.mem_r32(corners.texture + 20 + static_cast<std::uint32_t>(quarter));
    writePieceTriangleUvs(emit_, frame_.cursor, {lo, hi - 0x1F00}, {facts.coarseTriangleUvRotations, rotation + word},
                          kEnginePieceUvLayout);
    TrianglePiece piece = readPieceDepths(emit_, trianglePieceCells(word));
    frame_.result0 = piece.depths[1];
    frame_.result1 = piece.depths[2];
    if (pieceOutside(piece)) continue;
    readPieceScreens(emit_, piece);
    frame_.result0 = piece.screens[1];
    frame_.result1 = piece.screens[2];
    if (!pieceFacesCamera(frame_, piece, polygon.test, sides)) continue;
    storePieceScreens(frame_, {piece.cells, piece.screens}, binBias);
    storePieceColours(frame_, piece.cells);
    const LinkedPiece linked = linkTrianglePiece(frame_, triangleBin(binBias, piece.depths));
    frame_.result0 = linked.previous;
    frame_.result1 = linked.packet >> 16;
  }
}

void CoarseSplitPass::quad(const SplitSector& sector, const SplitPolygon& polygon) {
  const auto& facts = frame_.facts;
  const SplitCorners<4> corners = readSplitQuad(frame_, sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeCoarseQuad(frame_, corners.points, corners.colours);
  projectGrid(frame_, 9, false);
  grid::refineCoarseCentre(frame_);

  const std::uint32_t binBias = record.binBias();
  const std::uint32_t edges = quadNeighbourEdges(frame_, record.words[2], record.words[3], kSlotDrawnWhole);
  drawEdgeCracks(frame_, {edges, facts.coarseQuadCracks},
                 {kQuadCommandToTriangle, emit_.mem_r32(corners.texture), corners.pageWord, binBias}, {1, 0});

  const Sidedness sides = record.sidedness();
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t cell = emit_.mem_r32(facts.coarseQuadPieces + 4 * k);
    frame_.result1 = cell;
    QuadPiece piece = readPieceDepths(emit_, std::array<std::uint32_t, 4>{cell, cell + 16, cell + 48, cell + 64});
    const std::uint32_t lo = emit_.mem_r32(corners.texture + 16 + 8 * k);
    if (pieceOutside(piece)) continue;
    const std::uint32_t hi = emit_.mem_r32(corners.texture + 20 + 8 * k);
    readPieceScreens(emit_, piece);
    if (!pieceFacesCamera(frame_, piece, polygon.test, sides, 0)) continue;
    storePieceScreens(frame_, {piece.cells, piece.screens}, binBias);
    storePieceColours(frame_, piece.cells);
    writeQuadPieceUvs(emit_, frame_.cursor, lo, hi, facts.coarseQuadUvRotations);
    frame_.result1 = linkQuadPiece(frame_, quadBin(binBias, piece.depths)).previous;
  }
  frame_.result0 = facts.coarseQuadPieces + 16;
}

void splitCoarsePolygons(TerrainFrame& frame) {
  loadFogColour(frame.emit, frame.core.gte(), frame.facts.fogColour);
  CoarseSplitPass pass(frame);
  walkSplitList(frame, frame.scratch + kCoarseSplitList, pass);
}

}  // namespace zolte::guest_terrain
