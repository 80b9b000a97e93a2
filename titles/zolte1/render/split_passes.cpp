/*
 * Runs the title's two split passes over the frame's split lists. splitCoarsePolygons walks the
 * coarse list once, then empties the resplit queue by storing its start as its end word.
 * splitFinePolygons builds one ResplitQueue from that start and end, and walks the fine list twice
 * over it: first quads, then triangles. The coarse call must come first in a frame, because the
 * fine call reads the end word it leaves.
 */
#include "titles/zolte1/render/split_passes.h"

#include "game/render/terrain/coarse_split.h"
#include "game/render/terrain/fine_split.h"
#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"
#include "titles/zolte1/render/terrain_passes.h"

namespace zolte1::terrain {

void CoarsePass::polygon(const zolte::guest_terrain::SplitSector& sector,
                         const zolte::guest_terrain::SplitPolygon& polygon) {
  zolte::guest_terrain::splitCoarsePolygon(frame_, *this, sector, polygon);
}

void FinePass::polygon(const zolte::guest_terrain::SplitSector& sector,
                       const zolte::guest_terrain::SplitPolygon& polygon) {
  // Both fine walks see every polygon on the list, and each keeps only those whose triangle flag
  // matches its kind.
  if (polygon.triangle != (kind_ == Kind::triangles)) return;
  zolte::guest_terrain::splitFinePolygon(frame_, *this, queue_, sector, polygon);
}

void splitCoarsePolygons(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts) {
  CoarsePass pass(frame, facts);
  zolte::guest_terrain::walkSplitList(frame, frame.scratch + kCoarseSplitList, pass);
  // The queue takes over the coarse list's area, which is consumed now.
  frame.emit.mem_w32(zolte::guest_terrain::kResplitQueueEnd, frame.scratch + frame.facts.resplitQueue);
}

void splitFinePolygons(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts) {
  const std::uint32_t start = frame.scratch + frame.facts.resplitQueue;
  // Both FinePass objects below hold this one queue, so the triangles walk gets it as the quads
  // walk left it.
  zolte::guest_terrain::ResplitQueue queue(start, frame.emit.mem_r32(zolte::guest_terrain::kResplitQueueEnd));
  const std::uint32_t list = frame.scratch + kFineSplitList;
  FinePass quads(frame, facts, FinePass::Kind::quads, queue);
  zolte::guest_terrain::walkSplitList(frame, list, quads);
  FinePass triangles(frame, facts, FinePass::Kind::triangles, queue);
  zolte::guest_terrain::walkSplitList(frame, list, triangles);
}

}  // namespace zolte1::terrain
