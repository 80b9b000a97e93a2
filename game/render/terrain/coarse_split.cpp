/*
 * Splits each polygon of the coarse split list into four pieces on the coarse grid. The corners
 * are read through the title's SplitFormat, stored into the grid and projected. Edge cracks toward
 * whole-drawn neighbours are filled, and each piece that lies on screen and faces the camera is
 * stored, coloured, given texture coordinates and linked into a depth bin. splitCoarsePolygons
 * loads the fog colour into the GTE first, then walks the list with a CoarseSplitPass, which reads
 * each sector header and hands each polygon on. The steps leave values in frame.result0 and
 * frame.result1 along the way.
 */
#include "game/render/terrain/coarse_split.h"

#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/crack_filling.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/split_projection.h"
#include "game/render/terrain/subdivision_grid.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kTriangleCrackBlock = 36;  // 3 edges x 1 entry per rotation
// Subtracted from the word at a filler's first cell +8 when it is written; bit 27 is the bit that
// tells a GPU quad command from a triangle one. Triangles pass 0.
constexpr std::uint32_t kQuadCommandToTriangle = 0x08000000;

void triangle(TerrainFrame& frame, SplitFormat& format, const SplitSector& sector, const SplitPolygon& polygon) {
  const psx::present::EmitMemory& emit = frame.emit;
  const SplitTables& tables = format.tables();
  const SplitCorners<3> corners = format.readTriangle(sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeCoarseTriangle(frame, corners.points, corners.colours);
  // Six grid points serve a triangle cut in four.
  projectGrid(frame, 6, false);

  const std::uint32_t binBias = format.binBias(record);
  const std::uint32_t rotation = format.rotation(record);
  drawEdgeCracks(frame,
                 {format.triangleEdges(record, kSlotDrawnWhole), tables.coarseTriangleCracks + kTriangleCrackBlock * rotation},
                 {0, emit.mem_r32(corners.texture), corners.pageWord, binBias}, {1, 0});

  const Sidedness sides = format.sidedness(record);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t word = emit.mem_r32(tables.coarseTrianglePieces + 4 * k);
    // Unlike the quad pieces, UVs are set for every piece before the visibility tests.
    format.trianglePieceUvs(corners, word, false);
    TrianglePiece piece = readPieceDepths(emit, trianglePieceCells(word));
    // result0 and result1 end up holding whatever the last step reached wrote, so a skipped piece
    // leaves its depths or screens there.
    frame.result0 = piece.depths[1];
    frame.result1 = piece.depths[2];
    if (pieceOutside(piece)) continue;
    readPieceScreens(emit, piece);
    frame.result0 = piece.screens[1];
    frame.result1 = piece.screens[2];
    if (!pieceFacesCamera(frame, piece, polygon.test, sides)) continue;
    storePieceScreens(frame, {piece.cells, piece.screens}, binBias);
    storePieceColours(frame, piece.cells);
    const LinkedPiece linked = linkTrianglePiece(frame, triangleBin(binBias, piece.depths));
    frame.result0 = linked.previous;
    // Only the upper half of the packet address is kept.
    frame.result1 = linked.packet >> 16;
  }
}

void quad(TerrainFrame& frame, SplitFormat& format, const SplitSector& sector, const SplitPolygon& polygon) {
  const psx::present::EmitMemory& emit = frame.emit;
  const SplitTables& tables = format.tables();
  const SplitCorners<4> corners = format.readQuad(sector, polygon);
  const SplitRecord& record = corners.record;
  grid::storeCoarseQuad(frame, corners.points, corners.colours);
  // Nine points form a 3 by 3 grid of 16-byte points, 48 bytes to a row.
  projectGrid(frame, 9, false);
  grid::refineCoarseCentre(frame);

  const std::uint32_t binBias = format.binBias(record);
  drawEdgeCracks(frame, {format.quadEdges(record, kSlotDrawnWhole), tables.coarseQuadCracks},
                 {kQuadCommandToTriangle, emit.mem_r32(corners.texture), corners.pageWord, binBias}, {1, 0});

  const Sidedness sides = format.sidedness(record);
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t cell = emit.mem_r32(tables.coarseQuadPieces + 4 * k);
    frame.result1 = cell;
    // The cell, the one to its right, the one below and the one below-right.
    QuadPiece piece = readPieceDepths(emit, std::array<std::uint32_t, 4>{cell, cell + 16, cell + 48, cell + 64});
    if (pieceOutside(piece)) continue;
    readPieceScreens(emit, piece);
    // The quad's facing test also applies the title's rule for its second triangle.
    if (!pieceFacesCamera(frame, piece, polygon.test, sides, format.rules().quadSecondTriangle)) continue;
    storePieceScreens(frame, {piece.cells, piece.screens}, binBias);
    storePieceColours(frame, piece.cells);
    // Quad UVs are written only for pieces that survived both tests.
    format.quadPieceUvs(corners, k, cell, false);
    frame.result1 = linkQuadPiece(frame, quadBin(binBias, piece.depths)).previous;
  }
  // Left pointing at the second piece word after the loop.
  frame.result0 = tables.coarseQuadPieces + 16;
}

}  // namespace

void splitCoarsePolygon(TerrainFrame& frame, SplitFormat& format, const SplitSector& sector,
                        const SplitPolygon& polygon) {
  if (polygon.triangle) {
    triangle(frame, format, sector, polygon);
  } else {
    quad(frame, format, sector, polygon);
  }
}

CoarseSplitPass::CoarseSplitPass(TerrainFrame& frame) : frame_(frame), format_(frame) {}

SplitSector CoarseSplitPass::sector(std::uint32_t headerWord) { return readSplitHeader(frame_, headerWord); }

void CoarseSplitPass::polygon(const SplitSector& sector, const SplitPolygon& polygon) {
  splitCoarsePolygon(frame_, format_, sector, polygon);
}

void splitCoarsePolygons(TerrainFrame& frame) {
  loadFogColour(frame.emit, frame.core.gte(), frame.facts.fogColour);
  CoarseSplitPass pass(frame);
  // The list sits at a fixed offset in the scratch area.
  walkSplitList(frame, frame.scratch + kCoarseSplitList, pass);
}

}  // namespace zolte::guest_terrain
