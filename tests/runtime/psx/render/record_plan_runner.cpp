/*
 * Runs record raster plans on a real GPU for shader tests. The constructor builds one pipeline
 * from the record vertex shader and the given fragment shader, and gives each of the interpreter's
 * planes two R8G8 textures. `target` is drawn into and `sampled` is read by the shader; both start
 * from the interpreter's halfwords. An optional depth texture is added when depth is asked for.
 * `execute` uploads the plan's four storage lists, then for each batch draws every plane's quad
 * range and copies the written rectangles from `target` to `sampled`, so later batches read what
 * earlier ones drew. A capture copies a rectangle of a plane into `readBack_` at its scheduled
 * batch, and `picture` and `depth` read planes back once `execute` has waited.
 */
#include "tests/runtime/psx/render/record_plan_runner.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "runtime/psx/render/record_params.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/shaders.h"
#include "tests/runtime/psx/gpu/plan_interpreter.h"
#include "tests/runtime/psx/render/gpu_scene.h"

namespace render_test {
namespace {

using psx::gpu::RecordRect;
using psx::present::PixelSize;

// One 16-bit halfword per texel fits R8G8, and D32_FLOAT depth is what `depth()` reads back as
// float.
constexpr SDL_GPUTextureFormat kHalfwords = SDL_GPU_TEXTUREFORMAT_R8G8_UNORM;
constexpr SDL_GPUTextureFormat kDepth = SDL_GPU_TEXTUREFORMAT_D32_FLOAT;

template <typename T>
std::span<const std::uint8_t> bytesOfAll(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

// A storage buffer's bytes: at least 16, a whole number of words, the rest
// zero.
std::vector<std::uint8_t> storageBytes(std::span<const std::uint8_t> bytes) {
  // Rounds the size up to whole 4-byte words with a floor of 16: 5 bytes become 16, 18 become 20,
  // and an empty list still gives 16 zero bytes.
  std::vector<std::uint8_t> out(std::max<std::size_t>(16, (bytes.size() + 3) & ~std::size_t{3}), 0);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

template <typename T>
std::vector<T> download(psx::render::RenderDevice& device, SDL_GPUTexture* texture, PixelSize size) {
  // One element per pixel; if the mapping yields no data the result stays all zeros.
  std::vector<T> out(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
  SDL_GPUTransferBuffer* transfer = device.makeTransferBuffer(
      SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, static_cast<std::uint32_t>(out.size() * sizeof(T)));
  {
    const psx::render::MappedTransfer mapped =
        device.download(texture, SDL_Rect{0, 0, size.width, size.height}, transfer, "test plane read-back");
    if (mapped.data()) std::memcpy(out.data(), mapped.data(), out.size() * sizeof(T));
  }
  device.release(transfer);
  return out;
}

void copyArea(SDL_GPUCopyPass* pass, SDL_GPUTexture* from, std::int32_t fromX, std::int32_t fromY, SDL_GPUTexture* to,
              std::int32_t toX, std::int32_t toY, std::int32_t width, std::int32_t height) {
  // Clipping in `capture` or `copyWritten` can leave an empty or negative extent, which is skipped
  // here.
  if (width <= 0 || height <= 0) return;
  const SDL_GPUTextureLocation source{from, 0, 0, static_cast<Uint32>(fromX), static_cast<Uint32>(fromY), 0};
  const SDL_GPUTextureLocation destination{to, 0, 0, static_cast<Uint32>(toX), static_cast<Uint32>(toY), 0};
  SDL_CopyGPUTextureToTexture(pass, &source, &destination, static_cast<Uint32>(width), static_cast<Uint32>(height), 1,
                              false);
}

}  // namespace

RecordPlanRunner::RecordPlanRunner(psx::render::RenderDevice& device, const plan_interpreter::PlanInterpreter& start,
                                   const psx::render::ShaderCode& fragment, bool depth)
    : device_(device) {
  // With compare ALWAYS no fragment is rejected, and depth writes keep the last drawn fragment's
  // value for read-back.
  psx::render::DepthTarget depthTarget{kDepth, {}};
  depthTarget.state.compare_op = SDL_GPU_COMPAREOP_ALWAYS;
  depthTarget.state.enable_depth_test = true;
  depthTarget.state.enable_depth_write = true;
  pipeline_ = device.makePipeline(psx::render::kRecordVertex, fragment, kHalfwords, nullptr, nullptr,
                                  depth ? &depthTarget : nullptr);
  for (std::size_t i = 0; i < start.planes(); ++i) {
    const plan_interpreter::Picture& picture = start.plane(i);
    Plane plane{{picture.width, picture.height}, picture.scale, picture.originX, picture.originY, picture.canvas};
    plane.target = device.makeTexture(plane.size, kHalfwords,
                                      SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET);
    // The shader reads a plane through `sampled` while writing `target`; `copyWritten` brings them
    // back in step after each batch.
    plane.sampled = device.makeTexture(plane.size, kHalfwords, SDL_GPU_TEXTUREUSAGE_SAMPLER);
    uploadHalfwords(device, plane.target, plane.size, picture.target);
    uploadHalfwords(device, plane.sampled, plane.size, picture.target);
    if (depth) plane.depth = device.makeTexture(plane.size, kDepth, SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET);
    planes_.push_back(plane);
  }
}

RecordPlanRunner::~RecordPlanRunner() {
  for (Plane& plane : planes_) {
    device_.release(plane.target);
    device_.release(plane.sampled);
    device_.release(plane.depth);
  }
  device_.release(readBack_);
  device_.release(pipeline_);
}

void RecordPlanRunner::capture(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordCapture& capture) {
  // A capture naming a plane that does not exist is ignored and leaves `readBack_` as it was.
  if (capture.plane >= planes_.size()) return;
  const Plane& plane = planes_[capture.plane];
  const RecordRect& r = capture.rect;
  // The rectangle is in texels and the texture in pixels: 20 texels wide at scale 2 gives 40
  // pixels.
  const PixelSize size{(r.right - r.left) * plane.scale, (r.bottom - r.top) * plane.scale};
  device_.release(readBack_);
  // Only one capture texture is held at a time; a new capture replaces the previous one.
  readBack_ = device_.makeTexture(size, kHalfwords, SDL_GPU_TEXTUREUSAGE_SAMPLER);
  // What lies outside the plane reads as 0.
  uploadHalfwords(device_, readBack_, size,
                  std::vector<std::uint16_t>(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height)));
  // The rectangle's place in the plane's pixels is clipped to the plane. With origin 0, scale 2
  // and left -4, x is -8 and x0 is 0, so the copy lands at column 8 of `readBack_` and columns 0
  // to 7 keep their zeros.
  const std::int32_t x = (r.left - plane.originX) * plane.scale, y = (r.top - plane.originY) * plane.scale;
  const std::int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const std::int32_t x1 = std::min(x + size.width, plane.size.width), y1 = std::min(y + size.height, plane.size.height);
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  copyArea(pass, plane.target, x0, y0, readBack_, x0 - x, y0 - y, x1 - x0, y1 - y0);
  SDL_EndGPUCopyPass(pass);
}

void RecordPlanRunner::drawPlane(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordRasterPlan& plan,
                                 std::size_t index, std::uint32_t first, std::uint32_t count,
                                 SDL_GPUBuffer* const (&storage)[4]) {
  Plane& plane = planes_[index];
  SDL_GPUColorTargetInfo colour{};
  colour.texture = plane.target;
  colour.load_op = SDL_GPU_LOADOP_LOAD;
  colour.store_op = SDL_GPU_STOREOP_STORE;
  SDL_GPUDepthStencilTargetInfo depth{};
  depth.texture = plane.depth;
  depth.clear_depth = 1.0f;
  // Depth is cleared to 1 only on a plane's first pass; later batches and later `execute` calls
  // load it, so depth carries across them.
  depth.load_op = plane.depthCleared ? SDL_GPU_LOADOP_LOAD : SDL_GPU_LOADOP_CLEAR;
  depth.store_op = SDL_GPU_STOREOP_STORE;
  depth.stencil_load_op = SDL_GPU_LOADOP_CLEAR;
  depth.stencil_store_op = SDL_GPU_STOREOP_DONT_CARE;
  plane.depthCleared = true;

  // Vertex uniform: the plane's size in pixels.
  const float size[4] = {static_cast<float>(plane.size.width), static_cast<float>(plane.size.height), 0, 0};
  psx::render::RecordParams params{};
  // Fragment words: the plane's scale and origin, then the plan's scale.
  const std::int32_t planeWords[4] = {plane.scale, plane.originX, plane.originY, plan.scale};
  std::copy(std::begin(planeWords), std::end(planeWords), params.plane);
  // Outline words are filled only when a distance-field texture is set; otherwise they stay zero.
  if (outline_.fields) {
    params.outline[0] = outline_.fieldPixels;
    std::copy(std::begin(outline_.faces), std::end(outline_.faces), params.faces);
    std::copy(std::begin(outline_.fontPlaces), std::end(outline_.fontPlaces), params.fontPlaces);
    std::copy(std::begin(outline_.fontSizes), std::end(outline_.fontSizes), params.fontSizes);
  }
  // Crop canvases pass their scale and origin; other canvases leave these words zero.
  if (plane.canvas.isCrop()) {
    params.ui[0] = plane.canvas.cropScale;
    params.ui[1] = plane.canvas.cropOriginX;
    params.ui[2] = plane.canvas.cropOriginY;
  }
  SDL_PushGPUVertexUniformData(commands, 0, size, sizeof size);
  SDL_PushGPUFragmentUniformData(commands, 0, &params, sizeof params);

  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, plane.depth ? &depth : nullptr);
  SDL_BindGPUGraphicsPipeline(pass, pipeline_);
  // Quads go to the vertex stage; ops, CLUTs and pixels (storage 1 to 3) go to the fragment stage,
  // matching the order the lists are built in `execute`.
  SDL_BindGPUVertexStorageBuffers(pass, 0, &storage[0], 1);
  // Slot 1 is always plane 0's sampled copy. When the capture or outline textures are unset, their
  // slots take that copy as well, so all five samplers are bound.
  SDL_GPUTexture* image = planes_[0].sampled;
  SDL_GPUSampler* nearest = device_.nearestSampler();
  const SDL_GPUTextureSamplerBinding samplers[5] = {{plane.sampled, nearest},
                                                    {image, nearest},
                                                    {readBack_ ? readBack_ : image, nearest},
                                                    {outline_.fields ? outline_.fields : image, device_.linearSampler()},
                                                    {outline_.indices ? outline_.indices : image, nearest}};
  SDL_BindGPUFragmentSamplers(pass, 0, samplers, 5);
  SDL_BindGPUFragmentStorageBuffers(pass, 0, &storage[1], 3);
  // Each quad takes six vertices, so first 3 and count 2 draw vertices 18 to 29.
  SDL_DrawGPUPrimitives(pass, 6 * count, 1, 6 * first, 0);
  SDL_EndGPURenderPass(pass);
}

void RecordPlanRunner::copyWritten(SDL_GPUCommandBuffer* commands, const Plane& plane, const RecordRect& texels) {
  const std::int32_t s = plane.scale;
  // Texel bounds are scaled and clamped to the texture. At scale 2 with width 640, a right edge of
  // 400 texels gives 800, which clamps to 640.
  const std::int32_t x0 = std::clamp(texels.left * s, 0, plane.size.width);
  const std::int32_t y0 = std::clamp(texels.top * s, 0, plane.size.height);
  const std::int32_t x1 = std::clamp(texels.right * s, 0, plane.size.width);
  const std::int32_t y1 = std::clamp(texels.bottom * s, 0, plane.size.height);
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  copyArea(pass, plane.target, x0, y0, plane.sampled, x0, y0, x1 - x0, y1 - y0);
  SDL_EndGPUCopyPass(pass);
}

void RecordPlanRunner::execute(const psx::gpu::RecordRasterPlan& plan) {
  // All planes' quads are joined into one list, and `offsets` holds where each plane starts. If
  // plane 0 has 5 quads, plane 1 starts at 5, and its batch range 1 to 3 becomes quads 6 and 7.
  std::vector<psx::gpu::RecordQuad> quads;
  std::uint32_t offsets[psx::gpu::kRecordPlanes] = {};
  for (std::size_t p = 0; p < psx::gpu::kRecordPlanes; ++p) {
    offsets[p] = static_cast<std::uint32_t>(quads.size());
    quads.insert(quads.end(), plan.quads[p].begin(), plan.quads[p].end());
  }
  // The op rows are flattened into words; no ops gives an empty span.
  const std::span<const std::uint32_t> ops{plan.ops.empty() ? nullptr : plan.ops[0].data(),
                                           plan.ops.size() * psx::gpu::kRecordOpWords};
  // The order of these lists fixes the storage binding slots used in `drawPlane`.
  const std::vector<std::uint8_t> lists[4] = {
      storageBytes(bytesOfAll(std::span<const psx::gpu::RecordQuad>(quads))), storageBytes(bytesOfAll(ops)),
      storageBytes(bytesOfAll(plan.cluts)), storageBytes(bytesOfAll(plan.pixels))};

  // One transfer and one submission for the lists and the drawing: a wait
  // per list would cost more than the drawing.
  std::size_t total = 0;
  for (const auto& list : lists) total += list.size();
  SDL_GPUTransferBuffer* transfer =
      device_.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, static_cast<std::uint32_t>(total));
  auto* mapped = static_cast<std::uint8_t*>(SDL_MapGPUTransferBuffer(device_.gpu(), transfer, false));
  SDL_GPUBuffer* storage[4] = {};
  SDL_GPUCommandBuffer* commands = device_.acquire();
  SDL_GPUCopyPass* uploads = SDL_BeginGPUCopyPass(commands);
  std::size_t offset = 0;
  // Each list is copied to the running offset in the shared transfer buffer and uploaded into its
  // own storage buffer.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto size = static_cast<std::uint32_t>(lists[i].size());
    storage[i] = device_.makeBuffer(SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ, size);
    std::memcpy(mapped + offset, lists[i].data(), lists[i].size());
    const SDL_GPUTransferBufferLocation from{transfer, static_cast<Uint32>(offset)};
    const SDL_GPUBufferRegion to{storage[i], 0, size};
    SDL_UploadToGPUBuffer(uploads, &from, &to, false);
    offset += lists[i].size();
  }
  SDL_UnmapGPUTransferBuffer(device_.gpu(), transfer);
  SDL_EndGPUCopyPass(uploads);

  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    // A capture scheduled at batch b sees the planes before b draws; one at `batches.size()` sees
    // the final state.
    if (plan.capture && plan.capture->batch == b) capture(commands, *plan.capture);
    const psx::gpu::RecordBatch& batch = plan.batches[b];
    for (std::size_t p = 0; p < planes_.size(); ++p) {
      const psx::gpu::RecordBatch::Plane& range = batch.planes[p];
      if (range.end > range.begin) {
        drawPlane(commands, plan, p, offsets[p] + range.begin, range.end - range.begin, storage);
      }
    }
    // Written areas are copied only after every plane has drawn, so all planes in a batch read the
    // state from before that batch.
    for (std::size_t p = 0; p < planes_.size(); ++p) copyWritten(commands, planes_[p], batch.planes[p].written);
  }
  if (plan.capture && plan.capture->batch == plan.batches.size()) capture(commands, *plan.capture);
  // The wait comes before the transfer and storage buffers the commands use are released.
  device_.submitAndWait(commands, "test record plan");
  device_.release(transfer);
  for (SDL_GPUBuffer*& buffer : storage) device_.release(buffer);
}

std::vector<std::uint16_t> RecordPlanRunner::picture(std::size_t plane) {
  // Reads back the drawn target; because `execute` waits, the read sees every batch.
  return download<std::uint16_t>(device_, planes_[plane].target, planes_[plane].size);
}

std::vector<float> RecordPlanRunner::depth(std::size_t plane) {
  return download<float>(device_, planes_[plane].depth, planes_[plane].size);
}

}  // namespace render_test
