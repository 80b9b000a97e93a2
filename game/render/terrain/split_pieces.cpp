/*
 * Helpers that turn one piece of a split polygon into a GPU packet at the frame's primitive
 * cursor. Each grid cell holds a screen word at +0, a depth at +4 and a colour at +8. Facing
 * tests, screen and colour stores all write at frame.cursor plus a packet offset, and only linking
 * advances the cursor by the packet's size. The stores for a piece must therefore come before its
 * link, or they land in the next packet.
 */
#include "game/render/terrain/split_pieces.h"

#include <cstdlib>
#include <optional>

#include "game/render/depth_bins.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

std::int32_t lowHalf(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
std::int32_t highHalf(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

// Writes the tag word, links the packet into the bin's 8-byte entry in the bins area, and returns
// what linkIntoBin answered together with the packet's address.
LinkedPiece linkPiece(TerrainFrame& frame, std::uint32_t bin, std::uint32_t tag, std::uint32_t bytes) {
  const std::uint32_t packet = frame.cursor;
  frame.emit.mem_w32(packet, tag);
  const std::uint32_t previous = depth_bins::linkIntoBin(frame.emit, frame.bins + 8 * bin, packet, packet);
  frame.cursor += bytes;
  return {previous, packet};
}

std::uint32_t depthOf(std::uint32_t word) { return word & kDepthBits; }

}  // namespace

template <std::size_t N>
Piece<N> readPieceDepths(const psx::present::EmitMemory& emit, const std::array<std::uint32_t, N>& cells) {
  Piece<N> piece;
  piece.cells = cells;
  // Only the depth word at +4 is read here; screens are read later by readPieceScreens.
  for (std::size_t k = 0; k < N; ++k) piece.depths[k] = emit.mem_r32(cells[k] + 4);
  return piece;
}

template <std::size_t N>
void readPieceScreens(const psx::present::EmitMemory& emit, Piece<N>& piece) {
  for (std::size_t k = 0; k < N; ++k) piece.screens[k] = emit.mem_r32(piece.cells[k]);
}

template Piece<3> readPieceDepths(const psx::present::EmitMemory&, const std::array<std::uint32_t, 3>&);
template Piece<4> readPieceDepths(const psx::present::EmitMemory&, const std::array<std::uint32_t, 4>&);
template void readPieceScreens(const psx::present::EmitMemory&, Piece<3>&);
template void readPieceScreens(const psx::present::EmitMemory&, Piece<4>&);

std::array<std::uint32_t, 3> trianglePieceCells(std::uint32_t pieceWord) {
  // The top three bytes of the piece word name the corners' grid slots, highest byte first; the
  // low byte is not used.
  return {gridSlot(pieceWord >> 24), gridSlot((pieceWord >> 16) & 0xFF), gridSlot((pieceWord >> 8) & 0xFF)};
}

bool pieceFacesCamera(TerrainFrame& frame, const QuadPiece& piece, bool test, Sidedness sides,
                      SecondTriangle second) {
  if (!test) return true;
  if (facesCamera(frame.core.gte(), piece.screens, sides, second)) return true;
  // A culled piece still writes its first screen word into the packet's first screen slot, but the
  // cursor does not move.
  frame.emit.mem_w32(frame.cursor + kPacketScreens[0], piece.screens[0]);
  return false;
}

bool pieceFacesCamera(TerrainFrame& frame, const TrianglePiece& piece, bool test, Sidedness sides) {
  if (!test) return true;
  if (triangleFacesCamera(frame.core.gte(), piece.screens, sides)) return true;
  frame.emit.mem_w32(frame.cursor + kPacketScreens[0], piece.screens[0]);
  return false;
}

void storePieceScreens(TerrainFrame& frame, PieceCorners corners, std::uint32_t binBias) {
  // Every corner's step is 32 times the bin bias, so bias 2 gives 64.0. Unlike cornerVertex, a
  // noted place's own step is not used.
  const float sortedBack = static_cast<float>(32 * binBias);
  for (std::size_t k = 0; k < corners.cells.size(); ++k) {
    std::optional<psx::cpu::GtePlace> place;
    frame.emit.readPlaces(corners.cells[k], std::span(&place, 1));
    psx::gte::ProjectedVertex vertex;
    vertex.screen = corners.screens[k];
    if (place) {
      vertex.x = place->x;
      vertex.y = place->y;
      vertex.depth = place->depth;
      vertex.tag = place->tag;
    } else {
      psx::gte::vertexPos(vertex.screen, vertex.x, vertex.y);
    }
    vertex.step = sortedBack;
    frame.emit.storeVertex(frame.cursor + kPacketScreens[k], vertex);
  }
}

void storePieceColours(TerrainFrame& frame, std::span<const std::uint32_t> cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) {
    // Copies each cell's colour word at +8 into the packet's colour slots.
    frame.emit.mem_w32(frame.cursor + kPacketColours[k], frame.emit.mem_r32(cells[k] + 8));
  }
}

LinkedPiece linkTrianglePiece(TerrainFrame& frame, std::uint32_t bin) {
  return linkPiece(frame, bin, kTrianglePieceTag, kTrianglePieceBytes);
}

LinkedPiece linkQuadPiece(TerrainFrame& frame, std::uint32_t bin) {
  return linkPiece(frame, bin, kQuadPieceTag, kQuadPieceBytes);
}

std::uint32_t triangleBin(std::uint32_t binBias, const std::array<std::uint32_t, 3>& depths) {
  // The third corner counts twice, so the sum weighs four depths like a quad's. For example,
  // depths 100, 100 and 200 sum to 600, and 600 >> 7 gives bias + 4.
  return binBias + ((depthOf(depths[0]) + depthOf(depths[1]) + 2 * depthOf(depths[2])) >> 7);
}

std::uint32_t quadBin(std::uint32_t binBias, const std::array<std::uint32_t, 4>& depths) {
  // For example, four depths of 256 sum to 1024, which gives bias + 8.
  return binBias + ((depthOf(depths[0]) + depthOf(depths[1]) + depthOf(depths[2]) + depthOf(depths[3])) >> 7);
}

GpuSpan gpuSpan(std::span<const std::uint32_t> screens) {
  // Corners 0 and 3 of a quad belong to different GPU triangles.
  static constexpr std::array<std::array<std::size_t, 2>, 5> kPairs = {{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}};
  // A triangle checks only the first three pairs: 0-1, 0-2 and 1-2.
  const std::size_t pairs = screens.size() == 4 ? 5 : 3;
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto [a, b] = kPairs[i];
    // Every pair's height is checked before any width, so a piece both too tall and too wide
    // answers tooTall.
    if (std::abs(highHalf(screens[a]) - highHalf(screens[b])) > 511) return GpuSpan::tooTall;
  }
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto [a, b] = kPairs[i];
    if (std::abs(lowHalf(screens[a]) - lowHalf(screens[b])) > 1023) return GpuSpan::tooWide;
  }
  return GpuSpan::fits;
}

void writePieceTriangleUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, TextureWords words,
                           PieceUvs uvs, PieceUvLayout layout) {
  // The entry is chosen by bits 25 and up of the high texture word under layout.mask, plus the
  // rotation's low two bits shifted by layout.shift, kept below 32. For example, rotation 2 with
  // shift 3 adds 16.
  const std::uint32_t entry =
      uvs.table + ((words.hi >> 25) & layout.mask) + ((uvs.rotation & 3) << (layout.shift & 31));
  const std::uint32_t a = emit.mem_r32(entry);
  // The halfword at +4 is sign-extended, so a negative offset lowers the low texture word.
  const std::uint32_t b = static_cast<std::uint32_t>(static_cast<std::int16_t>(emit.mem_r16(entry + 4)));
  emit.mem_w32(packet + kPacketUvs[0], words.lo + (a & 0xFFFF));
  // The entry's high half is shifted arithmetically, so it can be negative too.
  emit.mem_w32(packet + kPacketUvs[1], words.hi + static_cast<std::uint32_t>(static_cast<std::int32_t>(a) >> 16));
  emit.mem_w32(packet + kPacketUvs[2], words.lo + b);
}

}  // namespace zolte::guest_terrain
