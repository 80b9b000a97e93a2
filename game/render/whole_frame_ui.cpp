/*
 * Reads the title's state word from guest memory and checks it against the listed states.
 */
#include "game/render/whole_frame_ui.h"

#include <algorithm>

#include "runtime/psx/core/core.h"

namespace zolte {

bool WholeFrameUi::covers(Core& core) const {
  if (states.empty()) return false;
  return std::ranges::find(states, core.mem_r32(stateWord)) != states.end();
}

}  // namespace zolte
