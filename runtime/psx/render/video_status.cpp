/*
 * Works out the video readout's figures: an internal scale from the mod setting or the last
 * presented picture's height, and the scaled size that scale gives.
 */
#include "runtime/psx/render/video_status.h"

#include <algorithm>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/render/render_state.h"

namespace psx::render {

std::int32_t internalScale(std::int32_t setting, std::int32_t presentHeight) {
  // With the setting at 0, a 720-line picture gives (720 + 120) / 240 = 3 and 599 lines give 719 /
  // 240 = 2. A zero height gives 0, which the clamp lifts to 1.
  const std::int32_t scale = setting != 0 ? setting : (presentHeight + 120) / 240;
  return std::clamp(scale, 1, kMaxInternalScale);
}

VideoStatus videoStatus(Core& core) {
  Game& game = core.requireGame();
  RenderState& render = game.renderState();
  const PresentedPicture picture = render.lastPresented();
  VideoStatus status;
  status.width = render.displayWidth();
  status.scale = internalScale(game.mods().ires, picture.size.height);
  status.scaledWidth = status.width * status.scale;
  status.scaledHeight = 240 * status.scale;
  status.presentWidth = picture.size.width;
  status.presentHeight = picture.size.height;
  status.maxScale = kMaxInternalScale;
  return status;
}

}  // namespace psx::render
