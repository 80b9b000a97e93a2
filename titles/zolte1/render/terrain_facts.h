#pragma once
#include <cstdint>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/facts_titles.h"

// The first title's terrain data in guest RAM: where its level header,
// visibility table and work area lie, and the tables its split passes cut
// polygons with.
namespace zolte1::terrain {

struct Facts {
  // Word +0: the address of the sector address array; +4: the sector count;
  // +8: the address of the region table; +24: the texture table of the
  // detail pass; +28: the texture records of the split passes; +36: the
  // draw distance; +40: the far bin limit.
  std::uint32_t levelHeader = 0;
  // One byte per sector, 0xFF where the game's own view sees it.
  std::uint32_t visibilityTable = 0;
  // The terrain work area, the image's scratch.
  std::uint32_t workArea = 0;
  std::uint32_t coarseQuadPieces = 0;
  std::uint32_t coarseQuadCracks = 0;
  std::uint32_t quadUvRotations = 0;
  std::uint32_t coarseTriangleCracks = 0;
  std::uint32_t coarseTrianglePieces = 0;
  std::uint32_t coarseTrianglePieceBytes = 0;
  std::uint32_t triangleUvRotations = 0;
  std::uint32_t fineQuadCracks = 0;
  std::uint32_t fineInnerPoints = 0;
  std::uint32_t fineQuadPieces = 0;
  std::uint32_t fineTriangleCracks = 0;
  std::uint32_t fineTrianglePieces = 0;
  std::uint32_t fineTrianglePieceBytes = 0;
};

inline constexpr Facts kFacts{
    .levelHeader = 0x800785A8,
    .visibilityTable = 0x800771C8,
    .workArea = 0x8006FCF4,
    .coarseQuadPieces = 0x8006CF48,
    .coarseQuadCracks = 0x8006CF98,
    .quadUvRotations = 0x8006D058,
    .coarseTriangleCracks = 0x8006D138,
    .coarseTrianglePieces = 0x8006D0E8,
    .coarseTrianglePieceBytes = 0x8006D378,
    .triangleUvRotations = 0x8006D3C8,
    .fineQuadCracks = 0x8006CFC8,
    .fineInnerPoints = 0x8006D0D8,
    .fineQuadPieces = 0x8006CF58,
    .fineTriangleCracks = 0x8006D1C8,
    .fineTrianglePieces = 0x8006D0F8,
    .fineTrianglePieceBytes = 0x8006D388,
};

// Word offsets inside the level header.
inline constexpr std::uint32_t kSectorArray = 0;
inline constexpr std::uint32_t kSectorCount = 4;
inline constexpr std::uint32_t kRegionTable = 8;
inline constexpr std::uint32_t kDetailTextures = 24;
inline constexpr std::uint32_t kSplitTextures = 28;
inline constexpr std::uint32_t kDrawDistance = 36;
inline constexpr std::uint32_t kFarBinLimit = 40;

inline constexpr zolte::guest_render_globals::Globals kRenderGlobals{
    .saveArea = 0x80077DD8,
    .primitiveCursor = 0x800757B0,
    .firstBin = 0x80075820,
    .overlayBin = 0x8007581C,
    .cameraRotation = 0x80076DD0,
    .cameraPosition = 0x80076DF8,
    .cameraAngles = 0x80076E1C,
    .angleTable = 0x8006CBF8,
};

inline constexpr const zolte::guest_terrain::Facts& kSharedFacts = zolte::guest_terrain::kTitle1Facts;

}  // namespace zolte1::terrain
