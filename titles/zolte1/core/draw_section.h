#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/present/replay_section.h"

class Core;

namespace zolte1 {

// The part of the first title's per-frame draw that in-between frames
// re-run. It answers in which game states in-betweens are made and the
// draw stage whose change forgets the motion samples; its redraw is
// refused until the title's redraw steps are in place, so every interval is
// shown without in-betweens.
class DrawSection final : public psx::present::ReplaySection {
 public:
  bool replays(Core& core) const;
  // The game state in the upper half; state 8 also names its sub-state.
  std::uint32_t stage(Core& core) const;

  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override;
  // Every chain but the one starting inside the two draw buffers.
  bool linked(std::uint32_t link) const override;
};

}  // namespace zolte1
