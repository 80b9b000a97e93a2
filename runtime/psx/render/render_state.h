#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/psx/present/frame_record.h"

class Game;

namespace psx::render {

class RenderDevice;

// One canvas of the record rasterizer: its buffer rectangle in VRAM units
// and the margins of its two windows.
struct CanvasWindows {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::array<std::array<std::int32_t, 2>, 2> margins{};

  bool operator==(const CanvasWindows&) const = default;
};

// A Game's drawing state on the host GPU. Stand-in: nothing is drawn; it
// knows its Game and the render device it would draw with, and, having no
// record rasterizer to hand them to, keeps what a restore gives it.
class RenderState {
 public:
  RenderState(Game& game, RenderDevice& device) : game(game), device(device) {}

  // The rasterizer's canvas windows, or the restored ones not yet taken.
  const std::vector<CanvasWindows>& canvasWindows() const { return restoredWindows_; }
  // The restored picture: canvases and the frame records to show on them.
  void restoreRecords(std::vector<CanvasWindows> windows, std::vector<psx::present::FrameRecord> records) {
    restoredWindows_ = std::move(windows);
    restoredRecords_ = std::move(records);
  }
  const std::vector<psx::present::FrameRecord>& restoredRecords() const { return restoredRecords_; }
  // Takes the presented display rectangle again from the restored GPU; with
  // nothing presented there is none to take.
  void latchRestoredDisplay() {}

  Game& game;
  RenderDevice& device;

 private:
  std::vector<CanvasWindows> restoredWindows_;
  std::vector<psx::present::FrameRecord> restoredRecords_;
};

}  // namespace psx::render
