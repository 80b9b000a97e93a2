/*
 * Cuts each fine-list polygon into 16 pieces. Its corners are read through the title's SplitFormat
 * into the subdivision grid, the grid is projected, and edges are closed with crack fillers. Each
 * piece from the piece table is then depth-read, culled and given colours, UVs and screens, and is
 * linked at binBias + sum >> 7. Pieces too large for the GPU also go into the resplit queue, whose
 * end word lives in guest memory and is shared by the quad and triangle walks. frame.result0 and
 * result1 follow each step, and follow different steps under measuresZeroSums.
 */
#include "game/render/terrain/fine_split.h"

#include "game/render/terrain/crack_filling.h"
#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/split_projection.h"
#include "game/render/terrain/subdivision_grid.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kCrackBlockPerEntry = 36;  // 3 edges x 12 bytes per rotation
constexpr std::uint32_t kQuadCommandToTriangle = 0x08000000;

std::uint32_t depthSum(const std::array<std::uint32_t, 4>& depths) {
  std::uint32_t sum = 0;
  // Each depth is masked to kDepthBits, so bits outside it never reach the sum.
  for (const std::uint32_t depth : depths) sum += depth & kDepthBits;
  return sum;
}

std::uint32_t signedLow(std::uint32_t word) {
  // Sign-extends the low half: 0x0001FFFE gives 0xFFFFFFFE.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word & 0xFFFF)));
}

void quad(TerrainFrame& frame, SplitFormat& format, ResplitQueue& queue, const SplitSector& sector,
          const SplitPolygon& polygon) {
  const psx::present::EmitMemory& emit = frame.emit;
  const SplitTables& tables = format.tables();
  const SplitRules& rules = format.rules();
  const SplitCorners<4> corners = format.readQuad(sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeFineQuad(frame, corners.points, corners.colours);
  // 25 points, a 5-by-5 grid, for the 4-by-4 pieces.
  projectGrid(frame, 25, true);
  grid::refineFineInnerPoints(frame, tables.fineInnerPoints);

  const std::uint32_t binBias = format.binBias(record);
  drawEdgeCracks(frame, {format.quadEdges(record, rules.fineEdgeMask), tables.fineQuadCracks},
                 {kQuadCommandToTriangle, emit.mem_r32(corners.texture), corners.pageWord, binBias},
                 rules.fineCracks);

  const Sidedness sides = format.sidedness(record);
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t word = emit.mem_r32(tables.fineQuadPieces + 4 * k);
    const std::uint32_t cell = word & rules.fineCellMask;
    if (rules.measuresZeroSums) frame.result1 = cell;
    // Cells are 16 bytes, 5 to a row: a piece takes its point, the next one, and the two below at
    // +80 and +96.
    QuadPiece piece = readPieceDepths(emit, std::array<std::uint32_t, 4>{cell, cell + 16, cell + 80, cell + 96});
    if (pieceOutside(piece)) continue;
    const std::uint32_t sum = depthSum(piece.depths);
    // A zero sum is skipped unless measuresZeroSums, where queueOversized still keeps the piece
    // unlinked.
    if (sum == 0 && !rules.measuresZeroSums) continue;
    storePieceColours(frame, piece.cells);
    format.quadPieceUvs(corners, k, word, true);
    readPieceScreens(emit, piece);
    if (!pieceFacesCamera(frame, piece, polygon.test, sides, rules.quadSecondTriangle)) continue;
    storePieceScreens(frame, {piece.cells, piece.screens}, binBias);
    const GpuSpan span = gpuSpan(piece.screens);
    if (rules.measuresZeroSums && span == GpuSpan::fits) frame.result1 = sum >> 7;
    // Oversized pieces are queued; the answer says whether to link.
    if (!queueOversized(frame, queue, span, sum, rules.measuresZeroSums)) continue;
    // The bin offset is sum >> 7, so four depths totalling 2,560 land 20 bins past binBias.
    frame.result1 = linkQuadPiece(frame, binBias + (sum >> 7)).previous;
  }
  // After the loop the results show the end of the 16 piece words and, unless measuring, the word
  // found there.
  frame.result0 = tables.fineQuadPieces + 64;
  if (!rules.measuresZeroSums) frame.result1 = emit.mem_r32(tables.fineQuadPieces + 64);
}

void triangle(TerrainFrame& frame, SplitFormat& format, ResplitQueue& queue, const SplitSector& sector,
              const SplitPolygon& polygon) {
  const psx::present::EmitMemory& emit = frame.emit;
  const SplitTables& tables = format.tables();
  const SplitRules& rules = format.rules();
  const SplitCorners<3> corners = format.readTriangle(sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeFineTriangle(frame, corners.points, corners.colours);
  // 15 points, in rows of 5, 4, 3, 2 and 1, for 16 triangular pieces.
  projectGrid(frame, 15, true);

  const std::uint32_t binBias = format.binBias(record);
  const std::uint32_t rotation = format.rotation(record);
  // Each rotation owns 36 bytes per crack entry: with 2 entries, rotation 1 starts 72 bytes in.
  const std::uint32_t cracks = tables.fineTriangleCracks + kCrackBlockPerEntry * rules.fineCracks.entries * rotation;
  drawEdgeCracks(frame, {format.triangleEdges(record, rules.fineEdgeMask), cracks},
                 {0, emit.mem_r32(corners.texture), corners.pageWord, binBias}, rules.fineCracks);

  const Sidedness sides = format.sidedness(record);
  for (std::uint32_t k = 0; k < 16; ++k) {
    const std::uint32_t word = emit.mem_r32(tables.fineTrianglePieces + 4 * k);
    // UVs are set from the piece word before its depths are read or tested.
    format.trianglePieceUvs(corners, word, true);
    TrianglePiece piece = readPieceDepths(emit, trianglePieceCells(word));
    frame.result0 = piece.depths[1];
    frame.result1 = piece.depths[2];
    if (pieceOutside(piece)) continue;
    // The cursor is taken before the colours are stored; its high half becomes result1 after
    // linking.
    const std::uint32_t packet = frame.cursor;
    storePieceColours(frame, piece.cells);
    const std::uint32_t d1 = piece.depths[1] & kDepthBits;
    const std::uint32_t d2 = piece.depths[2] & kDepthBits;
    // The third depth counts twice, so sum >> 7 is the mean depth divided by 32, as for quads.
    const std::uint32_t sum = (piece.depths[0] & kDepthBits) + d1 + 2 * d2;
    if (!rules.measuresZeroSums) {
      frame.result0 = d1;
      frame.result1 = d2;
      // Without measuring, a zero sum is skipped after its colours were already stored.
      if (sum == 0) continue;
    }
    readPieceScreens(emit, piece);
    frame.result0 = piece.screens[1];
    frame.result1 = piece.screens[2];
    if (!pieceFacesCamera(frame, piece, polygon.test, sides)) continue;
    storePieceScreens(frame, {piece.cells, piece.screens}, binBias);
    const GpuSpan span = gpuSpan(piece.screens);
    if (rules.measuresZeroSums) {
      // What the game's measuring leaves behind: the halves it compared.
      const bool tall = span == GpuSpan::tooTall;
      frame.result0 = signedLow(tall ? piece.screens[1] >> 16 : piece.screens[1]);
      frame.result1 = span == GpuSpan::fits ? sum >> 7 : signedLow(tall ? piece.screens[2] >> 16 : piece.screens[2]);
    }
    if (!queueOversized(frame, queue, span, sum, rules.measuresZeroSums)) continue;
    const LinkedPiece linked = linkTrianglePiece(frame, binBias + (sum >> 7));
    frame.result0 = linked.previous;
    frame.result1 = packet >> 16;
  }
}

}  // namespace

void splitFinePolygon(TerrainFrame& frame, SplitFormat& format, ResplitQueue& queue, const SplitSector& sector,
                      const SplitPolygon& polygon) {
  if (polygon.triangle) {
    triangle(frame, format, queue, sector, polygon);
  } else {
    quad(frame, format, queue, sector, polygon);
  }
}

bool queueOversized(TerrainFrame& frame, ResplitQueue& queue, GpuSpan span, std::uint32_t sum,
                    bool measuresZeroSums) {
  // Measuring titles never link a zero-sum piece; every other piece is linked.
  const bool linked = !measuresZeroSums || sum != 0;
  if (span == GpuSpan::fits) return linked;
  const psx::present::EmitMemory& emit = frame.emit;
  // The end is read from guest memory on each call, so the quad and triangle walks append to one
  // queue.
  const std::uint32_t end = emit.mem_r32(kResplitQueueEnd);
  if (!queue.admits(end)) {
    // A full queue records the refused primitive, and the piece is linked as usual.
    queue.refuse(frame.cursor);
    return linked;
  }
  emit.mem_w32(end, frame.cursor);
  if (measuresZeroSums) frame.result1 = end;
  // An unlinked piece leaves its slot written but the end unmoved, so the next push overwrites the
  // slot.
  if (!linked) return false;
  // An end of 0x1F800100 takes the cursor and becomes 0x1F800104.
  emit.mem_w32(kResplitQueueEnd, end + 4);
  return true;
}

FineSplitPass::FineSplitPass(TerrainFrame& frame, Kind kind, ResplitQueue& queue)
    : frame_(frame), kind_(kind), queue_(queue), format_(frame) {}

SplitSector FineSplitPass::sector(std::uint32_t headerWord) { return readSplitHeader(frame_, headerWord); }

void FineSplitPass::polygon(const SplitSector& sector, const SplitPolygon& polygon) {
  // Each pass walks the whole list and takes only its own kind.
  if (polygon.triangle != (kind_ == Kind::triangles)) return;
  splitFinePolygon(frame_, format_, queue_, sector, polygon);
}

// A sum of 1 with measuring off always answers link, so only the queueing has effect.
void FineSplitPass::queueTooLarge(GpuSpan span) { queueOversized(frame_, queue_, span, 1, false); }

void splitFinePolygons(TerrainFrame& frame) {
  const std::uint32_t start = frame.scratch + frame.facts.resplitQueue;
  // The end word is reset to the queue's start before the quad walk; the triangle walk then
  // appends after the quads.
  frame.emit.mem_w32(kResplitQueueEnd, start);
  ResplitQueue queue(start, start);
  const std::uint32_t list = frame.scratch + kFineSplitList;
  FineSplitPass quads(frame, FineSplitPass::Kind::quads, queue);
  walkSplitList(frame, list, quads);
  FineSplitPass triangles(frame, FineSplitPass::Kind::triangles, queue);
  walkSplitList(frame, list, triangles);
}

}  // namespace zolte::guest_terrain
