/*
 * Logs the aspect, native width and render width of the built picture whenever any of them differs
 * from what Core last stored. When the render width is not wider than the native width although a
 * wider picture was asked for, it also logs why, at warn or debug level. narrowReason returns the
 * first of its checks that holds, so it names the earliest cause.
 */
#include "runtime/psx/present/picture_announcement.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace psx::picture {
namespace {

constexpr std::string_view kWide = "wide";
const quorin::Channel wideLog{kWide};

// The checks go in order: no projection, then the device render path, then the auto aspect, and
// otherwise the width that did not grow.
const char* narrowReason(Core& core, psx::present::PresentationAspect aspect) {
  if (core.runtime.guestWidescreenProjection() == nullptr) return "this title declares no guest widescreen projection";
  if (core.renderPath == psx::present::RenderPath::kDevice) {
    return "RenderPath::Device presents the GPU device's own 4:3 picture";
  }
  if (aspect == psx::present::kAspectAuto) {
    return "aspect=3 is ASPECT_AUTO, which resolves to the SINK's aspect, and this run has no wide sink to resolve to";
  }
  return "a non-4:3 aspect was requested and possible, but the render width did not exceed the native width";
}

}  // namespace

void announceOnChange(Core& core, std::int32_t renderWidth) {
  Game& game = core.requireGame();
  const std::int32_t nativeWidth = core.gpu().displayArea().width;
  // Under wide presentation, renderWidth is raised to at least the wide width, so the compare and
  // the log below see the wider value.
  if (psx::present::widePresentation(core)) {
    renderWidth = std::max(renderWidth, psx::present::widePresentationWidth(core));
  }
  const psx::present::GuestWidescreenProjection* projection = core.runtime.guestWidescreenProjection();
  // A projection's own aspect wins; without one, the aspect comes from the title's mods.
  const psx::present::PresentationAspect aspect =
      projection != nullptr ? projection->presentationAspect(core) : psx::present::presentationAspectFor(game.mods());
  Core::AnnouncedPicture& last = core.announcedPicture;
  // Repeated calls with the same three values return here without logging.
  if (last.aspect == aspect && last.nativeWidth == nativeWidth && last.renderWidth == renderWidth) return;
  last = {aspect, nativeWidth, renderWidth};
  quorin::info(kWide, "native picture: aspect={} native_width={} render_width={}", int{aspect}, nativeWidth, renderWidth);
  const bool cropping = game.mods().widescreen && game.cropOffered;
  // Nothing is reported when the picture did grow, when the widescreen mod is on with a crop
  // offered, or when aspect is 0.
  if (renderWidth > nativeWidth || cropping || aspect == 0) return;
  // Auto on a window no wider than 4:3 shows the 4:3 picture it stands for:
  // the player chose nothing that failed, and only a developer asks why.
  const bool asked = psx::present::asksForWiderPicture(aspect, game.renderDevice.sinkSize());
  // If nothing wider was asked for and the wide channel is off, nothing is logged.
  if (!asked && !wideLog.enabled()) return;
  quorin::log(asked ? quorin::Level::warn : quorin::Level::debug, kWide,
              fmt::format("a wide picture was REQUESTED and did not happen: render_width={} is not greater than "
                          "native_width={} because {}; any widescreen claim from this run is void",
                          renderWidth, nativeWidth, narrowReason(core, aspect)));
}

}  // namespace psx::picture
