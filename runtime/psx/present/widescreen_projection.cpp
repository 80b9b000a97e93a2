/*
 * Holds the stock GTE geometry setters and the widescreen plan of the displayed frame.
 * latchRecordDisplay computes the plan from the machine's state and stores it in the Game. The
 * other queries read that stored plan, so they reflect the last latch: whether the picture is
 * wider than native, how its margins split into record windows, and which packets belong to UI
 * layers under a cropping band.
 */
#include "runtime/psx/present/widescreen_projection.h"

#include <algorithm>
#include <string_view>
#include <cstdlib>
#include <variant>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/crop_ui_layers.h"
#include "runtime/psx/present/guest_presentation_state.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/render/render_device.h"

namespace psx::gte {

void setGeomOffset(Core& core, std::int32_t x, std::int32_t y) {
  // The offset is shifted into the upper half of control registers 24 and 25; register 26 takes h
  // as given.
  core.gte().writeControl(24, static_cast<std::uint32_t>(x) << 16);
  core.gte().writeControl(25, static_cast<std::uint32_t>(y) << 16);
}

void setGeomScreen(Core& core, std::uint32_t h) { core.gte().writeControl(26, h); }

}  // namespace psx::gte

namespace psx::present {
namespace {

constexpr std::string_view kWide = "wide";
constexpr std::int32_t kWidthCap = 1024;

}  // namespace

PresentationAspect GuestWidescreenProjection::presentationAspect(Core& core) const {
  return presentationAspectFor(core.requireGame().mods());
}

PresentationAspect presentationAspectFor(const Mods& mods) {
  // Any selector outside 0 to kAspectAuto aborts the run.
  if (mods.aspect < 0 || mods.aspect > kAspectAuto) {
    quorin::error(kWide, "FATAL: invalid aspect selector {}", mods.aspect);
    std::abort();
  }
  return static_cast<PresentationAspect>(mods.aspect);
}

GuestProjectionPlan latchRecordDisplay(Core& core, PixelSize native) {
  Game& game = core.requireGame();
  const GuestWidescreenProjection* projection = core.runtime.guestWidescreenProjection();
  // Projection size and draw width both start at the native size; with no projection the aspect is
  // selector 0, and cropping needs both the widescreen mod and the game's offer.
  const GuestProjectionInputs inputs{
      .devicePath = core.renderPath == RenderPath::kDevice,
      .aspect = projection != nullptr ? projection->presentationAspect(core) : PresentationAspect{0},
      .native = native,
      .projection = native,
      .drawWidth = native.width,
      .sink = game.renderDevice.sinkSize(),
      .widthCap = kWidthCap,
      .crop = game.mods().widescreen && game.cropOffered,
  };
  game.guestPresentation().plan = guestProjectionPlan(inputs);
  return game.guestPresentation().plan;
}

const GuestProjectionPlan& latchedProjectionPlan(Core& core) { return core.requireGame().guestPresentation().plan; }

bool widePresentation(Core& core) {
  // The device path is never wide; otherwise the plan is wide when its picture is wider than the
  // native display.
  if (core.renderPath == RenderPath::kDevice) return false;
  const GuestProjectionPlan& plan = latchedProjectionPlan(core);
  return plan.native.width < plan.picture.width;
}

std::int32_t widePresentationWidth(Core& core) { return latchedProjectionPlan(core).picture.width; }

PixelSize nativeDisplaySize(Core& core) {
  const psx::gpu::DisplayArea area = core.gpu().displayArea();
  // Each side falls back on its own, so an area of 0x200 gives 320x200.
  return {area.width > 0 ? area.width : 320, area.height > 0 ? area.height : 240};
}

RecordWindows recordWindowsFor(std::int32_t pictureMargin, const GuestWidescreenProjection::Limits& limits) {
  const std::int32_t margin = std::max(pictureMargin, 0);
  const std::int32_t total = 2 * margin;
  const std::int32_t leftLimit = std::clamp(limits.beyond[0], 0, total);
  const std::int32_t rightLimit = std::clamp(limits.beyond[1], 0, total);
  // The right side takes at most its limit, leaving at least min(margin, left limit) for the left;
  // the left takes the rest up to its limit. What neither can take is split evenly, the odd column
  // going right. Example: margin 40 with limits {0, 0} gives left = right = 0 and a picture split
  // {40, 40}; limits {100, 30} give {50, 30}.
  const std::int32_t right = std::min(total - std::min(margin, leftLimit), rightLimit);
  const std::int32_t left = std::min(total - right, leftLimit);
  const std::int32_t extra = total - right - left;
  const std::int32_t half = extra / 2;
  return {
      .picture = {left + half, right + extra - half},
      .drawn = {std::clamp(limits.drawn[0], 0, left), std::clamp(limits.drawn[1], 0, right)},
  };
}

RecordWindows frameWindows(Core& core) {
  // A non-wide frame gets default windows; with no projection the limits are defaults too.
  if (!widePresentation(core)) return {};
  const GuestWidescreenProjection* projection = core.runtime.guestWidescreenProjection();
  const GuestWidescreenProjection::Limits limits =
      projection != nullptr ? projection->pictureBeyondBuffer(core) : GuestWidescreenProjection::Limits{};
  return recordWindowsFor(latchedProjectionPlan(core).pictureMargin, limits);
}

bool cropShowsUi(Core& core, std::uint32_t packet) {
  const CropUiLayers* layers = core.runtime.cropUiLayers(core);
  const CropBand band = latchedProjectionPlan(core).band;
  // False when the runtime has no UI layers or when the latched band does not crop.
  return layers != nullptr && band.crops() && layers->uiPacket(packet, static_cast<std::uint32_t>(band.numerator));
}

void classifyCropLayers(Core& core, std::span<RecordEntry> entries) {
  const CropBand band = latchedProjectionPlan(core).band;
  // While the band does not crop, the entries keep their flags untouched.
  if (!band.crops()) return;
  const CropUiLayers* layers = core.runtime.cropUiLayers(core);
  for (RecordEntry& entry : entries) {
    if (auto* primitive = std::get_if<DrawPrimitive>(&entry)) {
      primitive->uiLayer =
          layers != nullptr && layers->uiPacket(primitive->packet, static_cast<std::uint32_t>(band.numerator));
    }
  }
}

}  // namespace psx::present
