// Stand-in for the emitter's vertex and polygon stages until they land:
// nothing is projected or drawn, and every object counts as in view.
#include "titles/zolte1/render/actor_emitter.h"

namespace zolte1::actors {

// Vertex counts up to kScratchDepthVertices use the scratch depth table; any larger count uses the
// large table.
std::uint32_t ActorEmitter::depthTable(std::uint32_t count) {
  return count > emitter_memory::kScratchDepthVertices ? emitter_memory::kLargeDepthTable
                                                       : emitter_memory::kScratchDepthTable;
}
void ActorEmitter::keepDepth(const Projected&) {}
// Returns true for any arguments without touching the GTE or guest memory.
bool ActorEmitter::project(std::uint32_t, std::uint32_t) { return true; }
void ActorEmitter::projectPlain(std::uint32_t) {}
void ActorEmitter::projectBlended(std::uint32_t) {}
ActorEmitter::Projected ActorEmitter::readProjected() { return {}; }
// Accepts any projected vertex, whatever its screen word.
bool ActorEmitter::keepScreen(const Projected&) { return true; }
// Opens the polygon stage with the table chosen for this object's vertex count, then emits no
// polygon at all.
void ActorEmitter::drawPolygons() { beginPolygons(depthTable(vertexCount())); }
// Face and depth lookups answer 0 for every input.
std::uint8_t ActorEmitter::faceQuad(bool, std::uint32_t) { return 0; }
std::uint32_t ActorEmitter::depthAt(std::uint32_t) { return 0; }
// The triangle, quad and sprite draws write no packets and leave the cursor as it is.
void ActorEmitter::drawTriangleTail(const Triangle&) {}
void ActorEmitter::drawTriangle(std::uint32_t) {}
void ActorEmitter::drawQuad(std::uint32_t) {}
void ActorEmitter::drawSprite(std::uint32_t) {}
// No quad gets screen places: the answer is empty for every input.
std::optional<std::array<psx::gte::ProjectedVertex, 4>> ActorEmitter::screens(const std::array<std::uint32_t, 4>&,
                                                                              std::uint32_t) {
  return std::nullopt;
}
void ActorEmitter::drawWholeQuad(const Quad&) {}
void ActorEmitter::linkTriangle(const Triangle&, const TriangleColours&) {}
// Colours come back default-built.
ActorEmitter::TriangleColours ActorEmitter::readColours(const Triangle&) { return {}; }

}  // namespace zolte1::actors
