#include "game/render/terrain/fine_split.h"

#include "game/render/terrain/crack_filling.h"
#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/split_polygon_record.h"
#include "game/render/terrain/split_projection.h"
#include "game/render/terrain/subdivision_grid.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kTriangleCrackBlock = 72;  // 3 edges x 2 entries per rotation
constexpr std::uint32_t kQuadCommandToTriangle = 0x08000000;

std::uint32_t depthSum(const std::array<std::uint32_t, 4>& depths) {
  std::uint32_t sum = 0;
  for (const std::uint32_t depth : depths) sum += depth & kDepthBits;
  return sum;
}

// Each corner of the quarter texture moves halfway toward the corner the
// piece lies in, so the piece shows that 16 x 16 quarter. Bit 8 is cleared
// before adding so that u does not carry into v; only the low halves are
// written.
void writeFineQuadUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, std::uint32_t lo, std::uint32_t hi,
                      std::uint32_t pieceWord, std::uint32_t rotations) {
  emit.mem_w16(packet + kPacketUvs[0] + 2, static_cast<std::uint16_t>(lo >> 16));
  emit.mem_w16(packet + kPacketUvs[1] + 2, static_cast<std::uint16_t>(hi >> 16));
  std::array<std::uint32_t, 4> texels{};
  texels[0] = lo & 0xFFFF;
  texels[1] = texels[0] + 0x1F;
  texels[2] = texels[0] + 0x1F00;
  texels[3] = hi & 0xFFFF;
  const std::uint32_t row = (hi >> 25) & 0x38;
  if (row != 0) {
    const std::uint32_t a = emit.mem_r32(rotations + row + 4);
    const std::uint32_t b = emit.mem_r32(rotations + row);
    const std::uint32_t t0 = texels[0];
    texels[2] = t0 + (a & 0xFFFF);
    texels[3] = t0 + (a >> 16);
    texels[1] = t0 + 0x1F + static_cast<std::uint32_t>(static_cast<std::int32_t>(b) >> 16);
    texels[0] = t0 + (b & 0xFFFF);
  }
  const std::uint32_t chosen = texels[pieceWord & 3] & 0xFEFF;
  for (std::size_t k = 0; k < 4; ++k) {
    emit.mem_w16(packet + kPacketUvs[k], static_cast<std::uint16_t>(((texels[k] & 0xFEFF) + chosen) >> 1));
  }
}

}  // namespace

FineSplitPass::FineSplitPass(TerrainFrame& frame, Kind kind, ResplitQueue& queue)
    : frame_(frame), emit_(frame.emit), kind_(kind), queue_(queue) {}

SplitSector FineSplitPass::sector(std::uint32_t headerWord) { return readSplitHeader(frame_, headerWord); }

void FineSplitPass::polygon(const SplitSector& sector, const SplitPolygon& polygon) {
  if (polygon.triangle != (kind_ == Kind::triangles)) return;
  if (polygon.triangle) {
    triangle(sector, polygon);
  } else {
    quad(sector, polygon);
  }
}

void FineSplitPass::queueTooLarge(GpuSpan span) {
  if (span == GpuSpan::fits) return;
  const std::uint32_t end = emit_.mem_r32(kResplitQueueEnd);
  if (!queue_.admits(end)) {
    queue_.refuse(frame_.cursor);
    return;
  }
  emit_.mem_w32(end, frame_.cursor);
  emit_.mem_w32(kResplitQueueEnd, end + 4);
}

void FineSplitPass::quad(const SplitSector& sector, const SplitPolygon& polygon) {
  const auto& facts = frame_.facts;
  const SplitCorners<4> corners = readSplitQuad(frame_, sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeFineQuad(frame_, corners.points, corners.colours);
  projectGrid(frame_, 25, true);
  grid::refineFineInnerPoints(frame_, facts.fineInnerPoints);

  const std::uint32_t binBias = record.binBias();
  const std::uint32_t edges = quadNeighbourEdges(frame_, record.words[2], record.words[3], kSlotCoarseSplit);
  drawEdgeCracks(frame_, {edges, facts.fineQuadCracks},
                 {kQuadCommandToTriangle, emit_.mem_r32(corners.texture), emit_.mem_r32(corners.texture + 4), binBias},
                 {2, 0});

  const Sidedness sides = record.sidedness();
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t word = emit_.mem_r32(facts.fineQuadPieces + 4 * k);
    const std::uint32_t cell = word & ~0xFu;
    QuadPiece piece = readPieceDepths(emit_, std::array<std::uint32_t, 4>{cell, cell + 16, cell + 80, cell + 96});
    const std::uint32_t quarter = corners.texture + 16 + 2 * (word & 0xC);
    const std::uint32_t lo = emit_.mem_r32(quarter);
    if (pieceOutside(piece)) continue;
    const std::uint32_t hi = emit_.mem_r32(quarter + 4);
    const std::uint32_t sum = depthSum(piece.depths);
    if (sum == 0) continue;
    storePieceColours(frame_, piece.cells);
    writeFineQuadUvs(emit_, frame_.cursor, lo, hi, word, facts.fineQuadUvRotations);
    readPieceScreens(emit_, piece);
    if (!pieceFacesCamera(frame_, piece, polygon.test, sides, 0)) continue;
    storePieceScreens(frame_, {piece.cells, piece.screens}, binBias);
    queueTooLarge(gpuSpan(piece.screens));
    frame_.result1 = linkQuadPiece(frame_, binBias + (sum >> 7)).previous;
  }
  frame_.result0 = facts.fineQuadPieces + 64;
  frame_.result1 = emit_.mem_r32(facts.fineQuadPieces + 64);
}

void FineSplitPass::triangle(const SplitSector& sector, const SplitPolygon& polygon) {
  const auto& facts = frame_.facts;
  const SplitCorners<3> corners = readSplitTriangle(frame_, sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeFineTriangle(frame_, corners.points, corners.colours);
  projectGrid(frame_, 15, true);

  const std::uint32_t binBias = record.binBias();
  const std::uint32_t rotation = record.rotation();
  const std::uint32_t edges = triangleNeighbourEdges(frame_, record.words[2], record.words[1], kSlotCoarseSplit);
  drawEdgeCracks(frame_, {edges, facts.fineTriangleCracks + kTriangleCrackBlock * rotation},
                 {0, emit_.mem_r32(corners.texture), emit_.mem_r32(corners.texture + 4), binBias}, {2, 0});

  const Sidedness sides = record.sidedness();
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t word = emit_.mem_r32(facts.fineTrianglePieces + 4 * k);
    const auto choice = static_cast<std::uint32_t>(
        static_cast<std::int8_t>(emit_.mem_r8(facts.fineTrianglePieceBytes + (word & 0x3C) + rotation)));
    const std::uint32_t lo = emit_.mem_r32(corners.texture + 16 + (choice & 0x18));
    const std::uint32_t hi = emit_.mem_r32(corners.texture + 20 + (choice & 0x18));
    const std::uint32_t step = emit_.mem_r32(facts.fineTriangleTexelSteps + ((hi >> 24) & 0x70) + 2 * (choice & 6));
    writePieceTriangleUvs(emit_, frame_.cursor,
                          {lo + (step & 0xFFFF), hi + static_cast<std::uint32_t>(static_cast<std::int32_t>(step) >> 16)},
                          {facts.fineTriangleUvRotations, rotation + word}, kEnginePieceUvLayout);
    TrianglePiece piece = readPieceDepths(emit_, trianglePieceCells(word));
    frame_.result0 = piece.depths[1];
    frame_.result1 = piece.depths[2];
    if (pieceOutside(piece)) continue;
    storePieceColours(frame_, piece.cells);
    const std::uint32_t d0 = piece.depths[0] & kDepthBits;
    const std::uint32_t d1 = piece.depths[1] & kDepthBits;
    const std::uint32_t d2 = piece.depths[2] & kDepthBits;
    const std::uint32_t sum = d0 + d1 + 2 * d2;
    frame_.result0 = d1;
    frame_.result1 = d2;
    if (sum == 0) continue;
    readPieceScreens(emit_, piece);
    frame_.result0 = piece.screens[1];
    frame_.result1 = piece.screens[2];
    if (!pieceFacesCamera(frame_, piece, polygon.test, sides)) continue;
    storePieceScreens(frame_, {piece.cells, piece.screens}, binBias);
    queueTooLarge(gpuSpan(piece.screens));
    const LinkedPiece linked = linkTrianglePiece(frame_, binBias + (sum >> 7));
    frame_.result0 = linked.previous;
    frame_.result1 = linked.packet >> 16;
  }
}

void splitFinePolygons(TerrainFrame& frame) {
  const std::uint32_t start = frame.scratch + frame.facts.resplitQueue;
  frame.emit.mem_w32(kResplitQueueEnd, start);
  ResplitQueue queue(start, start);
  const std::uint32_t list = frame.scratch + kFineSplitList;
  FineSplitPass quads(frame, FineSplitPass::Kind::quads, queue);
  walkSplitList(frame, list, quads);
  FineSplitPass triangles(frame, FineSplitPass::Kind::triangles, queue);
  walkSplitList(frame, list, triangles);
}

}  // namespace zolte::guest_terrain
