#pragma once
#include <cstdint>

// The queue of primitives too large for the GPU, from the fine split pass to
// the resplit pass: guest words from the frame's scratch address plus the
// facts' `resplitQueue`, up to the end address kept in a scratchpad word. It
// grows into the game's work area over the split lists, which is finite: a
// push past the capacity is refused, so the primitive stays whole, and the
// first refusal of a frame is logged.
namespace zolte::guest_terrain {

inline constexpr std::uint32_t kResplitQueueEnd = 0x1F8003FC;
// Words from the engine titles' queue (scratch + 0x2400) to the far sector
// list above it (scratch + 0x2A00), which the far pass reads after the
// resplit.
inline constexpr std::uint32_t kResplitQueueCapacity = 384;

class ResplitQueue {
 public:
  // A queue whose end is at `end` now. One already full counts as reported:
  // the fine pass that filled it has logged its refusal for this frame.
  ResplitQueue(std::uint32_t start, std::uint32_t end);

  std::uint32_t start() const { return start_; }
  // Whether a word may be written at `end` (within the capacity).
  bool admits(std::uint32_t end) const;
  // Whether `end` closes a queue the pass can walk: on the word grid,
  // neither before the start nor past the capacity.
  bool walkable(std::uint32_t end) const;
  // Notes a push that did not fit; logs the first of this queue.
  void refuse(std::uint32_t primitive);

 private:
  std::uint32_t start_ = 0;
  bool reported_ = false;
};

}  // namespace zolte::guest_terrain
