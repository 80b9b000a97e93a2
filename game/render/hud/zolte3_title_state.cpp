/*
 * Returns the session's title state as the third title's, logging and aborting when it is absent
 * or of another type.
 */
#include "game/render/hud/zolte3_title_state.h"

#include <cstdlib>

#include "quorin/log.h"

namespace zolte3 {

TitleState& titleState(Core& core) {
  auto* state = dynamic_cast<TitleState*>(zolte::session(core).titleState.get());
  if (state == nullptr) {
    quorin::error("runtime", "FATAL: the session holds no third-title state");
    std::abort();
  }
  return *state;
}

}  // namespace zolte3
