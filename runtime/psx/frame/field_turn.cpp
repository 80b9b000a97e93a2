/*
 * Brackets the title's frame step with host services, reached only through the Core's Game.
 * beginField checks for the Game itself, logging and aborting, while endField relies on
 * requireGame. The watchdog resumes only after the pause and bug-report calls have returned.
 */
#include "runtime/psx/frame/field_turn.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/snapshotter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/platform/watchdog.h"

namespace psx::frame {

void FieldTurn::beginField(Core& core) {
  if (core.game == nullptr) {
    quorin::error("field-turn", "the field turn has no bound Game; refusing to pump host services");
    std::abort();
  }
  Game& game = *core.game;
  game.dbgServer().honourPause(core);
  game.bugReport().atFieldBoundary(core);
  psx::platform::Watchdog::resume();
}

void FieldTurn::endField(Core& core, std::uint32_t frame) {
  Game& game = core.requireGame();
  game.snapshotter().tick(core, frame);
  game.dbgServer().service(core);
}

}  // namespace psx::frame
