#pragma once
#include <cstdint>

#include "titles/zolte1/render/actor_emitter.h"

// The first title's second object emitter: lit faces are shaded with one
// flat colour from their normal and a light, or textured with a reflection
// whose coordinates follow each vertex's direction from the object's centre.
namespace zolte1::actors {

class LitActorEmitter : public ActorEmitter {
 public:
  using ActorEmitter::ActorEmitter;
  ~LitActorEmitter() override;

  std::uint32_t depthTable(std::uint32_t count) override;
  void keepDepth(const Projected& projected) override;
  void drawPolygons() override;
  std::uint8_t faceQuad(bool doubleSided, std::uint32_t screenD) override;
  std::uint32_t depthAt(std::uint32_t offset) override;
  void drawTriangleTail(const Triangle& triangle) override;

  // The 8-byte depth entry of the vertex at byte offset `offset`.
  std::uint32_t vertexAt(std::uint32_t offset) const { return depths + 2 * offset; }
  void aimReflection();
  void drawReflection(const Triangle& triangle, const TriangleColours& colours);
  TriangleColours flatColours(const Triangle& triangle);
  std::uint32_t reflectionUv(std::uint32_t entry);
  std::uint32_t directionUv(std::int32_t x, std::int32_t y, std::int32_t z);

  // Bits 24-31 the mode (0 flat, 1 direct, 0xFF circle), 16-23 the tint,
  // 0-8 the turn; in flat mode the ambient colour and light strength.
  std::uint32_t reflection = 0;
};

// The direction angle of (a, b), 256 units per turn, with `ratioAngle` the
// arctangent table's byte for the pair's ratio.
std::uint32_t directionAngle(std::int32_t a, std::int32_t b, std::uint32_t ratioAngle);

}  // namespace zolte1::actors
