/*
 * Redraws the console's sealed frame records on the GPU at an internal scale into halfword
 * textures. There is one image plane covering all of VRAM, plus canvases: margin canvases that
 * widen a picture, and crop canvases that redraw a band at another scale. Every plane keeps four
 * textures: target is drawn into, sampled is what shaders read, interim takes in-between drawing,
 * and base holds the state from before the last applied record. Copies between them bracket each
 * execute(). show() either draws a composed record into the interims or advances the image by
 * applying the next sealed record, re-uploading VRAM when the sequence chain breaks; it then picks
 * the picture and field to present. A planner turns records into quads, ops, CLUTs and pixels,
 * which upload() streams into storage buffers and drawQuads() draws with pipelines chosen by each
 * op's depth bits.
 */
#include "runtime/psx/render/record_rasterizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/gpu/record_planner.h"
#include "runtime/psx/gpu/vram_size.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/outline_atlas.h"
#include "runtime/psx/render/record_params.h"
#include "runtime/psx/render/record_pipelines.h"

namespace psx::render {
namespace {

using psx::gpu::RecordRasterPlan;
using psx::gpu::RecordRect;

// Planes share the pipelines' target format, so any plane can be drawn into by them.
constexpr SDL_GPUTextureFormat kHalfwords = RecordPipelines::kTarget;
constexpr SDL_GPUTextureUsageFlags kDrawn = SDL_GPU_TEXTUREUSAGE_SAMPLER | SDL_GPU_TEXTUREUSAGE_COLOR_TARGET;
// These are the bits of an op's first word that choose how its quads are depth-tested and
// stencilled.
constexpr std::uint32_t kDepthBits = psx::gpu::kOpDepthTested | psx::gpu::kOpDepthMode1 |
                                     psx::gpu::kOpDepthParity | psx::gpu::kOpStencilled;

// Storage buffer sizes: whole words, at least 16 bytes.
std::uint32_t storageBytes(std::size_t bytes) {
  // Rounds up to a whole word with a 16-byte floor: 5 bytes become 16, and 37 become 40.
  return static_cast<std::uint32_t>(std::max<std::size_t>(16, (bytes + 3) & ~std::size_t{3}));
}

std::uint32_t depthBitsOf(const RecordRasterPlan& plan, std::uint32_t op) {
  // An op index outside the plan reads as having no depth bits.
  return op < plan.ops.size() ? plan.ops[op][0] & kDepthBits : 0;
}

// The model a stencilled operation draws: the depth plane after it names it.
std::uint32_t modelOf(const RecordRasterPlan& plan, std::uint32_t op) {
  // When no op follows, the model reads as 0.
  return op + 1 < plan.ops.size() ? plan.ops[op + 1][psx::gpu::kOpDepthModel] : 0;
}

// A plane needs a depth texture when any of its quads refers to an op with depth bits.
bool needsDepth(const RecordRasterPlan& plan, std::span<const psx::gpu::RecordQuad> quads) {
  return std::any_of(quads.begin(), quads.end(),
                     [&plan](const psx::gpu::RecordQuad& quad) { return depthBitsOf(plan, quad.info[0]) != 0; });
}

}  // namespace

// Reserving kMaxCanvases means push_back never reallocates, because addCanvas evicts a canvas
// before the set could grow past it.
RecordRasterizer::RecordRasterizer(RenderDevice& device)
    : device_(device), pipelines_(device.recordPipelines()), planner_(std::make_unique<psx::gpu::RecordPlanner>()) {
  canvases_.reserve(kMaxCanvases);
}

RecordRasterizer::~RecordRasterizer() {
  releaseImage();
  device_.release(outlineFields_);
  device_.release(outlineIndex_);
  for (Buffer* buffer : {&quads_, &ops_, &cluts_, &pixels_}) device_.release(buffer->buffer);
  device_.release(uploadTransfer_);
  device_.release(downloadTransfer_);
}

// Steps the scale down until a VRAM-sized plane fits the device's largest texture side. For
// example, if kVramWidth times 8 is the last multiple within maxTextureSide_, a request for 10
// draws at 8.
std::int32_t RecordRasterizer::clampedScale(std::int32_t scale) const {
  std::int32_t s = std::max(scale, 1);
  while (s > 1 && psx::gpu::kVramWidth * s > maxTextureSide_) --s;
  return s;
}

bool RecordRasterizer::ensureImage(std::int32_t scale) {
  const std::int32_t s = clampedScale(scale);
  // cappedFrom_ remembers the capped request, so the warning is logged once rather than on every
  // frame at the same scale.
  if (s != std::max(scale, 1) && scale != cappedFrom_) {
    quorin::warn("render", "internal scale {} needs {}x{} textures, above the largest side {}; drawing at scale {}",
                 scale, psx::gpu::kVramWidth * scale, psx::gpu::kVramHeight * scale, maxTextureSide_, s);
  }
  cappedFrom_ = s != std::max(scale, 1) ? scale : 0;
  // The existing image is kept while its scale matches.
  if (image_.target && image_.scale == s) return true;
  // A new scale drops the canvases and the derived textures too. Clearing inSync_ and applied_
  // forces the next advance to re-upload VRAM.
  releaseImage();
  image_ = Plane{};
  image_.width = psx::gpu::kVramWidth;
  image_.height = psx::gpu::kVramHeight;
  image_.scale = s;
  imageScale_ = s;
  inSync_ = false;
  applied_ = false;
  return makePlane(image_);
}

void RecordRasterizer::useOutline(const psx::present::OutlineAtlas* atlas,
                                  const std::array<std::uint32_t, 4>& faces) {
  // Button faces are updated on every call; the atlas textures are rebuilt only when the atlas
  // revision changes.
  faces_ = faces;
  if (!atlas || atlas->revision == outlineRevision_) return;
  device_.release(outlineFields_);
  device_.release(outlineIndex_);
  // The revision is zeroed before building, so a failed build is retried on the next call.
  outlineRevision_ = 0;
  const std::size_t fieldBytes = static_cast<std::size_t>(std::max(atlas->width, 0)) *
                                 static_cast<std::size_t>(std::max(atlas->height, 0)) * 4;
  const std::size_t indexBytes = static_cast<std::size_t>(std::max(atlas->indexWidth, 0)) *
                                 static_cast<std::size_t>(std::max(atlas->indexHeight, 0)) *
                                 psx::present::OutlineAtlas::kIndexEntryBytes;
  // An atlas whose pixels do not fill its stated size draws no glyphs.
  if (fieldBytes == 0 || indexBytes == 0 || atlas->pixels.size() != fieldBytes || atlas->index.size() != indexBytes) {
    return;
  }
  outlineFields_ = device_.makeFilledTexture({atlas->width, atlas->height}, atlas->pixels);
  // Each index entry is two RGBA texels side by side.
  outlineIndex_ = outlineFields_
                      ? device_.makeFilledTexture({2 * atlas->indexWidth, atlas->indexHeight}, atlas->index)
                      : nullptr;
  // Without both textures no outline is drawn; a lone fields texture is released.
  if (!outlineIndex_) {
    device_.release(outlineFields_);
    return;
  }
  outlineRevision_ = atlas->revision;
  outlineScale_ = atlas->fieldScale;
  // Each atlas area's place and size are kept for the shader's parameters.
  for (std::size_t i = 0; i < atlas->areas.size(); ++i) {
    const psx::present::OutlineArea& area = atlas->areas[i];
    fontPlaces_[i] = {area.x, area.y, area.indexRow, 0};
    fontSizes_[i] = {area.w, area.h, 0, 0};
  }
}

// Each plane texture is made at width and height times scale, and only if the previous one
// succeeded. Any failure releases the partial set. The depth texture is made later, in execute,
// and only for planes that need it.
bool RecordRasterizer::makePlane(Plane& plane) {
  const psx::present::PixelSize size{plane.width * plane.scale, plane.height * plane.scale};
  plane.target = device_.makeTexture(size, kHalfwords, kDrawn);
  plane.sampled = plane.target ? device_.makeTexture(size, kHalfwords, SDL_GPU_TEXTUREUSAGE_SAMPLER) : nullptr;
  plane.interim = plane.sampled ? device_.makeTexture(size, kHalfwords, kDrawn) : nullptr;
  plane.base = plane.interim ? device_.makeTexture(size, kHalfwords, kDrawn) : nullptr;
  if (plane.base) return true;
  releasePlane(plane);
  return false;
}

void RecordRasterizer::releasePlane(Plane& plane) {
  for (SDL_GPUTexture** texture : {&plane.target, &plane.sampled, &plane.interim, &plane.base, &plane.depth}) {
    device_.release(*texture);
  }
}

// The canvases, the presented picture, the field texture and the read-back state all derive from
// the image, so they go with it.
void RecordRasterizer::releaseImage() {
  releasePlane(image_);
  while (!canvases_.empty()) releaseCanvas(canvases_.size() - 1);
  current_ = RecordPicture{};
  device_.release(field_);
  fieldWidth_ = 0;
  fieldHeight_ = 0;
  device_.release(readBackTexture_);
  readBackWidth_ = 0;
  readBackHeight_ = 0;
  readBack_.reset();
}

// Index 0 is the image and index i is canvas i-1, matching the planner's plane numbering in
// plan.quads.
const RecordRasterizer::Plane* RecordRasterizer::plane(std::size_t index) const {
  if (index == 0) return &image_;
  return index <= canvases_.size() ? &canvases_[index - 1].plane : nullptr;
}

RecordRasterizer::Plane* RecordRasterizer::mutablePlane(std::size_t index) {
  return const_cast<Plane*>(std::as_const(*this).plane(index));
}

// Erasing shifts the later canvases down, changing their plane indices.
void RecordRasterizer::releaseCanvas(std::size_t index) {
  releasePlane(canvases_[index].plane);
  canvases_.erase(canvases_.begin() + static_cast<std::ptrdiff_t>(index));
}

// An empty render pass with a clear load op and a zeroed clear colour clears the texture to
// transparent black.
void RecordRasterizer::clearTexture(SDL_GPUCommandBuffer* commands, SDL_GPUTexture* texture) {
  SDL_GPUColorTargetInfo clear{};
  clear.texture = texture;
  clear.load_op = SDL_GPU_LOADOP_CLEAR;
  clear.store_op = SDL_GPU_STOREOP_STORE;
  SDL_EndGPURenderPass(SDL_BeginGPURenderPass(commands, &clear, 1, nullptr));
  ++work_.renderPasses;
}

// A band view asks for a crop canvas, a positive margin for a margin canvas; anything else, or an
// empty view, asks for none.
std::optional<psx::gpu::RecordCanvas> RecordRasterizer::wantedShape(const RecordView& view) const {
  const std::int32_t width = view.rect.right - view.rect.left;
  if (width <= 0 || view.rect.bottom <= view.rect.top) return std::nullopt;
  if (view.band()) {
    // The crop part at no less than the image's detail.
    const std::int32_t cropScale = (imageScale_ + view.share - 1) / view.share;
    const psx::gpu::RecordCanvas shape = psx::gpu::cropCanvas(view.rect, view.share, view.whole, cropScale);
    if (shape.rect.bottom <= shape.rect.top) return std::nullopt;
    return shape;
  }
  if (view.margin <= 0) return std::nullopt;
  psx::gpu::RecordCanvas shape;
  shape.rect = view.rect;
  shape.margin = view.margin;
  return shape;
}

// Crop canvases must match in full. Margin canvases match on rect and margin only, since the
// margins they have in use change with every record.
RecordRasterizer::Canvas* RecordRasterizer::findCanvas(const psx::gpu::RecordCanvas& shape) {
  for (Canvas& canvas : canvases_) {
    const psx::gpu::RecordCanvas& own = canvas.shape;
    // A margin canvas's margins in use change with every record.
    const bool same = shape.isCrop() ? own == shape
                                     : !own.isCrop() && own.rect == shape.rect && own.margin == shape.margin;
    if (same) return &canvas;
  }
  return nullptr;
}

RecordRasterizer::Canvas* RecordRasterizer::canvasFor(const RecordView& view) {
  const std::optional<psx::gpu::RecordCanvas> shape = wantedShape(view);
  return shape ? findCanvas(*shape) : nullptr;
}

// Canvases that no longer fit the view are released, walking from the back so erasing skips none.
// The wanted canvas is then found or made, and its lastUse stamp is bumped for least-recently-used
// eviction.
void RecordRasterizer::showCanvas(SDL_GPUCommandBuffer* commands, const RecordView& view,
                                  const psx::present::RecordWindows& windows) {
  const std::optional<psx::gpu::RecordCanvas> shape = wantedShape(view);
  const std::int32_t width = view.rect.right - view.rect.left;
  for (std::size_t i = canvases_.size(); i-- > 0;) {
    const psx::gpu::RecordCanvas& own = canvases_[i].shape;
    const bool keep = view.band() ? shape && own.isCrop() && own.scale == shape->scale &&
                                        own.cropScale == shape->cropScale &&
                                        own.rect.right - own.rect.left == width
                                  : psx::gpu::canvasSurvives(own, width, view.margin);
    if (!keep) releaseCanvas(i);
  }
  if (!shape) return;
  Canvas* canvas = findCanvas(*shape);
  if (!canvas) canvas = addCanvas(commands, *shape, windows);
  if (canvas) canvas->lastUse = ++useCounter_;
}

// The plane spans the rectangle plus one margin on each side, with its origin shifted left by the
// margin. For example, left 0, width 320 and margin 16 give width 352 and originX -16.
RecordRasterizer::Canvas* RecordRasterizer::addCanvas(SDL_GPUCommandBuffer* commands,
                                                      const psx::gpu::RecordCanvas& shape,
                                                      const psx::present::RecordWindows& windows) {
  Canvas canvas;
  canvas.shape = shape;
  Plane& plane = canvas.plane;
  plane.width = shape.rect.right - shape.rect.left + 2 * shape.margin;
  plane.height = shape.rect.bottom - shape.rect.top;
  plane.originX = shape.rect.left - shape.margin;
  plane.originY = shape.rect.top;
  if (shape.isCrop()) {
    plane.scale = shape.scale;
  } else {
    // A new margin canvas takes the drawing record's margins, clamped to between 0 and the margin.
    canvas.shape.left = std::clamp(windows.drawn.left, 0, shape.margin);
    canvas.shape.right = std::clamp(windows.drawn.right, 0, shape.margin);
    canvas.picture = windows.picture;
    plane.scale = imageScale_;
  }
  // A canvas the device could not hold is not made: the picture is shown
  // without it rather than ending the run.
  if (static_cast<std::int64_t>(plane.width) * plane.scale > maxTextureSide_ ||
      static_cast<std::int64_t>(plane.height) * plane.scale > maxTextureSide_) {
    if (!canvasTooLarge_) {
      quorin::warn("render", "a {}x{} canvas at scale {} is above the largest texture side {}; shown without it",
                   plane.width, plane.height, plane.scale, maxTextureSide_);
    }
    canvasTooLarge_ = true;
    return nullptr;
  }
  // At capacity, the canvas with the smallest lastUse stamp is evicted before the new one is made.
  if (canvases_.size() == kMaxCanvases) {
    const auto oldest = std::min_element(canvases_.begin(), canvases_.end(),
                                         [](const Canvas& a, const Canvas& b) { return a.lastUse < b.lastUse; });
    releaseCanvas(static_cast<std::size_t>(oldest - canvases_.begin()));
  }
  if (!makePlane(plane)) return nullptr;
  canvases_.push_back(canvas);
  Canvas& added = canvases_.back();
  // A margin canvas is seeded from the image. A crop canvas is drawn by the planner's crop seed
  // plan into its target, which is then copied to base so the next apply starts from it.
  if (!shape.isCrop()) {
    seedCanvas(commands, added, true);
    return &added;
  }
  clearTexture(commands, added.plane.interim);
  execute(commands, planner_->planCropSeed(imageScale_, canvasShapes(nullptr)), false);
  copyTexture(commands, {added.plane.target, {0, 0, plane.width, plane.height}, added.plane.base, 0, 0, plane.scale});
  return &added;
}

// Copies the image's middle columns into target and base at offset m. On the first seed, whole
// planes are cleared first and the whole target goes to sampled. Later reseeds touch only the
// middle, so the margins drawn so far survive.
void RecordRasterizer::seedCanvas(SDL_GPUCommandBuffer* commands, Canvas& canvas, bool clear) {
  const psx::gpu::RecordCanvas& shape = canvas.shape;
  Plane& plane = canvas.plane;
  const std::int32_t m = shape.margin;
  const std::int32_t width = shape.rect.right - shape.rect.left;
  // The margins start transparent black and fill only from what later
  // records draw there.
  if (clear) clearTexture(commands, plane.target);
  copyTexture(commands, {image_.target, shape.rect, plane.target, m, 0, image_.scale});
  if (clear) {
    clearTexture(commands, plane.base);
    clearTexture(commands, plane.interim);
  }
  copyTexture(commands, {image_.base, shape.rect, plane.base, m, 0, image_.scale});
  const RecordRect copied = clear ? RecordRect{0, 0, plane.width, plane.height} : RecordRect{m, 0, m + width, plane.height};
  copyTexture(commands, {plane.target, copied, plane.sampled, copied.left, 0, plane.scale});
}

// Fills the shapes_ scratch array. When a record is given, its drawn margins, clamped to each
// canvas's margin, replace the margins in use. The span stays valid until the next call.
std::span<const psx::gpu::RecordCanvas> RecordRasterizer::canvasShapes(const psx::present::RecordWindows* drawnBy) {
  for (std::size_t i = 0; i < canvases_.size(); ++i) {
    shapes_[i] = canvases_[i].shape;
    if (drawnBy) {
      shapes_[i].left = std::clamp(drawnBy->drawn.left, 0, shapes_[i].margin);
      shapes_[i].right = std::clamp(drawnBy->drawn.right, 0, shapes_[i].margin);
    }
  }
  return std::span<const psx::gpu::RecordCanvas>(shapes_).first(canvases_.size());
}

// The columns that hold meaningful content: the middle plus, on each side, the larger of the
// stored margin in use and the record's drawn margin. For example, with m 16, width 320, a stored
// left of 4 and a drawn left of 10, the part runs from column 6 to 336 when right is 0.
RecordRect RecordRasterizer::livePart(const Canvas& canvas, const psx::present::HorizontalMargins& drawn) const {
  const psx::gpu::RecordCanvas& shape = canvas.shape;
  const std::int32_t m = shape.margin;
  const std::int32_t left = std::max(shape.left, std::clamp(drawn.left, 0, m));
  const std::int32_t right = std::max(shape.right, std::clamp(drawn.right, 0, m));
  return {m - left, 0, m + shape.rect.right - shape.rect.left + right, canvas.plane.height};
}

std::vector<CanvasWindows> RecordRasterizer::canvasWindows() const {
  // While a restore is pending, its windows are reported unchanged. Crop canvases are never
  // reported.
  if (restorePending_) return restoredWindows_;
  std::vector<CanvasWindows> windows;
  for (const Canvas& canvas : canvases_) {
    const psx::gpu::RecordCanvas& shape = canvas.shape;
    if (shape.isCrop()) continue;
    windows.push_back({shape.rect.left,
                       shape.rect.top,
                       shape.rect.right,
                       shape.rect.bottom,
                       {{{canvas.picture.left, canvas.picture.right}, {shape.left, shape.right}}}});
  }
  return windows;
}

// The buffer grows to at least twice its old capacity. Its contents are not kept, and capacity
// reads 0 after a failure.
bool RecordRasterizer::ensureBuffer(Buffer& buffer, std::uint32_t bytes) {
  if (buffer.buffer && buffer.capacity >= bytes) return true;
  device_.release(buffer.buffer);
  const std::uint32_t capacity = std::max(bytes, buffer.capacity * 2);
  buffer.buffer = device_.makeBuffer(SDL_GPU_BUFFERUSAGE_GRAPHICS_STORAGE_READ, capacity);
  buffer.capacity = buffer.buffer ? capacity : 0;
  return buffer.buffer != nullptr;
}

bool RecordRasterizer::ensureTransfer(SDL_GPUTransferBuffer*& transfer, std::uint32_t& capacity,
                                      SDL_GPUTransferBufferUsage usage, std::uint32_t bytes) {
  if (transfer && capacity >= bytes) return true;
  device_.release(transfer);
  const std::uint32_t grown = std::max(bytes, capacity * 2);
  transfer = device_.makeTransferBuffer(usage, grown);
  capacity = transfer ? grown : 0;
  return transfer != nullptr;
}

// The rectangle and destination are in plane units, scaled by s into texels. Each copy runs in its
// own copy pass.
void RecordRasterizer::copyTexture(SDL_GPUCommandBuffer* commands, const TextureCopy& copy) {
  if (copy.rect.empty() || !copy.source || !copy.destination) return;
  const std::int32_t s = copy.scale;
  const SDL_GPUTextureLocation from{copy.source, 0, 0, static_cast<Uint32>(copy.rect.left * s),
                                    static_cast<Uint32>(copy.rect.top * s), 0};
  const SDL_GPUTextureLocation to{copy.destination, 0, 0, static_cast<Uint32>(copy.x * s),
                                  static_cast<Uint32>(copy.y * s), 0};
  const auto width = static_cast<Uint32>((copy.rect.right - copy.rect.left) * s);
  const auto height = static_cast<Uint32>((copy.rect.bottom - copy.rect.top) * s);
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  SDL_CopyGPUTextureToTexture(pass, &from, &to, width, height, 1, false);
  SDL_EndGPUCopyPass(pass);
  ++work_.textureCopies;
  work_.copiedPixels += static_cast<std::uint64_t>(width) * height;
}

// The four regions go into one transfer buffer, in the order quads, ops, CLUTs, pixels, each
// padded by storageBytes. All planes' quads are concatenated in plane order, which is why execute
// offsets each plane by the quads before it.
bool RecordRasterizer::upload(SDL_GPUCommandBuffer* commands, const RecordRasterPlan& plan) {
  std::size_t quadCount = 0;
  for (const auto& quads : plan.quads) quadCount += quads.size();
  const std::uint32_t sizes[4] = {storageBytes(quadCount * sizeof(psx::gpu::RecordQuad)),
                                  storageBytes(plan.ops.size() * sizeof(psx::gpu::RecordOp)),
                                  storageBytes(plan.cluts.size_bytes()), storageBytes(plan.pixels.size_bytes())};
  Buffer* const buffers[4] = {&quads_, &ops_, &cluts_, &pixels_};
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!ensureBuffer(*buffers[i], sizes[i])) return false;
    total += sizes[i];
  }
  if (!ensureTransfer(uploadTransfer_, uploadCapacity_, SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, total)) return false;
  // Mapping with cycling on lets a buffer still in use by the GPU be written without waiting. A
  // failed map latches the device fault.
  auto* mapped = static_cast<std::uint8_t*>(SDL_MapGPUTransferBuffer(device_.gpu(), uploadTransfer_, true));
  if (!mapped) {
    const std::string reason = SDL_GetError();
    quorin::error("render", "{} failed: {}", "record upload map", reason);
    device_.failDevice("record upload map", reason);
    return false;
  }
  std::uint8_t* at = mapped;
  for (const auto& quads : plan.quads) {
    if (!quads.empty()) std::memcpy(at, quads.data(), quads.size() * sizeof(psx::gpu::RecordQuad));
    at += quads.size() * sizeof(psx::gpu::RecordQuad);
  }
  std::uint32_t offset = sizes[0];
  if (!plan.ops.empty()) std::memcpy(mapped + offset, plan.ops.data(), plan.ops.size() * sizeof(psx::gpu::RecordOp));
  offset += sizes[1];
  if (!plan.cluts.empty()) std::memcpy(mapped + offset, plan.cluts.data(), plan.cluts.size_bytes());
  offset += sizes[2];
  if (!plan.pixels.empty()) std::memcpy(mapped + offset, plan.pixels.data(), plan.pixels.size_bytes());
  SDL_UnmapGPUTransferBuffer(device_.gpu(), uploadTransfer_);

  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  offset = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const SDL_GPUTransferBufferLocation from{uploadTransfer_, offset};
    const SDL_GPUBufferRegion to{buffers[i]->buffer, 0, sizes[i]};
    SDL_UploadToGPUBuffer(pass, &from, &to, false);
    offset += sizes[i];
  }
  SDL_EndGPUCopyPass(pass);
  work_.uploadedBytes += total;
  return true;
}

// Copies a rectangle of a plane into readBackTexture_ for the planner's shaders to read. The
// texture is sized at imageScale_ and cleared first, so parts outside the plane read as 0. For
// example, a rect starting 10 columns left of the plane's origin is copied from column 0 to column
// 10.
void RecordRasterizer::capture(SDL_GPUCommandBuffer* commands, const psx::gpu::RecordCapture& capture) {
  const Plane* source = plane(capture.plane);
  if (!source || !source->target) return;
  const RecordRect& r = capture.rect;
  const std::int32_t s = source->scale;
  const std::int32_t width = (r.right - r.left) * imageScale_, height = (r.bottom - r.top) * imageScale_;
  if (width <= 0 || height <= 0) return;
  if (!readBackTexture_ || readBackWidth_ != width || readBackHeight_ != height) {
    device_.release(readBackTexture_);
    readBackTexture_ = device_.makeTexture({width, height}, kHalfwords, kDrawn);
    if (!readBackTexture_) return;
    readBackWidth_ = width;
    readBackHeight_ = height;
  }
  // What lies outside the plane reads as 0.
  SDL_GPUColorTargetInfo clear{};
  clear.texture = readBackTexture_;
  clear.load_op = SDL_GPU_LOADOP_CLEAR;
  clear.store_op = SDL_GPU_STOREOP_STORE;
  SDL_EndGPURenderPass(SDL_BeginGPURenderPass(commands, &clear, 1, nullptr));
  ++work_.renderPasses;
  const RecordRect inPlane{std::max(r.left - source->originX, 0), std::max(r.top - source->originY, 0),
                           std::min(r.right - source->originX, source->width),
                           std::min(r.bottom - source->originY, source->height)};
  copyTexture(commands, {source->target, inPlane, readBackTexture_, inPlane.left - (r.left - source->originX),
                         inPlane.top - (r.top - source->originY), s});
}

// Each quad is six vertices, starting at its index in the concatenated buffer. Without depth
// everything draws with pipeline 0. With depth, runs of consecutive quads sharing the same depth
// bits (and, when stencilled, the same model) are drawn together.
void RecordRasterizer::drawQuads(SDL_GPURenderPass* pass, const RecordRasterPlan& plan,
                                 std::span<const psx::gpu::RecordQuad> quads, std::uint32_t first, bool depth) {
  const auto draw = [&](std::size_t pipeline, std::uint32_t from, std::uint32_t count) {
    SDL_BindGPUGraphicsPipeline(pass, pipelines_.pipeline(pipeline));
    SDL_DrawGPUPrimitives(pass, 6 * count, 1, 6 * (first + from), 0);
    ++work_.pipelineBinds;
    ++work_.draws;
    work_.triangles += 2ull * count;
  };
  for (const psx::gpu::RecordQuad& quad : quads) {
    work_.quadPixels += static_cast<std::uint64_t>(std::max(quad.rect.right - quad.rect.left, 0)) *
                        static_cast<std::uint64_t>(std::max(quad.rect.bottom - quad.rect.top, 0));
  }
  const auto count = static_cast<std::uint32_t>(quads.size());
  if (!depth) {
    draw(0, 0, count);
    return;
  }
  for (std::uint32_t begin = 0; begin < count;) {
    const std::uint32_t op = quads[begin].info[0];
    const std::uint32_t bits = depthBitsOf(plan, op);
    const bool stencilled = (bits & psx::gpu::kOpStencilled) != 0;
    const std::uint32_t model = stencilled ? modelOf(plan, op) : 0;
    std::uint32_t end = begin + 1;
    while (end < count) {
      const std::uint32_t next = quads[end].info[0];
      if (depthBitsOf(plan, next) != bits || (stencilled && modelOf(plan, next) != model)) break;
      ++end;
    }
    const std::uint32_t runLength = end - begin;
    if (stencilled) {
      // The stencil reference keeps the model's low seven bits and sets the top bit: model 0x85
      // gives 0x85, and model 0x100 gives 0x80.
      SDL_SetGPUStencilReference(pass, static_cast<Uint8>((model & 0x7F) | 0x80));
      for (std::size_t pipeline : {5, 6, 7, 8}) draw(pipeline, begin, runLength);
    } else if ((bits & psx::gpu::kOpDepthMode1) != 0) {
      draw(4, begin, runLength);
    } else if ((bits & psx::gpu::kOpDepthTested) != 0) {
      SDL_SetGPUStencilReference(pass, 0x80);
      draw(2, begin, runLength);
      draw(3, begin, runLength);
    } else {
      draw(1, begin, runLength);
    }
    begin = end;
  }
}

// With no batches, only a capture before batch 0 runs. A failed upload or depth texture abandons
// the whole plan before any drawing. Each batch runs its capture first, then one render pass per
// plane with quads, then copies each plane's written rectangle into sampled so later batches read
// what earlier ones drew.
void RecordRasterizer::execute(SDL_GPUCommandBuffer* commands, const RecordRasterPlan& plan, bool inBetween) {
  if (plan.batches.empty()) {
    if (plan.capture && plan.capture->batch == 0) capture(commands, *plan.capture);
    return;
  }
  if (!upload(commands, plan)) return;

  std::array<bool, psx::gpu::kRecordPlanes> depth{};
  std::array<bool, psx::gpu::kRecordPlanes> depthCleared{};
  std::array<std::uint32_t, psx::gpu::kRecordPlanes> firstQuad{};
  std::uint32_t quadsBefore = 0;
  for (std::size_t p = 0; p < psx::gpu::kRecordPlanes; ++p) {
    firstQuad[p] = quadsBefore;
    quadsBefore += static_cast<std::uint32_t>(plan.quads[p].size());
    Plane* target = mutablePlane(p);
    // Depth textures are made on demand, once per plane, and kept for later plans.
    depth[p] = target && needsDepth(plan, plan.quads[p]);
    if (depth[p] && !target->depth) {
      target->depth = device_.makeTexture({target->width * target->scale, target->height * target->scale},
                                          pipelines_.depthFormat(), SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET);
      if (!target->depth) return;
    }
  }

  // Every pass can sample the image plane's sampled texture, whichever plane it draws.
  SDL_GPUTexture* const image = image_.sampled;
  SDL_GPUSampler* const nearest = device_.nearestSampler();
  for (std::size_t b = 0; b < plan.batches.size(); ++b) {
    if (plan.capture && plan.capture->batch == b) capture(commands, *plan.capture);
    const psx::gpu::RecordBatch& batch = plan.batches[b];
    for (std::size_t p = 0; p < psx::gpu::kRecordPlanes; ++p) {
      const psx::gpu::RecordBatch::Plane& range = batch.planes[p];
      const Plane* target = plane(p);
      if (!target || range.end <= range.begin || range.end > plan.quads[p].size()) continue;
      SDL_GPUColorTargetInfo colour{};
      colour.texture = inBetween ? target->interim : target->target;
      colour.load_op = SDL_GPU_LOADOP_LOAD;
      colour.store_op = SDL_GPU_STOREOP_STORE;
      SDL_GPUDepthStencilTargetInfo depthTarget{};
      depthTarget.texture = target->depth;
      depthTarget.clear_depth = 1.0f;
      depthTarget.clear_stencil = 0;
      // A plane's first depth-tested pass in this plan clears depth and stencil; later passes load
      // them.
      depthTarget.load_op = depthCleared[p] ? SDL_GPU_LOADOP_LOAD : SDL_GPU_LOADOP_CLEAR;
      depthTarget.stencil_load_op = depthTarget.load_op;
      depthTarget.store_op = SDL_GPU_STOREOP_STORE;
      depthTarget.stencil_store_op = SDL_GPU_STOREOP_STORE;
      depthCleared[p] = depthCleared[p] || depth[p];

      const float size[4] = {static_cast<float>(target->width * target->scale),
                             static_cast<float>(target->height * target->scale), 0, 0};
      RecordParams params{};
      params.plane[0] = target->scale;
      params.plane[1] = target->originX;
      params.plane[2] = target->originY;
      params.plane[3] = plan.scale;
      // A non-null target with p above 0 means canvas p-1 exists; crop canvases pass their crop
      // scale and origin to the shader.
      if (p != 0 && canvases_[p - 1].shape.isCrop()) {
        const psx::gpu::RecordCanvas& shape = canvases_[p - 1].shape;
        params.ui[0] = shape.cropScale;
        params.ui[1] = shape.cropOriginX;
        params.ui[2] = shape.cropOriginY;
      }
      const bool outline = outlineFields_ && outlineIndex_;
      if (outline) {
        params.outline[0] = outlineScale_;
        for (std::size_t i = 0; i < 4; ++i) {
          params.faces[i] = static_cast<std::int32_t>(faces_[i]);
          std::memcpy(&params.fontPlaces[4 * i], fontPlaces_[i].data(), sizeof fontPlaces_[i]);
          std::memcpy(&params.fontSizes[4 * i], fontSizes_[i].data(), sizeof fontSizes_[i]);
        }
      }
      SDL_PushGPUVertexUniformData(commands, 0, size, sizeof size);
      SDL_PushGPUFragmentUniformData(commands, 0, &params, sizeof params);

      SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, depth[p] ? &depthTarget : nullptr);
      SDL_BindGPUVertexStorageBuffers(pass, 0, &quads_.buffer, 1);
      // Slots without their own texture are bound to the image, so all five samplers are always
      // bound.
      const SDL_GPUTextureSamplerBinding samplers[5] = {{target->sampled, nearest},
                                                        {image, nearest},
                                                        {readBackTexture_ ? readBackTexture_ : image, nearest},
                                                        {outline ? outlineFields_ : image, device_.linearSampler()},
                                                        {outline ? outlineIndex_ : image, nearest}};
      SDL_BindGPUFragmentSamplers(pass, 0, samplers, 5);
      SDL_GPUBuffer* const storage[3] = {ops_.buffer, cluts_.buffer, pixels_.buffer};
      SDL_BindGPUFragmentStorageBuffers(pass, 0, storage, 3);
      // The subspan covers this batch's range, and the vertex offset is the plane's first quad
      // plus the range start.
      drawQuads(pass, plan,
                std::span<const psx::gpu::RecordQuad>(plan.quads[p]).subspan(range.begin, range.end - range.begin),
                firstQuad[p] + range.begin, depth[p]);
      SDL_EndGPURenderPass(pass);
      ++work_.renderPasses;
    }
    for (std::size_t p = 0; p < psx::gpu::kRecordPlanes; ++p) {
      const Plane* target = plane(p);
      if (!target) continue;
      const RecordRect& w = batch.planes[p].written;
      const RecordRect inPlane{std::clamp(w.left, 0, target->width), std::clamp(w.top, 0, target->height),
                               std::clamp(w.right, 0, target->width), std::clamp(w.bottom, 0, target->height)};
      copyTexture(commands, {inBetween ? target->interim : target->target, inPlane, target->sampled, inPlane.left,
                             inPlane.top, target->scale});
    }
  }
  if (plan.capture && plan.capture->batch == plan.batches.size()) capture(commands, *plan.capture);
}

bool RecordRasterizer::show(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record,
                            const psx::present::FrameRecord* composed, bool composedAdvances, bool unsealedWork,
                            std::span<const std::uint16_t> vram, std::int32_t scale, const RecordView& view,
                            const psx::present::DepthTest* depthTest) {
  // Anything but the whole VRAM ends the process.
  if (vram.size() != static_cast<std::size_t>(psx::gpu::kVramWidth) * psx::gpu::kVramHeight) {
    quorin::error("render", "FATAL: the record rasterizer needs the whole VRAM, was given {} halfwords",
                  vram.size());
    std::abort();
  }
  work_ = GpuWork{};
  depthTest_ = depthTest;
  // Returns true only when a composed in-between picture was drawn; the plain path returns false.
  // A pending restore is replayed first.
  if (!ready()) return false;
  if (restorePending_) {
    if (!ensureImage(scale)) return false;
    redrawRestored(commands, vram, view);
  }
  if (composed && drawInBetween(commands, *composed, scale, view)) {
    if (composedAdvances) advance(commands, record, unsealedWork, vram);
    return true;
  }
  if (!ensureImage(scale)) return false;
  showCanvas(commands, view, record.windows());
  advance(commands, record, unsealedWork, vram);
  present(view, false, nullptr);
  selectField(commands, record);
  return false;
}

// While in sync, a repeated sequence does nothing and the next complete sequence is applied
// incrementally. Anything else re-uploads VRAM. For example, after 41, a complete record 42 is
// applied, while 44 forces the upload.
void RecordRasterizer::advance(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record,
                               bool unsealedWork, std::span<const std::uint16_t> vram) {
  if (inSync_) {
    if (record.sequence() == lastAdvanced_) return;
    if (record.complete() && record.sequence() == lastAdvanced_ + 1) {
      lastAdvanced_ = record.sequence();
      ++incremental_;
      if (!record.entries().empty()) apply(commands, record);
      return;
    }
  }
  // The chain broke: start again from the console's VRAM, at console
  // resolution until records redraw it. A crop canvas takes the upload
  // itself, its band being at another scale; margin canvases copy the
  // image, keeping their margins.
  const bool crop = !canvases_.empty() && canvases_.front().shape.isCrop();
  if (crop) {
    const psx::present::RecordWindows noMargins;
    execute(commands, planner_->planVramUpload(vram, imageScale_, canvasShapes(&noMargins)), false);
    for (Canvas& canvas : canvases_) {
      const Plane& p = canvas.plane;
      copyTexture(commands, {p.target, {0, 0, p.width, p.height}, p.base, 0, 0, p.scale});
    }
  } else {
    execute(commands, planner_->planVramUpload(vram, imageScale_, {}), false);
    for (Canvas& canvas : canvases_) seedCanvas(commands, canvas, false);
  }
  readBack_.reset();
  lastAdvanced_ = record.sequence();
  applied_ = false;
  // Unsealed work leaves the chain out of sync, so the next record uploads VRAM again.
  inSync_ = !unsealedWork;
  ++advanceCount_;
}

// Base is snapshotted first, so a composed record can later be redrawn from the state this record
// started from. Canvases that received quads take the record's margins.
void RecordRasterizer::apply(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record) {
  const psx::present::RecordWindows& windows = record.windows();
  copyTexture(commands, {image_.target, {0, 0, image_.width, image_.height}, image_.base, 0, 0, image_.scale});
  for (const Canvas& canvas : canvases_) {
    const RecordRect live = livePart(canvas, windows.drawn);
    copyTexture(commands, {canvas.plane.target, live, canvas.plane.base, live.left, 0, canvas.plane.scale});
  }
  const RecordRasterPlan& plan =
      planner_->plan(record, imageScale_, canvasShapes(&windows), readBack_, true, depthTest_);
  execute(commands, plan, false);
  for (std::size_t i = 0; i < canvases_.size(); ++i) {
    if (plan.quads[i + 1].empty()) continue;
    Canvas& canvas = canvases_[i];
    canvas.shape.left = std::clamp(windows.drawn.left, 0, canvas.shape.margin);
    canvas.shape.right = std::clamp(windows.drawn.right, 0, canvas.shape.margin);
    canvas.picture = windows.picture;
  }
  readBack_ = plan.readBack;
  lastApplied_ = record.sequence();
  applied_ = true;
}

// Draws a composed record into the interims without disturbing the true state. It is leading when
// it follows the last advanced sequence, and replacing when it is the record applied last. For
// example, after 10 is advanced and applied, composed 11 leads and composed 10 replaces.
bool RecordRasterizer::drawInBetween(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& composed,
                                     std::int32_t scale, const RecordView& view) {
  if (!image_.target || image_.scale != clampedScale(scale) || !inSync_ || !composed.complete()) return false;
  const Canvas* shown = canvasFor(view);
  // If the view wants a canvas that does not exist yet, the normal path creates it instead.
  if (wantedShape(view) && !shown) return false;
  const bool leading = composed.sequence() == lastAdvanced_ + 1;
  const bool replacing = !leading && applied_ && composed.sequence() == lastApplied_;
  if (!leading && !replacing) return false;
  const psx::present::RecordWindows& windows = composed.windows();
  // The state the in-between starts from goes into the interims: the
  // current one, or the one the record just applied started from.
  const RecordRect whole{0, 0, image_.width, image_.height};
  copyTexture(commands, {replacing ? image_.base : image_.target, whole, image_.interim, 0, 0, image_.scale});
  // When replacing, sampled is also reset to base, so shaders read the state from before the
  // apply.
  if (replacing) copyTexture(commands, {image_.base, whole, image_.sampled, 0, 0, image_.scale});
  for (const Canvas& canvas : canvases_) {
    const Plane& p = canvas.plane;
    const RecordRect live = livePart(canvas, windows.drawn);
    copyTexture(commands, {replacing ? p.base : p.target, live, p.interim, live.left, 0, p.scale});
    if (replacing) copyTexture(commands, {p.base, live, p.sampled, live.left, 0, p.scale});
  }
  const RecordRasterPlan& plan =
      planner_->plan(composed, imageScale_, canvasShapes(&windows), readBack_, false, depthTest_);
  execute(commands, plan, true);
  // Reports whether the shown canvas received any quads from this record.
  const bool shownDrawn = shown && !plan.quads[static_cast<std::size_t>(shown - canvases_.data()) + 1].empty();
  // The next real record reads the true state.
  copyTexture(commands, {image_.target, whole, image_.sampled, 0, 0, image_.scale});
  for (const Canvas& canvas : canvases_) {
    const Plane& p = canvas.plane;
    const RecordRect live = livePart(canvas, windows.drawn);
    copyTexture(commands, {p.target, live, p.sampled, live.left, 0, p.scale});
  }
  present(view, true, shownDrawn ? &windows : nullptr);
  selectField(commands, composed);
  return true;
}

// The image shows the view's rectangle in full. A crop canvas shows its whole plane. A margin
// canvas widens the rectangle into the picture margins and the drawn columns into the drawn
// margins. For example, with m 16, picture left 8 and drawn left 4, the rect starts at 8 and the
// first column is 12.
void RecordRasterizer::present(const RecordView& view, bool inBetween,
                               const psx::present::RecordWindows* windows) {
  const Canvas* canvas = canvasFor(view);
  if (!canvas) {
    current_.texture = inBetween ? image_.interim : image_.target;
    current_.rect = view.rect;
    current_.firstColumn = view.rect.left;
    current_.endColumn = view.rect.right;
    current_.scale = imageScale_;
    firstRow_ = view.rect.top;
  } else {
    const Plane& p = canvas->plane;
    current_.texture = inBetween ? p.interim : p.target;
    current_.scale = p.scale;
    firstRow_ = p.originY;
    const psx::gpu::RecordCanvas& shape = canvas->shape;
    if (shape.isCrop()) {
      current_.rect = {0, 0, p.width, p.height};
      current_.firstColumn = 0;
      current_.endColumn = p.width;
    } else {
      const std::int32_t m = shape.margin;
      const std::int32_t width = shape.rect.right - shape.rect.left;
      const psx::present::HorizontalMargins picture = windows ? windows->picture : canvas->picture;
      const psx::present::HorizontalMargins drawn =
          windows ? windows->drawn : psx::present::HorizontalMargins{shape.left, shape.right};
      current_.rect = {m - std::clamp(picture.left, 0, m), 0, m + width + std::clamp(picture.right, 0, m), p.height};
      current_.firstColumn = m - std::clamp(drawn.left, 0, m);
      current_.endColumn = m + width + std::clamp(drawn.right, 0, m);
    }
  }
}

// Only for a record with an undrawn-row parity, and a picture at image scale. Rows of that parity,
// counted from firstRow_, take the row below for parity 0 or the row above for parity 1. An edge
// row with no neighbour keeps its copied content.
void RecordRasterizer::selectField(SDL_GPUCommandBuffer* commands, const psx::present::FrameRecord& record) {
  const std::optional<std::int32_t> parity = record.undrawnRowParity();
  if (!parity || !current_.texture || current_.rect.empty() || current_.scale != imageScale_) return;
  const std::int32_t s = current_.scale;
  const std::int32_t width = current_.rect.right - current_.rect.left;
  const std::int32_t rows = current_.rect.bottom - current_.rect.top;
  if (!field_ || fieldWidth_ != width * s || fieldHeight_ != rows * s) {
    device_.release(field_);
    field_ = device_.makeTexture({width * s, rows * s}, kHalfwords, SDL_GPU_TEXTUREUSAGE_SAMPLER);
    fieldWidth_ = field_ ? width * s : 0;
    fieldHeight_ = field_ ? rows * s : 0;
    if (!field_) return;
  }
  copyTexture(commands, {current_.texture, current_.rect, field_, 0, 0, s});
  // The undrawn rows take their drawn neighbour, read from the picture
  // itself, which the field copy left unchanged.
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  for (std::int32_t row = 0; row < rows; ++row) {
    if (((firstRow_ + row) & 1) != *parity) continue;
    const std::int32_t neighbour = *parity == 0 ? row + 1 : row - 1;
    if (neighbour < 0 || neighbour >= rows) continue;
    const SDL_GPUTextureLocation from{current_.texture, 0, 0, static_cast<Uint32>(current_.rect.left * s),
                                      static_cast<Uint32>((current_.rect.top + neighbour) * s), 0};
    const SDL_GPUTextureLocation to{field_, 0, 0, 0, static_cast<Uint32>(row * s), 0};
    SDL_CopyGPUTextureToTexture(pass, &from, &to, static_cast<Uint32>(width * s), static_cast<Uint32>(s), 1, false);
    ++work_.textureCopies;
    work_.copiedPixels += static_cast<std::uint64_t>(width) * s * s;
  }
  SDL_EndGPUCopyPass(pass);
  current_.texture = field_;
  // The field texture holds only the picture, so the columns and rectangle are rebased to 0.
  current_.firstColumn -= current_.rect.left;
  current_.endColumn -= current_.rect.left;
  current_.rect = {0, 0, width, rows};
}

// Only parks the restore and breaks sync; the drawing happens in redrawRestored on the next show.
void RecordRasterizer::restore(std::vector<CanvasWindows> windows, std::vector<psx::present::FrameRecord> records) {
  while (!canvases_.empty()) releaseCanvas(canvases_.size() - 1);
  restoredWindows_ = std::move(windows);
  inSync_ = false;
  applied_ = false;
  readBack_.reset();
  restoredRecords_ = std::move(records);
  restorePending_ = true;
}

// Uploads VRAM and recreates the saved margin canvases that fit the view. If every saved record is
// complete, it replays them and resumes in sync at the last one; otherwise the next advance
// re-uploads. The saved data is dropped either way.
void RecordRasterizer::redrawRestored(SDL_GPUCommandBuffer* commands, std::span<const std::uint16_t> vram,
                                      const RecordView& view) {
  execute(commands, planner_->planVramUpload(vram, imageScale_, {}), false);
  inSync_ = false;
  applied_ = false;
  const std::optional<psx::gpu::RecordCanvas> wanted = wantedShape(view);
  if (wanted && !wanted->isCrop()) {
    const std::int32_t width = view.rect.right - view.rect.left;
    for (const CanvasWindows& restored : restoredWindows_) {
      psx::gpu::RecordCanvas shape;
      shape.rect = {restored.left, restored.top, restored.right, restored.bottom};
      shape.margin = view.margin;
      if (!psx::gpu::canvasSurvives(shape, width, view.margin) || findCanvas(shape)) continue;
      const psx::present::RecordWindows windows{{restored.margins[0][0], restored.margins[0][1]},
                                                {restored.margins[1][0], restored.margins[1][1]}};
      if (Canvas* canvas = addCanvas(commands, shape, windows)) canvas->lastUse = ++useCounter_;
    }
  }
  const bool whole =
      !restoredRecords_.empty() && std::all_of(restoredRecords_.begin(), restoredRecords_.end(),
                                               [](const psx::present::FrameRecord& r) { return r.complete(); });
  if (whole) {
    showCanvas(commands, view, restoredRecords_.back().windows());
    for (const psx::present::FrameRecord& record : restoredRecords_) {
      if (!record.entries().empty()) apply(commands, record);
    }
    lastAdvanced_ = restoredRecords_.back().sequence();
    inSync_ = true;
  }
  restoredRecords_.clear();
  restoredWindows_.clear();
  restorePending_ = false;
}

MappedTransfer RecordRasterizer::download(const RecordPicture& picture) {
  // An empty MappedTransfer is returned with no picture, an empty rect or a latched fault.
  if (!picture.texture || picture.rect.empty() || device_.faultLatched()) return {};
  const std::int32_t s = std::max(picture.scale, 1);
  const SDL_Rect rect{picture.rect.left * s, picture.rect.top * s, (picture.rect.right - picture.rect.left) * s,
                      (picture.rect.bottom - picture.rect.top) * s};
  // Two bytes per texel: a 320x240 picture at scale 2 needs 640 * 480 * 2 = 614400 bytes.
  const auto bytes = static_cast<std::uint32_t>(rect.w) * static_cast<std::uint32_t>(rect.h) * 2;
  if (!ensureTransfer(downloadTransfer_, downloadCapacity_, SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD, bytes)) return {};
  return device_.download(picture.texture, rect, downloadTransfer_, "record download");
}

}  // namespace psx::render
