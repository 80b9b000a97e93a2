#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/present/replay_section.h"

class Core;

namespace psx::present {
class ReplayFrame;
}

namespace zolte1 {

class DrawMotion;

// The part of the first title's per-frame draw that in-between frames
// re-run: for every game state the guest draw routines to run, the
// stretches of them to step over or replace, and the guest globals pointed
// at the idle draw buffer so that the redraw leaves the shown frame alone.
class DrawSection final : public psx::present::ReplaySection {
 public:
  // Over the motion whose blended fades and shrink it draws, and the replay
  // frame that gives the blend time and takes relinked chains; both may be
  // built after the section.
  DrawSection(const DrawMotion& motion, psx::present::ReplayFrame& replay) : motion_(motion), replay_(replay) {}

  bool replays(Core& core) const;
  // The game state in the upper half; state 8 also names its sub-state.
  std::uint32_t stage(Core& core) const;

  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override;
  // Every chain but the one starting inside the two draw buffers.
  bool linked(std::uint32_t link) const override;

 private:
  bool drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const;
  bool playing(Core& core, psx::present::GuestRedraw& redraw) const;
  bool screenFade(Core& core, psx::present::GuestRedraw& redraw) const;
  bool fadeStep(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t entry, std::uint32_t stop) const;
  bool credits(Core& core, psx::present::GuestRedraw& redraw) const;
  bool guardian(Core& core, psx::present::GuestRedraw& redraw) const;
  bool exit(Core& core, psx::present::GuestRedraw& redraw) const;

  const DrawMotion& motion_;
  psx::present::ReplayFrame& replay_;
};

}  // namespace zolte1
