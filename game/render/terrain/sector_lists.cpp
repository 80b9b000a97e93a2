/*
 * Hands out a zero-ended list of sector words from guest memory, one word per call. It stops for
 * good at the 0 end word or after kLongest words, whichever comes first.
 */
#include "game/render/terrain/sector_lists.h"

#include "quorin/log.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

std::uint32_t SectorList::next() {
  // After the end or the bound, every call answers 0 without reading memory.
  if (ended_) return 0;
  if (taken_ == kLongest) {
    ended_ = true;
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "terrain: the {} list does not end within {} words; the rest is not drawn (reported "
                   "once)", name_, kLongest);
    }
    return 0;
  }
  const std::uint32_t word = emit_.mem_r32(cursor_);
  if (word == 0) {
    ended_ = true;
    return 0;
  }
  cursor_ += 4;
  ++taken_;
  return word;
}

}  // namespace zolte::guest_terrain
