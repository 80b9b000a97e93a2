#include "runtime/psx/game/game_runtime.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace psx::game {

std::unique_ptr<FrameDriver> GameRuntime::createFrameDriver(Game&) { return nullptr; }

std::optional<double> GameRuntime::presentDeadline(Core& core, psx::frame::FieldCadence cadence) {
  return core.requireGame().pacer.subframeDeadline(core, cadence);
}

TitleDebugMenu& GameRuntime::debugMenu() {
  static TitleDebugMenu empty;
  return empty;
}

}  // namespace psx::game
