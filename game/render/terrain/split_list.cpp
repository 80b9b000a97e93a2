/*
 * Walks a zero-ended split list, passing each header word to the pass to decode and each polygon
 * word with the sector decoded last. The walk stops after kSplitListWords words.
 */
#include "game/render/terrain/split_list.h"

#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

void walkSplitList(TerrainFrame& frame, std::uint32_t list, SplitPolygonPass& pass) {
  SplitSector sector;
  std::uint32_t at = list;
  for (std::uint32_t walked = 0; walked < kSplitListWords;) {
    std::uint32_t word = frame.emit.mem_r32(at);
    if (word == 0) return;
    if ((word & kSplitPolygonWord) == 0) {
      // A header's following word is always read as its first polygon, so the pair counts as two
      // words.
      sector = pass.sector(word);
      word = frame.emit.mem_r32(at + 4);
      at += 8;
      walked += 2;
    } else {
      at += 4;
      walked += 1;
    }
    pass.polygon(sector, {word & ~3u, (word & kSplitTestsFacing) != 0, (word & kSplitTriangle) != 0});
  }
  static bool reported = false;
  if (!reported) {
    reported = true;
    quorin::warn("terrain", "the split list at 0x{:08X} has no end within {} words; the rest is not drawn", list,
                 kSplitListWords);
  }
}

}  // namespace zolte::guest_terrain
