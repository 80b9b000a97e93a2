/*
 * Tells the shared in-between-frame redraw which main game states the second title can replay, and
 * through which guest handler. declinesState refuses state 5 and any state above 12, giving a
 * reason for each. drawState then picks the handler for the state and runs it through the base's
 * step.
 */
#include "titles/zolte2/core/draw_section.h"

#include <cstdint>
#include <utility>

#include "runtime/psx/core/core.h"

namespace zolte2 {
namespace {

// States 2 and 5 have no entry: drawState handles 2 itself and declinesState refuses 5. State 0's
// handler is the same as kFieldHandler.
constexpr std::pair<std::uint32_t, std::uint32_t> kHandlers[] = {
    {0, 0x80013A14}, {1, 0x80013BC4}, {3, 0x80014504},  {4, 0x800145AC},  {6, 0x800153F8},  {7, 0x80015430},
    {8, 0x80015494}, {9, 0x800154F8}, {10, 0x80015540}, {11, 0x80015560}, {12, 0x80015580},
};

// State 2 draws the field while the camera machine has not started, else
// the handler the game chose, then the overlay of state 12.
constexpr std::uint32_t kSceneState = 2;
constexpr std::uint32_t kCameraMachineWord = 0x80067ED4;
constexpr std::uint32_t kFieldHandler = 0x80013A14;
constexpr std::uint32_t kChosenHandlerWord = 0x80066F88;
constexpr std::uint32_t kOverlayState = 12;

constexpr std::uint32_t kPagedState = 5;
constexpr std::uint32_t kLastReplayedState = 12;

}  // namespace

std::optional<std::string_view> DrawSection::declinesState(Core&, std::uint32_t state) const {
  if (state == kPagedState) return "state 5 polls 0x800577A0 for its pages";
  if (state > kLastReplayedState) return "the switch has no replayed case";
  return std::nullopt;
}

bool DrawSection::drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const {
  if (state == kSceneState) {
    // The word is read as signed, so zero or any negative value means the camera machine has not
    // started.
    if (static_cast<std::int32_t>(core.mem_r32(kCameraMachineWord)) <= 0) return step(redraw, kFieldHandler, {});
    // Because of &&, the state-12 overlay is drawn only if the chosen handler's step succeeded.
    return step(redraw, core.mem_r32(kChosenHandlerWord), {}) && dispatch(redraw, kOverlayState);
  }
  for (const auto& [handled, handler] : kHandlers) {
    if (handled == state) return step(redraw, handler, {});
  }
  // Returns false for any state missing from the table.
  return false;
}

}  // namespace zolte2
