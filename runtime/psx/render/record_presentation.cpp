// The render state's bridge to the record rasterizer. Until a rasterizer
// draws records, the VRAM texture serves every display, whatever the
// render path, and state restores are held for it.
#include <string>
#include <utility>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/present/widescreen_projection.h"
#include "runtime/psx/render/render_state.h"

namespace psx::render {

bool RenderState::recordPresents() {
  return game.core->renderPath == psx::present::RenderPath::kRecord && !game.core->gpu().displayArea().depth24;
}

void RenderState::presentRecord(psx::present::PresentInputs&) { recordPresented_ = false; }

void RenderState::latchDisplay(const psx::gpu::VramRect& rect) {
  if (!recordPresents()) return;
  const psx::gpu::RecordRect clamped = psx::gpu::clampedVramRect(rect);
  psx::present::latchRecordDisplay(*game.core, {clamped.right - clamped.left, clamped.bottom - clamped.top});
}

void RenderState::latchRestoredDisplay() { latchDisplay(game.displayPresenter().presentedRect(*game.core)); }

const std::vector<CanvasWindows>& RenderState::canvasWindows() const {
  static const std::vector<CanvasWindows> kNone;
  return restored_ ? restored_->windows : kNone;
}

void RenderState::restoreRecords(std::vector<CanvasWindows> windows, std::vector<psx::present::FrameRecord> records) {
  restored_ = RestoredPicture{std::move(windows), std::move(records)};
}

const std::vector<psx::present::FrameRecord>& RenderState::restoredRecords() const {
  static const std::vector<psx::present::FrameRecord> kNone;
  return restored_ ? restored_->records : kNone;
}

SDL_GPUTexture* RenderState::recordPicture() const { return nullptr; }

bool RenderState::recordShot(const std::string& path) {
  quorin::error("shot", "no record picture has been presented, nothing written to {}", path);
  return false;
}

}  // namespace psx::render
