#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/pane_host.h"
#include "runtime/psx/present/pixel_size.h"
#include "runtime/psx/present/present_plan.h"
#include "runtime/psx/render/canvas_windows.h"
#include "runtime/psx/render/sink_idle.h"

class Game;
struct SDL_GPUCommandBuffer;
struct SDL_GPUTexture;
struct SDL_GPUTransferBuffer;

namespace psx::render {

class RecordRasterizer;
class RenderDevice;
struct Pane;

// The present image as last built: its texture and size, and the rectangle
// the picture took in it. A width or height of 0: nothing was built.
struct PresentedPicture {
  using Rect = psx::present::PictureRect;
  SDL_GPUTexture* texture = nullptr;
  psx::present::PixelSize size;
  Rect rect;
};

// The rows of the display the scanout shows; 0 rows: all of them.
struct ScanoutWindow {
  std::int32_t firstRow = 0;
  std::int32_t rows = 0;
};

// A Game's drawing state on the shared render device. Once per presented
// field the display presenter has it build the picture of the displayed
// VRAM rectangle into the present image, and at the paced deadline show it:
// aspect-fitted onto the window's swapchain image, the menu overlay drawn in
// the same pass. A title running in a selector panel routes its pictures to
// a pane host instead. The present image's source is the record
// rasterizer's picture when `presentRecord` presented one, else the console
// GPU's own VRAM. Main thread only.
class RenderState {
 public:
  RenderState(Game& game, RenderDevice& device);
  ~RenderState();
  RenderState(const RenderState&) = delete;
  RenderState& operator=(const RenderState&) = delete;

  // Brings the device up and, once, the Game's menu overlay.
  void bringUp();

  // Routes the presented picture into a selector pane of that size, or back
  // to the window.
  void presentToPane(psx::present::PixelSize size);
  void presentToWindow();
  bool presentsToPane() const { return toPane_; }
  psx::present::PixelSize paneSize() const { return paneSize_; }
  // The pane size on a pane route with a positive size, else the sink's.
  psx::present::PixelSize presentImageSize();
  // Takes the host over, replacing the one held.
  void setPaneHost(psx::present::PaneHost host) { paneHost_ = std::move(host); }
  const psx::present::PaneHost& paneHost() const { return paneHost_; }
  PresentedPicture lastPresented() const;
  // The width of the display rectangle last built, in VRAM units; 320
  // before the first build.
  std::int32_t displayWidth() const { return displayRect_.width; }

  // Builds the present image of the displayed VRAM rectangle. Nothing
  // happens on a disabled device.
  void buildDisplay(const psx::gpu::VramRect& rect, ScanoutWindow scanout = {});
  // What `buildDisplay` plans from, before the record path rewrites it.
  psx::present::PresentInputs presentInputs(const psx::gpu::VramRect& rect, std::int32_t nativeWidth,
                                            ScanoutWindow scanout);
  // A host RGBA picture (4 bytes a pixel, rows top to bottom) shown as 4:3
  // with a brightness factor.
  void buildImage(std::span<const std::uint8_t> rgba, psx::present::PixelSize size, float fade);
  // The selector's panes, in order; panes without a texture are skipped.
  void buildPanes(std::span<const Pane> panes);

  // Shows the pending picture: on the window, or through the pane host.
  void show();
  // Shows the last picture again, with the overlay (a paused game).
  void repaint();
  // Drains host input and follows the fullscreen setting without showing.
  void takeHostEvents();
  bool showPending() const { return pendingShow_; }
  std::uint64_t buildCount() const { return buildCount_; }
  const SinkIdleState& sinkIdle() const { return sinkIdle_; }

  // The record path. `presentRecord` redraws the field's record when the
  // record path serves this display and then rewrites the inputs to the
  // picture it drew; otherwise it leaves them and the VRAM texture serves.
  bool recordPresents();
  void presentRecord(psx::present::PresentInputs& inputs);
  bool recordPresented() const { return recordPresented_; }
  // Made at the first record present; null before.
  RecordRasterizer* recordRasterizer() { return rasterizer_.get(); }
  void latchDisplay(const psx::gpu::VramRect& rect);
  // Takes the presented display rectangle again from the restored GPU.
  void latchRestoredDisplay();
  // The rasterizer's canvas windows, or the restored ones not yet taken.
  std::vector<CanvasWindows> canvasWindows() const;
  // The restored picture: canvases and the frame records to show on them.
  void restoreRecords(std::vector<CanvasWindows> windows, std::vector<psx::present::FrameRecord> records);
  const std::vector<psx::present::FrameRecord>& restoredRecords() const;

  // Captures. Each answers true only once its file is complete.
  // The displayed picture as the console (or the record presentation) drew it.
  bool shot(const std::string& path);
  // The picture exactly as the window shows it, overlay included.
  bool presentShot(const std::string& path);
  // The bug-report clip of this Game's own presented frames: how many the
  // device's ring holds, and their animation (false when it holds none).
  std::int32_t clipFrames() const;
  bool writeClip(const std::string& path);
  // Numbered captures of the next `count` built frames into the directory.
  void preseqArm(std::int32_t count, const std::string& directory);
  void preseqCapture();

  // The steps of a build and a show, for the presenter and the tests.
  void ensureVramTexture();
  void uploadDeviceVram(SDL_GPUCommandBuffer* commands, std::span<const std::uint16_t> vram);
  void ensurePresentImage(psx::present::PixelSize size);
  void ensureHostImage(psx::present::PixelSize size);
  // Draws the uploaded host image into the present image.
  void buildHostImage(SDL_GPUCommandBuffer* commands, float fade);
  void showPresentImage(SDL_GPUCommandBuffer* commands);
  void recordScreen(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* target, psx::present::PixelSize size);
  void clipPresent(SDL_GPUCommandBuffer* commands);

  Game& game;
  RenderDevice& device;

 private:
  struct RestoredPicture {
    std::vector<CanvasWindows> windows;
    std::vector<psx::present::FrameRecord> records;
  };

  void buildPresentImage(SDL_GPUCommandBuffer* commands, const psx::present::PresentPlan& plan);
  void finishBuild(bool built);
  // The record rasterizer's picture the present image samples after a
  // record was presented; null while there is none.
  SDL_GPUTexture* recordPicture() const;
  bool recordShot(const std::string& path);
  void ensureShotTexture(psx::present::PixelSize size);

  bool overlayReady_ = false;
  SDL_GPUTexture* vramTexture_ = nullptr;
  SDL_GPUTransferBuffer* vramTransfer_ = nullptr;
  // The VRAM as last uploaded; empty until the texture holds a whole copy.
  std::vector<std::uint16_t> uploaded_;
  SDL_GPUTexture* hostImage_ = nullptr;
  SDL_GPUTransferBuffer* hostTransfer_ = nullptr;
  psx::present::PixelSize hostSize_;
  SDL_GPUTexture* presentImage_ = nullptr;
  psx::present::PixelSize presentSize_;
  PresentedPicture::Rect displayedArea_;
  SinkIdleState sinkIdle_;
  SDL_GPUTexture* shotTexture_ = nullptr;
  SDL_GPUTransferBuffer* shotTransfer_ = nullptr;
  psx::present::PixelSize shotSize_;
  bool toPane_ = false;
  psx::present::PixelSize paneSize_;
  psx::present::PaneHost paneHost_;
  bool pendingShow_ = false;
  std::uint64_t buildCount_ = 0;
  std::optional<RestoredPicture> restored_;
  std::unique_ptr<RecordRasterizer> rasterizer_;
  bool recordPresented_ = false;
  std::array<std::int32_t, 4> recordFade_{};
  psx::gpu::VramRect displayRect_{0, 0, 320, 240};
  bool clipEnabled_;
  std::int32_t preseqLeft_ = 0;
  std::int32_t preseqNext_ = 0;
  std::int32_t preseqWritten_ = 0;
  std::string preseqDirectory_;
};

}  // namespace psx::render
