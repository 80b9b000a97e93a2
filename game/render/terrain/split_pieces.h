#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/render/terrain/face_culling.h"

namespace psx::present {
struct EmitMemory;
}

// The pieces of a split polygon: cells of the projected grid in the
// scratchpad, read, culled, stored as textured Gouraud packets at the frame's
// primitive cursor and linked into the depth bins, with the memory and GTE
// traffic of the games' split routines.
namespace zolte::guest_terrain {

struct TerrainFrame;

inline constexpr std::uint32_t kScratchpad = 0x1F800000;
inline constexpr std::uint32_t kGridSlotBytes = 16;

constexpr std::uint32_t gridSlot(std::uint32_t index) { return kScratchpad + kGridSlotBytes * index; }

// Where corner k's words lie in a textured Gouraud packet.
inline constexpr std::array<std::uint32_t, 4> kPacketColours = {4, 16, 28, 40};
inline constexpr std::array<std::uint32_t, 4> kPacketScreens = {8, 20, 32, 44};
inline constexpr std::array<std::uint32_t, 4> kPacketUvs = {12, 24, 36, 48};

inline constexpr std::uint32_t kTrianglePieceTag = 0x09000000;
inline constexpr std::uint32_t kQuadPieceTag = 0x0C000000;
inline constexpr std::uint32_t kTrianglePieceBytes = 40;
inline constexpr std::uint32_t kQuadPieceBytes = 52;

// Bits 12-15 of a grid depth word: beyond top, bottom, left, right (all four
// for a point clamped at the near plane).
inline constexpr std::uint32_t kOutsideBits = 0xF000;
inline constexpr std::uint32_t kDepthBits = 0xFFF;

template <std::size_t N>
struct Piece {
  std::array<std::uint32_t, N> cells{};    // grid slot addresses, in the piece's corner order
  std::array<std::uint32_t, N> depths{};   // the depth word at cell + 4
  std::array<std::uint32_t, N> screens{};  // the screen word at cell
};
using TrianglePiece = Piece<3>;
using QuadPiece = Piece<4>;

// For N = 3 and 4: the depth words of the cells (screens zero), then their
// screen words.
template <std::size_t N>
Piece<N> readPieceDepths(const psx::present::EmitMemory& emit, const std::array<std::uint32_t, N>& cells);
template <std::size_t N>
void readPieceScreens(const psx::present::EmitMemory& emit, Piece<N>& piece);

// A piece wholly beyond one screen edge, or behind the near clamp, is skipped.
template <std::size_t N>
bool pieceOutside(const Piece<N>& piece) {
  std::uint32_t all = 0xFFFFFFFF;
  for (const std::uint32_t depth : piece.depths) all &= depth;
  return (all & kOutsideBits) != 0;
}

// A packed piece word names its three slots in bits 24-31, 16-23 and 8-15.
std::array<std::uint32_t, 3> trianglePieceCells(std::uint32_t pieceWord);

// True when `test` is false or the piece faces the camera; a culled piece
// still leaves its first screen word at the packet's first vertex.
bool pieceFacesCamera(TerrainFrame& frame, const QuadPiece& piece, bool test, Sidedness sides,
                      SecondTriangle second);
bool pieceFacesCamera(TerrainFrame& frame, const TrianglePiece& piece, bool test, Sidedness sides);

struct PieceCorners {
  std::span<const std::uint32_t> cells;
  std::span<const std::uint32_t> screens;
};
// Each corner's vertex with the place noted for its grid cell, sorted back by
// the polygon's depth bias (`binBias` is the bias times 4).
void storePieceScreens(TerrainFrame& frame, PieceCorners corners, std::uint32_t binBias);
void storePieceColours(TerrainFrame& frame, std::span<const std::uint32_t> cells);

struct LinkedPiece {
  std::uint32_t previous = 0;  // the bin's last primitive before this one
  std::uint32_t packet = 0;
};
// Tags the packet at the cursor, links it into `bin` and advances the cursor.
LinkedPiece linkTrianglePiece(TerrainFrame& frame, std::uint32_t bin);
LinkedPiece linkQuadPiece(TerrainFrame& frame, std::uint32_t bin);

// Bins of a piece from its depth words.
std::uint32_t triangleBin(std::uint32_t binBias, const std::array<std::uint32_t, 3>& depths);
std::uint32_t quadBin(std::uint32_t binBias, const std::array<std::uint32_t, 4>& depths);

// Whether the GPU draws a primitive of these three or four screen words.
enum class GpuSpan : std::uint8_t { fits = 0, tooTall = 1, tooWide = 2 };
GpuSpan gpuSpan(std::span<const std::uint32_t> screens);

struct TextureWords {
  std::uint32_t lo = 0;  // CLUT in the high half
  std::uint32_t hi = 0;  // texture page in the high half
};
struct PieceUvs {
  std::uint32_t table = 0;     // guest address of the rotation table
  std::uint32_t rotation = 0;  // its low two bits choose one of four blocks
};
struct PieceUvLayout {
  std::uint32_t shift = 0;
  std::uint32_t mask = 0;
};
inline constexpr PieceUvLayout kEnginePieceUvLayout = {6, 0x38};

// The three texture words of a triangle piece, each corner offset by the
// rotation table's texel offsets.
void writePieceTriangleUvs(const psx::present::EmitMemory& emit, std::uint32_t packet, TextureWords words,
                           PieceUvs uvs, PieceUvLayout layout);

}  // namespace zolte::guest_terrain
