#pragma once
#include <cstdint>
#include <string_view>

#include "game/render/terrain/animation_layout.h"
#include "game/render/terrain/vegetation_facts.h"

namespace zolte::guest_terrain {

// A title's constant terrain facts. Addresses are guest addresses; 0 where
// the title has no such thing (nothing reads it).
struct Facts {
  // The guest terrain routine the drawer replaces.
  std::uint32_t drawerSite = 0;
  // The override's name, also the label of the preamble call.
  std::string_view name;
  // The jal in the guest routine that calls the preamble.
  std::uint32_t preambleSite = 0;
  // The guest preamble routine.
  std::uint32_t preambleEntry = 0;
  // The word receiving the preamble's v0.
  std::uint32_t preambleResult = 0;
  // How far below the work-area top the terrain work area begins.
  std::uint32_t workOffset = 0;
  // Three fog far-colour words.
  std::uint32_t fogColour = 0;
  // The buffer receiving faded colours.
  std::uint32_t fadedColours = 0;
  // The 4:3 picture's right view bound.
  std::int32_t screenRight = 0;
  // Packed screen words (y in the high half).
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  // The word holding the address of the level's array of sector addresses.
  std::uint32_t sectorTable = 0;
  // The word holding the number of sectors.
  std::uint32_t sectorCount = 0;
  // Five rotation words used to classify sectors.
  std::uint32_t classificationRotation = 0;
  AnimationLayout layout;
  // The word holding the address of the texture records.
  std::uint32_t textureTable = 0;
  // The word holding the fog factor.
  std::uint32_t fogFactor = 0;
  // The word read by the far pass.
  std::uint32_t farLimit = 0;
  // Tables of the split passes.
  std::uint32_t coarseQuadPieces = 0;
  std::uint32_t coarseQuadCracks = 0;
  std::uint32_t coarseQuadUvRotations = 0;
  std::uint32_t coarseTriangleCracks = 0;
  std::uint32_t coarseTrianglePieces = 0;
  std::uint32_t coarseTrianglePieceBytes = 0;
  std::uint32_t coarseTriangleUvRotations = 0;
  std::uint32_t fineQuadPieces = 0;
  std::uint32_t fineQuadCracks = 0;
  std::uint32_t fineInnerPoints = 0;
  std::uint32_t fineQuadUvRotations = 0;
  std::uint32_t fineTrianglePieces = 0;
  std::uint32_t fineTriangleCracks = 0;
  std::uint32_t fineTrianglePieceBytes = 0;
  std::uint32_t fineTriangleTexelSteps = 0;
  std::uint32_t fineTriangleUvRotations = 0;
  // Offset from the work area of the resplit queue.
  std::uint32_t resplitQueue = 0;
  // The seven cut words of a triangle and the twelve of a quad.
  std::uint32_t resplitTriangles = 0;
  std::uint32_t resplitQuads = 0;
  VegetationFacts vegetation;
};

}  // namespace zolte::guest_terrain
