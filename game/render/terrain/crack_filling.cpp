/*
 * Fills the cracks along a split polygon's edges with small textured triangles. The neighbour-edge
 * functions build one byte per edge from a scratch table, indexed by fields of the polygon's
 * packed words. drawEdgeCracks walks a table of 12-byte crack entries edge by edge.
 * emitCrackTriangle turns one entry into a triangle: it reads three grid cells and skips the entry
 * when the piece is outside. Otherwise it stores screens and colours, patches colour and texture
 * words into the packet at frame.cursor, and links it into a depth bin.
 */
#include "game/render/terrain/crack_filling.h"

#include <array>

#include "game/render/depth_bins.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

// index is a byte offset from scratch; mask keeps the flag bits the caller asks for.
std::uint32_t slotByte(TerrainFrame& frame, std::uint32_t index, std::uint32_t mask) {
  return frame.emit.mem_r8(frame.scratch + index) & mask;
}

}  // namespace

std::uint32_t quadNeighbourEdges(TerrainFrame& frame, std::uint32_t a, std::uint32_t c, std::uint32_t mask) {
  // Edge 0 indexes by bits 19-31 of a, and edge 1 by bits 6-18 of a. Edge 2 takes c's bits 12-18
  // as index bits 6-12 plus a's low six bits. Edge 3 indexes by c's top 13 bits.
  const std::uint32_t b0 = slotByte(frame, a >> 19, mask);
  const std::uint32_t b1 = slotByte(frame, (a >> 6) & 0x1FFF, mask);
  const std::uint32_t b2 = slotByte(frame, ((c >> 6) & 0x1FC0) | (a & 0x3F), mask);
  const std::uint32_t b3 = slotByte(frame, c >> 19, mask);
  return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

std::uint32_t triangleNeighbourEdges(TerrainFrame& frame, std::uint32_t a, std::uint32_t c, std::uint32_t mask) {
  const std::uint32_t b0 = slotByte(frame, a >> 19, mask);
  const std::uint32_t b1 = slotByte(frame, (a >> 6) & 0x1FFF, mask);
  // Here c's bits 1-7 supply index bits 6-12.
  const std::uint32_t b2 = slotByte(frame, ((c << 5) & 0x1FC0) | (a & 0x3F), mask);
  return b0 | b1 << 8 | b2 << 16;
}

void drawEdgeCracks(TerrainFrame& frame, CrackEdges edges, const CrackPolygon& polygon, CrackRun run) {
  std::uint32_t entry = edges.table;
  // Stops once no later edge has a nonzero byte. A zero byte before a nonzero one is skipped, but
  // its entries are still stepped over.
  for (unsigned edge = 0; edge < 4 && (edges.mask >> (8 * edge)) != 0; ++edge) {
    const std::uint32_t neighbour = (edges.mask >> (8 * edge)) & 0xFF;
    if (neighbour != 0) {
      // Example with entries 3 and dropped 1: an odd byte draws 3 entries and an even one 2. The i
      // < entries test caps the count if the unsigned subtraction wraps.
      const std::uint32_t count = (neighbour & 1) != 0 ? run.entries : run.entries - run.dropped;
      for (std::uint32_t i = 0; i < count && i < run.entries; ++i) {
        emitCrackTriangle(frame, entry + kCrackEntryBytes * i, polygon);
      }
    }
    // Advances a whole run per edge whether or not the edge drew.
    entry += kCrackEntryBytes * run.entries;
  }
}

void emitCrackTriangle(TerrainFrame& frame, std::uint32_t entry, const CrackPolygon& polygon) {
  const psx::present::EmitMemory& emit = frame.emit;
  const std::uint32_t w0 = emit.mem_r32(entry);
  const std::uint32_t w1 = emit.mem_r32(entry + 4);
  const std::uint32_t w2 = emit.mem_r32(entry + 8);
  // The three cell offsets are halfwords of the entry's first two words. w1's low half and both
  // halves of w2 carry the texture terms.
  const std::array<std::uint32_t, 3> cells = {kScratchpad | (w0 >> 16), kScratchpad | (w0 & 0xFFFF),
                                              kScratchpad | (w1 >> 16)};
  TrianglePiece piece = readPieceDepths(emit, cells);
  frame.result0 = cells[0];
  frame.result1 = cells[1];
  // An outside piece writes no packet and leaves the cell addresses in the results.
  if (pieceOutside(piece)) return;
  readPieceScreens(emit, piece);
  storePieceScreens(frame, {piece.cells, piece.screens}, polygon.bias);
  storePieceColours(frame, piece.cells);
  const std::uint32_t packet = frame.cursor;
  // The polygon's code is subtracted from the first cell's colour word.
  emit.mem_w32(packet + kPacketColours[0], emit.mem_r32(cells[0] + 8) - polygon.code);
  emit.mem_w32(packet + kPacketUvs[0], (w1 & 0xFFFF) + polygon.texture);
  // The high half is sign-extended before the page is added.
  emit.mem_w32(packet + kPacketUvs[1], static_cast<std::uint32_t>(static_cast<std::int32_t>(w2) >> 16) + polygon.page);
  emit.mem_w32(packet + kPacketUvs[2], (w2 & 0xFFFF) + polygon.texture);
  frame.result0 = polygon.bias;
  frame.result1 = linkTrianglePiece(frame, triangleBin(polygon.bias, piece.depths)).previous;
}

}  // namespace zolte::guest_terrain
