// The render state's bridge to the record rasterizer: on the record path the
// field's sealed record is redrawn at the internal scale and the present
// image samples the rasterizer's picture instead of the console's VRAM.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/image_writer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/guest_projection_plan.h"
#include "runtime/psx/present/outline_text.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/present/widescreen_projection.h"
#include "runtime/psx/render/record_check.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/render/video_status.h"

namespace psx::render {

namespace {

// Built on first use. Its enabled() gates both the per-present log line and the whole-image
// comparison in presentRecord.
const quorin::Channel& recordCheckChannel() {
  static const quorin::Channel channel{"recordcheck"};
  return channel;
}

// Turns an x/y/width/height VRAM rectangle into the record's left/top/right/bottom form, clamped
// to VRAM.
psx::gpu::RecordRect asRect(const psx::gpu::VramRect& rect) {
  return psx::gpu::clampedVramRect(rect);
}

// A widened picture asks for margins on both sides of the buffer, a cropped
// one for its band.
RecordView recordView(const psx::present::PresentInputs& inputs, const psx::present::GuestProjectionPlan& plan) {
  RecordView view;
  view.rect = asRect({inputs.displayX, inputs.displayY, inputs.nativeWidth, inputs.displayHeight});
  // The margin is twice the plan's picture margin, and only when the native width is narrower than
  // the picture. For example, a pictureMargin of 8 gives a margin of 16; an unwidened picture
  // gives 0.
  view.margin = plan.native.width < plan.picture.width ? 2 * plan.pictureMargin : 0;
  view.share = plan.band.numerator;
  view.whole = plan.band.denominator;
  return view;
}

}  // namespace

// The record path presents only on the record render path and never while the display is in 24-bit
// mode.
bool RenderState::recordPresents() {
  return game.core->renderPath == psx::present::RenderPath::kRecord && !game.core->gpu().displayArea().depth24;
}

// recordPresented_ is cleared first, so every early return leaves the present on the console's
// VRAM. It is set again only once a command buffer exists and the rasterizer has produced a
// texture.
void RenderState::presentRecord(psx::present::PresentInputs& inputs) {
  recordPresented_ = false;
  if (!recordPresents()) return;
  const psx::present::FrameRecord* current = game.framePresenter().currentRecord();
  if (current == nullptr) return;
  const std::int32_t scale = videoStatus(*game.core).scale;
  // The rasterizer is made lazily, on the first frame the record path actually presents.
  if (!rasterizer_) rasterizer_ = std::make_unique<RecordRasterizer>(device);
  // A restore parked by restoreRecords before the rasterizer existed is handed over exactly once
  // here.
  if (restored_) {
    rasterizer_->restore(std::move(restored_->windows), std::move(restored_->records));
    restored_.reset();
  }
  const RecordView view = recordView(inputs, psx::present::latchedProjectionPlan(*game.core));
  const psx::present::FrameRecord* composed = game.framePresenter().composedRecord();
  const bool composedAdvances = game.framePresenter().composedAdvances();
  const bool unsealedWork = game.core->gpu().hasUnsealedWork();
  // A null depth test turns off depth-tested drawing in the planner and rasterizer.
  const psx::present::DepthTest* depthTest = game.mods().depth ? &game.core->depthTest() : nullptr;
  // Sub-pixel vertex places only matter where the picture has sub-pixels
  // or depth.
  game.core->vertexPlaces().track(scale > 1 || depthTest != nullptr);

  const psx::present::OutlineAtlas* atlas = game.outlineText().atlas();
  rasterizer_->useOutline(atlas, atlas ? psx::present::buttonFaceColours(*atlas, game.hostInput().glyphs())
                                       : std::array<std::uint32_t, 4>{});

  SDL_GPUCommandBuffer* commands = device.acquire();
  // If no command buffer can be acquired, this frame is presented from VRAM.
  if (commands == nullptr) return;
  recordPresented_ = true;
  recordFade_ = inputs.fade;
  // drawn is true only when show drew a composed in-between picture instead of advancing normally.
  const bool drawn = rasterizer_->show(commands, *current, composed, composedAdvances, unsealedWork,
                                       game.core->gpu().vram(), scale, view, depthTest);
  game.gpuPerf().presentWork(rasterizer_->work());
  const RecordPicture& picture = rasterizer_->picture();
  if (picture.texture == nullptr) {
    // A refused texture left nothing to sample: the fault is latched and
    // the session ends in order.
    recordPresented_ = false;
    SDL_CancelGPUCommandBuffer(commands);
    return;
  }
  // From here on the inputs describe the rasterizer's picture in its own texture coordinates, not
  // VRAM. The first column is made relative to the picture rectangle's left edge.
  inputs.displayX = picture.rect.left;
  inputs.displayY = picture.rect.top;
  inputs.displayWidth = picture.rect.right - picture.rect.left;
  inputs.displayHeight = picture.rect.bottom - picture.rect.top;
  inputs.firstColumn = picture.firstColumn - picture.rect.left;
  inputs.columnCount = picture.endColumn - picture.firstColumn;
  inputs.nativePictureWidth = 0;
  // A picture at scale 1 is passed on as source scale 0.
  inputs.sourceScale = picture.scale < 2 ? 0 : picture.scale;
  // Only a crop band drawn at a scale other than the image's overrides the aspect. For example, a
  // view 240 rows high shown through a 160-row band gives 960:480.
  if (view.band() && picture.scale != rasterizer_->imageScale()) {
    // A crop canvas's band keeps the 4:3 proportion of the whole picture.
    inputs.aspectWidth = 4 * (view.rect.bottom - view.rect.top);
    inputs.aspectHeight = 3 * (picture.rect.bottom - picture.rect.top);
    inputs.scanoutRows = 0;
    inputs.firstScanoutRow = 0;
  }
  if (recordCheckChannel().enabled()) {
    quorin::debug(recordCheckChannel(), "composed seq={} over current seq={} final={} drawn={}",
                  composed ? composed->sequence() : 0, current->sequence(), composedAdvances, drawn);
  }
  // The submit label tells in-between frames apart from plain record frames.
  device.submit(commands, drawn ? "record composed" : "record");
  // After a composed picture the image holds the current record only when
  // it advanced over it.
  if (recordCheckChannel().enabled() && (!drawn || (composedAdvances && view.margin == 0))) {
    const RecordRasterizer::Plane& image = rasterizer_->image();
    // The whole image plane is checked as one picture at its own scale.
    const RecordPicture whole{image.target, {0, 0, image.width, image.height}, 0, image.width, image.scale};
    const psx::gpu::DisplayArea area = game.core->gpu().displayArea();
    // The record does not say which primitives dithered: the console's draw
    // mode as the field ends stands for the field's.
    checkRecord(*rasterizer_, whole, *current, drawn, unsealedWork, image.scale,
                asRect({area.x, area.y, area.width, area.height}), game.core->gpu().vram(),
                game.core->gpu().dithers());
  }
}

void RenderState::latchDisplay(const psx::gpu::VramRect& rect) {
  if (!recordPresents()) return;
  // Only the clamped width and height are latched; the position is dropped.
  const psx::gpu::RecordRect clamped = psx::gpu::clampedVramRect(rect);
  psx::present::latchRecordDisplay(*game.core, {clamped.right - clamped.left, clamped.bottom - clamped.top});
}

// After a restore, the display presenter's presented rectangle stands in for a freshly latched
// display.
void RenderState::latchRestoredDisplay() { latchDisplay(game.displayPresenter().presentedRect(*game.core)); }

std::vector<CanvasWindows> RenderState::canvasWindows() const {
  // A restore still parked here wins, so windows saved before the next present are the restored
  // ones.
  if (restored_) return restored_->windows;
  return rasterizer_ ? rasterizer_->canvasWindows() : std::vector<CanvasWindows>{};
}

void RenderState::restoreRecords(std::vector<CanvasWindows> windows, std::vector<psx::present::FrameRecord> records) {
  // With a rasterizer the restore goes straight to it; without one it is parked until
  // presentRecord creates one.
  if (rasterizer_) {
    rasterizer_->restore(std::move(windows), std::move(records));
    return;
  }
  restored_ = RestoredPicture{std::move(windows), std::move(records)};
}

const std::vector<psx::present::FrameRecord>& RenderState::restoredRecords() const {
  // A static empty vector lets a reference be returned when nothing is parked.
  static const std::vector<psx::present::FrameRecord> kNone;
  return restored_ ? restored_->records : kNone;
}

SDL_GPUTexture* RenderState::recordPicture() const { return rasterizer_ ? rasterizer_->picture().texture : nullptr; }

// Reads back the last presented picture at its scale and converts its 15-bit halfwords to RGB24.
// The fade latched at that present is applied to the result.
bool RenderState::recordShot(const std::string& path) {
  if (!rasterizer_ || rasterizer_->picture().texture == nullptr) {
    quorin::error("shot", "no record picture has been presented, nothing written to {}", path);
    return false;
  }
  const RecordPicture& picture = rasterizer_->picture();
  // Scale is at least 1, so a scale-0 picture is read at native size.
  const std::int32_t s = std::max(picture.scale, 1);
  const std::int32_t width = (picture.rect.right - picture.rect.left) * s;
  const std::int32_t height = (picture.rect.bottom - picture.rect.top) * s;
  // The buffer starts zeroed, so columns outside the drawn range stay black.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  {
    // The mapping lives only within this block, before the image file is written.
    const MappedTransfer mapped = rasterizer_->download(picture);
    if (mapped.data() == nullptr) return false;
    const auto* halfwords = static_cast<const std::uint16_t*>(mapped.data());
    const std::int32_t firstColumn = (picture.firstColumn - picture.rect.left) * s;
    const std::int32_t endColumn = (picture.endColumn - picture.rect.left) * s;
    // Fade mode 1 adds the per-channel amount, capped at 255. Mode 2 subtracts it, floored at 0.
    // Any other mode leaves the value as it is.
    const auto faded = [this](std::int32_t value, std::size_t channel) {
      if (recordFade_[0] == 1) return std::min(value + recordFade_[channel + 1], 255);
      if (recordFade_[0] == 2) return std::max(value - recordFade_[channel + 1], 0);
      return value;
    };
    for (std::int32_t y = 0; y < height; ++y) {
      // Only drawn columns are converted, bounded by the row width. Columns left of the picture
      // are skipped.
      for (std::int32_t x = firstColumn; x < endColumn && x < width; ++x) {
        if (x < 0) continue;
        // The downloaded rows are read as tightly packed, width halfwords each.
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        const std::uint16_t p = halfwords[at];
        for (std::size_t c = 0; c < 3; ++c) {
          // Channel c takes bits 5c to 5c+4, with red in the low bits. The 5-bit value is widened
          // to 8 bits by repeating its top bits: 31 gives 248|7 = 255, and 16 gives 128|4 = 132.
          const std::int32_t five = (p >> (5 * c)) & 31;
          rgb[at * 3 + c] = static_cast<std::uint8_t>(faded((five << 3) | (five >> 2), c));
        }
      }
    }
  }
  if (!psx::debug::writeImageRgb24(path.c_str(), rgb.data(), width, height)) {
    quorin::error("shot", "record picture not written to {}", path);
    return false;
  }
  quorin::info("shot", "record picture -> {} ({}x{} at {}x, from {},{})", path, width, height, s, picture.rect.left,
               picture.rect.top);
  return true;
}

}  // namespace psx::render
