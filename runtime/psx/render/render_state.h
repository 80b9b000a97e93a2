#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/pane_host.h"
#include "runtime/psx/present/pixel_size.h"

class Game;
struct SDL_GPUTexture;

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

// Which rows of the displayed rectangle are shown: `rows` from `firstRow`;
// 0 rows shows the whole display height.
struct ScanoutWindow {
  std::int32_t rows = 0;
  std::int32_t firstRow = 0;
};

// The present image as last built: its texture and size, and the rectangle
// the picture took in it. A width or height of 0: nothing was built.
struct PresentedPicture {
  struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  SDL_GPUTexture* texture = nullptr;
  psx::present::PixelSize size;
  Rect rect;
};

// A Game's drawing state on the host GPU. Stand-in: nothing is drawn; it
// knows its Game and the render device it would draw with, and, having no
// record rasterizer to hand them to, keeps what a restore gives it and the
// route and pane host a title session gives it. Builds and shows only
// count, and a shot writes an empty file.
class RenderState {
 public:
  RenderState(Game& game, RenderDevice& device) : game(game), device(device) {}

  // Routes the presented picture into a selector pane of that size, or back
  // to the window.
  void presentToPane(psx::present::PixelSize size) {
    toPane_ = true;
    paneSize_ = size;
  }
  void presentToWindow() {
    toPane_ = false;
    paneSize_ = {};
  }
  bool presentsToPane() const { return toPane_; }
  psx::present::PixelSize paneSize() const { return paneSize_; }
  // Takes the host over, replacing the one held.
  void setPaneHost(psx::present::PaneHost host) { paneHost_ = std::move(host); }
  const psx::present::PaneHost& paneHost() const { return paneHost_; }
  // Nothing is drawn, so nothing was built.
  PresentedPicture lastPresented() const { return {}; }

  void buildDisplay(const psx::gpu::VramRect& rect, ScanoutWindow scanout);
  void show() { ++shows_; }
  void repaint() {}
  void preseqCapture() {}
  bool shot(const std::string& path);
  bool presentShot(const std::string& path) { return shot(path); }
  std::uint64_t buildCount() const { return builds_; }
  std::uint64_t showCount() const { return shows_; }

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
  std::uint64_t builds_ = 0;
  std::uint64_t shows_ = 0;
  std::vector<CanvasWindows> restoredWindows_;
  std::vector<psx::present::FrameRecord> restoredRecords_;
  bool toPane_ = false;
  psx::present::PixelSize paneSize_;
  psx::present::PaneHost paneHost_;
};

}  // namespace psx::render
