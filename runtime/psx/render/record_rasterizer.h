#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <SDL3/SDL_gpu.h>

#include "runtime/psx/gpu/record_raster_plan.h"
#include "runtime/psx/present/record_entry.h"
#include "runtime/psx/render/canvas_windows.h"
#include "runtime/psx/render/gpu_work.h"
#include "runtime/psx/render/record_pipelines.h"
#include "runtime/psx/render/render_device.h"

namespace psx::present {
class FrameRecord;
struct DepthTest;
struct OutlineAtlas;
}  // namespace psx::present
namespace psx::gpu {
class RecordPlanner;
}

namespace psx::render {

// What a present asks the rasterizer for: the displayed VRAM rectangle, the
// margin a widened picture needs beside it (texels, 0 for none) and the crop
// band share/whole of a magnified picture.
struct RecordView {
  psx::gpu::RecordRect rect;
  std::int32_t margin = 0;
  std::int32_t share = 0;
  std::int32_t whole = 0;

  bool band() const { return whole > 0 && share > 0 && share < whole; }
};

// What a present shows: a texture, the rectangle of it in texels of its
// plane, the visible columns, and the scale of the texels.
struct RecordPicture {
  SDL_GPUTexture* texture = nullptr;
  psx::gpu::RecordRect rect;
  std::int32_t firstColumn = 0;
  std::int32_t endColumn = 0;
  std::int32_t scale = 1;
};


// Redraws the console's frame records on the host GPU at an internal scale.
// It keeps a scaled shadow of the whole VRAM (the image) and advances it
// record by record; when the chain of records breaks it uploads the
// console's VRAM instead. Beside the image it keeps up to two canvases,
// wider or taller redraws of the displayed rectangle: margin canvases keep
// what a widened picture draws beyond the buffer's edges, crop canvases
// redraw a band of the picture at a higher scale. Every step executes a
// plan of the record planner with the record shaders, so at scale 1 the
// image is the console's VRAM pixel for pixel wherever the console drew
// without dithering; the record path never dithers, so where it did, each
// channel lies within one step of the console's.
//
// Every GPU object comes from the render device: once one is refused the
// fault is latched and the rasterizer draws nothing more, so the run ends in
// order. Main thread only.
class RecordRasterizer {
 public:
  // Each picture is a set of same-sized textures: the record shaders draw
  // into target and read sampled, the copy of target before the batch;
  // interim takes in-between frames; base holds the plane before the last
  // applied record.
  struct Plane {
    SDL_GPUTexture* target = nullptr;
    SDL_GPUTexture* sampled = nullptr;
    SDL_GPUTexture* interim = nullptr;
    SDL_GPUTexture* base = nullptr;
    SDL_GPUTexture* depth = nullptr;
    std::int32_t width = 0;  // texels
    std::int32_t height = 0;
    std::int32_t scale = 1;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
  };
  struct Buffer {
    SDL_GPUBuffer* buffer = nullptr;
    std::uint32_t capacity = 0;
  };
  // A margin canvas's plane is its rect widened by the margin on each side
  // at the image scale; a crop canvas's plane is its band at its own scale.
  struct Canvas {
    psx::gpu::RecordCanvas shape;
    psx::present::HorizontalMargins picture;  // the picture window last given
    Plane plane;
    std::uint64_t lastUse = 0;
  };
  static constexpr std::size_t kMaxCanvases = 2;

  explicit RecordRasterizer(RenderDevice& device);
  ~RecordRasterizer();
  RecordRasterizer(const RecordRasterizer&) = delete;
  RecordRasterizer& operator=(const RecordRasterizer&) = delete;

  // The field's whole flow: the image advanced to the record, or the
  // composed in-between drawn over the right starting state (true then).
  // Nothing is drawn once the device's fault is latched.
  bool show(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record,
            const psx::present::FrameRecord* composed, bool composedAdvances, bool unsealedWork,
            std::span<const std::uint16_t> vram, std::int32_t scale, const RecordView& view,
            const psx::present::DepthTest* depthTest);

  // A state restore: the margin canvases and the records to redraw over
  // the restored VRAM at the next show. Every canvas is dropped until then.
  void restore(std::vector<CanvasWindows> windows, std::vector<psx::present::FrameRecord> records);
  // One entry per margin canvas; while a restore waits for its first show,
  // the restored ones.
  std::vector<CanvasWindows> canvasWindows() const;

  // The image at that scale, stepped down while it would exceed the largest
  // texture side. False when a texture was refused.
  bool ensureImage(std::int32_t scale);
  void releaseImage();

  // The outline glyphs the record shaders draw in place of the game's
  // bitmap glyphs, and the face colours of the prompt-button slots. The
  // two outline textures are remade only when the atlas changed.
  void useOutline(const psx::present::OutlineAtlas* atlas, const std::array<std::uint32_t, 4>& faces);

  // The picture's rectangle read back at its scale, one halfword per pixel;
  // an empty mapping without a picture or when the read failed.
  MappedTransfer download(const RecordPicture& picture);

  const RecordPicture& picture() const { return current_; }
  const Plane& image() const { return image_; }
  std::span<const Canvas> canvases() const { return canvases_; }
  // The image for 0, canvas i's plane for i; none past the canvases.
  const Plane* plane(std::size_t index) const;
  std::int32_t imageScale() const { return imageScale_; }
  bool inSync() const { return inSync_; }
  std::uint64_t incrementalApplies() const { return incremental_; }
  std::uint64_t advances() const { return advanceCount_; }
  const GpuWork& work() const { return work_; }
  // 8192 unless a test lowers it: scale 8 of the 1024 x 512 VRAM.
  void setMaxTextureSide(std::int32_t side) { maxTextureSide_ = side; }

 private:
  struct TextureCopy {
    SDL_GPUTexture* source = nullptr;
    psx::gpu::RecordRect rect;  // texels
    SDL_GPUTexture* destination = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t scale = 1;
  };

  bool ready() const { return pipelines_.complete() && !device_.faultLatched(); }
  void execute(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordRasterPlan& plan, bool inBetween);
  void drawQuads(SDL_GPURenderPass* pass, const psx::gpu::RecordRasterPlan& plan,
                 std::span<const psx::gpu::RecordQuad> quads, std::uint32_t first, bool depth);
  void capture(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordCapture& capture);
  bool upload(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordRasterPlan& plan);
  void advance(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record, bool unsealedWork,
               std::span<const std::uint16_t> vram);
  void apply(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record);
  bool drawInBetween(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& composed,
                     std::int32_t scale, const RecordView& view);
  void present(const RecordView& view, bool inBetween, const psx::present::RecordWindows* windows);
  void selectField(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record);
  void redrawRestored(SDL_GPUCommandBuffer* commands, std::span<const std::uint16_t> vram, const RecordView& view);
  // The canvas shape the view asks for, none when it wants no canvas.
  std::optional<psx::gpu::RecordCanvas> wantedShape(const RecordView& view) const;
  Canvas* canvasFor(const RecordView& view);
  Canvas* findCanvas(const psx::gpu::RecordCanvas& shape);
  void showCanvas(SDL_GPUCommandBuffer* commands, const RecordView& view, const psx::present::RecordWindows& windows);
  Canvas* addCanvas(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordCanvas& shape,
                    const psx::present::RecordWindows& windows);
  void seedCanvas(SDL_GPUCommandBuffer* commands, Canvas& canvas, bool clear);
  void releaseCanvas(std::size_t index);
  void clearTexture(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture);
  // The canvas shapes for the planner, with the margins in use set to what
  // the record draws (none: as the canvases stand).
  std::span<const psx::gpu::RecordCanvas> canvasShapes(const psx::present::RecordWindows* drawnBy);
  // A canvas's columns the record can change: the main band widened by the
  // margins in use or drawn, whichever is larger.
  psx::gpu::RecordRect livePart(const Canvas& canvas, const psx::present::HorizontalMargins& drawn) const;
  void copyTexture(SDL_GPUCommandBuffer* commands, const TextureCopy& copy);
  bool ensureBuffer(Buffer& buffer, std::uint32_t bytes);
  bool ensureTransfer(SDL_GPUTransferBuffer*& transfer, std::uint32_t& capacity, SDL_GPUTransferBufferUsage usage,
                      std::uint32_t bytes);
  bool makePlane(Plane& plane);
  void releasePlane(Plane& plane);
  Plane* mutablePlane(std::size_t index);
  std::int32_t clampedScale(std::int32_t scale) const;

  RenderDevice& device_;
  // The device's, shared with every other rasterizer.
  const RecordPipelines& pipelines_;
  std::unique_ptr<psx::gpu::RecordPlanner> planner_;
  Plane image_;
  std::vector<Canvas> canvases_;
  std::array<psx::gpu::RecordCanvas, kMaxCanvases> shapes_{};
  std::uint64_t useCounter_ = 0;
  std::vector<CanvasWindows> restoredWindows_;
  std::vector<psx::present::FrameRecord> restoredRecords_;
  RecordPicture current_;
  SDL_GPUTexture* field_ = nullptr;
  std::int32_t fieldWidth_ = 0;  // pixels
  std::int32_t fieldHeight_ = 0;
  std::int32_t imageScale_ = 1;
  std::int32_t firstRow_ = 0;
  std::optional<psx::gpu::RecordReadBack> readBack_;
  SDL_GPUTexture* readBackTexture_ = nullptr;
  std::int32_t readBackWidth_ = 0;
  std::int32_t readBackHeight_ = 0;
  SDL_GPUTexture* outlineFields_ = nullptr;
  SDL_GPUTexture* outlineIndex_ = nullptr;
  std::uint64_t outlineRevision_ = 0;
  std::int32_t outlineScale_ = 0;  // field pixels per font texel
  std::array<std::array<std::int32_t, 4>, 4> fontPlaces_{};
  std::array<std::array<std::int32_t, 4>, 4> fontSizes_{};
  std::array<std::uint32_t, 4> faces_{};
  Buffer quads_;
  Buffer ops_;
  Buffer cluts_;
  Buffer pixels_;
  SDL_GPUTransferBuffer* uploadTransfer_ = nullptr;
  std::uint32_t uploadCapacity_ = 0;
  SDL_GPUTransferBuffer* downloadTransfer_ = nullptr;
  std::uint32_t downloadCapacity_ = 0;
  std::uint64_t lastAdvanced_ = 0;
  std::uint64_t lastApplied_ = 0;
  std::uint64_t incremental_ = 0;
  std::uint64_t advanceCount_ = 0;
  GpuWork work_;
  const psx::present::DepthTest* depthTest_ = nullptr;
  std::int32_t maxTextureSide_ = 8192;
  std::int32_t cappedFrom_ = 0;  // the scale last stepped down, logged once
  bool canvasTooLarge_ = false;  // logged once
  bool inSync_ = false;
  bool applied_ = false;
  bool restorePending_ = false;
};

}  // namespace psx::render
