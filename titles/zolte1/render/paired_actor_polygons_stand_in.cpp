// Stand-in for the player model's polygon stage until it lands: nothing is
// emitted or linked.
#include <cstdint>

#include "titles/zolte1/render/paired_actor.h"

namespace zolte1::actors {

void PairedActor::beginPolygons() {}
std::uint32_t PairedActor::binOf(std::uint32_t, std::uint32_t& index) {
  index = 0;
  return 0;
}
void PairedActor::drawWhole() {}
void PairedActor::emitWholeTriangle(const WholePolygon&, bool) {}
void PairedActor::emitWholeQuad(const WholePolygon&) {}
void PairedActor::drawCut() {}
void PairedActor::cutTriangle(const CutTriangle&) {}
void PairedActor::cutEdge(const CutEdge&) {}
bool PairedActor::mergeBins() { return false; }

}  // namespace zolte1::actors
