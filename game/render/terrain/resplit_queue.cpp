/*
 * Bounds checks for the resplit queue measure the unsigned byte distance from start_. An end
 * before the start therefore wraps to a huge distance and fails both checks. refuse logs once per
 * queue object.
 */
#include "game/render/terrain/resplit_queue.h"

#include "quorin/log.h"

namespace zolte::guest_terrain {

ResplitQueue::ResplitQueue(std::uint32_t start, std::uint32_t end) : start_(start), reported_(!admits(end)) {}

// For example, with start 0x1000, ends 0x1000 to 0x15FC admit a push. 0x1600 is walkable but
// admits nothing.
bool ResplitQueue::admits(std::uint32_t end) const { return end - start_ < 4 * kResplitQueueCapacity; }

bool ResplitQueue::walkable(std::uint32_t end) const {
  return (end - start_) % 4 == 0 && end - start_ <= 4 * kResplitQueueCapacity;
}

void ResplitQueue::refuse(std::uint32_t primitive) {
  if (reported_) return;
  reported_ = true;
  quorin::warn("terrain",
               "the resplit queue at 0x{:08X} is full ({} primitives); 0x{:08X} and later oversized primitives "
               "stay whole this frame",
               start_, kResplitQueueCapacity, primitive);
}

}  // namespace zolte::guest_terrain
