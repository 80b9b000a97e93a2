#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <SDL3/SDL_gpu.h>

#include "runtime/psx/gpu/record_raster_plan.h"
#include "runtime/psx/render/gpu_work.h"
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

// What a present asks the rasterizer for: the displayed VRAM rectangle.
struct RecordView {
  psx::gpu::RecordRect rect;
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
// console's VRAM instead. Every step executes a plan of the record planner
// with the record shaders, so at scale 1 the image is the console's VRAM
// pixel for pixel.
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

  // A state restore: the records to redraw over the restored VRAM at the
  // next show.
  void restore(std::vector<psx::present::FrameRecord> records);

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

  bool ready() const { return pipelinesMade_ && !device_.faultLatched(); }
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
  void present(const RecordView& view, bool inBetween);
  void selectField(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record);
  void redrawRestored(SDL_GPUCommandBuffer* commands, std::span<const std::uint16_t> vram);
  void copyTexture(SDL_GPUCommandBuffer* commands, const TextureCopy& copy);
  bool ensureBuffer(Buffer& buffer, std::uint32_t bytes);
  bool ensureTransfer(SDL_GPUTransferBuffer*& transfer, std::uint32_t& capacity, SDL_GPUTransferBufferUsage usage,
                      std::uint32_t bytes);
  bool makePlane(Plane& plane);
  void releasePlane(Plane& plane);
  Plane* plane(std::size_t index);
  std::int32_t clampedScale(std::int32_t scale) const;

  RenderDevice& device_;
  std::array<SDL_GPUGraphicsPipeline*, 9> pipelines_{};
  bool pipelinesMade_ = false;
  std::unique_ptr<psx::gpu::RecordPlanner> planner_;
  Plane image_;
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
  SDL_GPUTextureFormat depthFormat_ = SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT;
  const psx::present::DepthTest* depthTest_ = nullptr;
  std::int32_t maxTextureSide_ = 8192;
  std::int32_t cappedFrom_ = 0;  // the scale last stepped down, logged once
  bool inSync_ = false;
  bool applied_ = false;
  bool restorePending_ = false;
};

}  // namespace psx::render
