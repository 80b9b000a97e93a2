/*
 * Implements the menu engine's render interface on the render device. compileGeometry makes one
 * GPU buffer for each geometry and stages its vertex and index bytes. The next renderGeometry
 * first uploads everything staged in one copy submit, then binds the pipeline, viewport, scissor,
 * buffer and texture, and draws. Textures loaded from files or generated from bytes are kept in a
 * handle map. Handle 0 means none for both geometry and textures, and a 1x1 white texture is
 * sampled when a draw has no texture. The scissor state set by the engine is read at each draw,
 * and draws count only between beginFrame and endFrame.
 */
#include "runtime/ui/rml_render_interface_gpu.h"

#include <cstring>

#include <SDL3/SDL_gpu.h>

#include "quorin/log.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/shaders.h"
#include "veneer/sdl/image_file.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

// Pushed to vertex uniform slot 0 at every draw: the geometry's translation and the target size.
// Its layout must match the vertex shader's uniform block.
struct FrameUniforms {
  float translationX;
  float translationY;
  float width;
  float height;
};

template <typename T>
std::span<const std::uint8_t> bytesOf(std::span<const T> items) {
  // size_bytes is count times sizeof(T); for example, 6 ints become 24 bytes.
  return {reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes()};
}

}  // namespace

RmlRenderInterfaceGpu::RmlRenderInterfaceGpu(psx::render::RenderDevice& device) : device_(device) {
  SDL_GPUVertexBufferDescription buffer{};
  buffer.slot = 0;
  // Pitch and offsets come straight from veneer::Vertex, so the position, colour (four normalised
  // bytes) and texture coordinate follow that struct's layout.
  buffer.pitch = sizeof(veneer::Vertex);
  buffer.input_rate = SDL_GPU_VERTEXINPUTRATE_VERTEX;
  SDL_GPUVertexAttribute attributes[3]{};
  attributes[0] = {0, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(veneer::Vertex, position)};
  attributes[1] = {1, 0, SDL_GPU_VERTEXELEMENTFORMAT_UBYTE4_NORM, offsetof(veneer::Vertex, colour)};
  attributes[2] = {2, 0, SDL_GPU_VERTEXELEMENTFORMAT_FLOAT2, offsetof(veneer::Vertex, texCoord)};
  SDL_GPUVertexInputState input{};
  input.vertex_buffer_descriptions = &buffer;
  input.num_vertex_buffers = 1;
  input.vertex_attributes = attributes;
  input.num_vertex_attributes = 3;
  // Premultiplied alpha, as the engine makes its colours and textures.
  SDL_GPUColorTargetBlendState blend{};
  blend.src_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
  blend.dst_color_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
  blend.color_blend_op = SDL_GPU_BLENDOP_ADD;
  blend.src_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE;
  blend.dst_alpha_blendfactor = SDL_GPU_BLENDFACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alpha_blend_op = SDL_GPU_BLENDOP_ADD;
  blend.enable_blend = true;
  pipeline_ = device_.makePipeline(psx::render::kRmlVertex, psx::render::kRmlFragment, device_.sinkFormat(), &blend,
                                   &input);
  const std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // Sampled by draws with no texture or with a handle that is not in the map.
  white_ = device_.makeFilledTexture({1, 1}, white);
}

RmlRenderInterfaceGpu::~RmlRenderInterfaceGpu() {
  for (auto& [handle, geometry] : geometries_) device_.release(geometry.buffer);
  for (auto& [handle, texture] : textures_) device_.release(texture);
  device_.release(white_);
  device_.release(pipeline_);
}

void RmlRenderInterfaceGpu::beginFrame(SDL_GPUCommandBuffer* commands, SDL_GPURenderPass* pass, int width,
                                       int height) {
  commands_ = commands;
  pass_ = pass;
  width_ = width;
  height_ = height;
  // The scissor is reset to disabled and full-target each frame, so a region from the last frame
  // does not carry over.
  scissorX_ = 0;
  scissorY_ = 0;
  scissorWidth_ = width;
  scissorHeight_ = height;
  scissorEnabled_ = false;
  inFrame_ = true;
}

veneer::CompiledGeometryHandle RmlRenderInterfaceGpu::compileGeometry(std::span<const veneer::Vertex> vertices,
                                                                     std::span<const int> indices) {
  // 0 is the "no geometry" handle; renderGeometry finds nothing under it and draws nothing.
  if (vertices.empty() || indices.empty()) return 0;
  const std::span<const std::uint8_t> vertexBytes = bytesOf(vertices);
  const std::span<const std::uint8_t> indexBytes = bytesOf(indices);
  // Vertices and indices share one buffer. With V vertex bytes and 6 indices, size is V+24 and the
  // indices start at offset V.
  const auto size = static_cast<std::uint32_t>(vertexBytes.size() + indexBytes.size());
  SDL_GPUBuffer* buffer = device_.makeBuffer(SDL_GPU_BUFFERUSAGE_VERTEX | SDL_GPU_BUFFERUSAGE_INDEX, size);
  if (buffer == nullptr) return 0;
  // Handles count up from 1 and are not reused, so 0 stays free to mean failure.
  const veneer::CompiledGeometryHandle handle = nextGeometry_++;
  geometries_.emplace(handle, Geometry{buffer, static_cast<std::uint32_t>(vertexBytes.size()),
                                       static_cast<std::uint32_t>(indices.size())});
  // The offset is this geometry's start in staging_, taken before its bytes are appended.
  pending_.push_back({handle, static_cast<std::uint32_t>(staging_.size()), size});
  staging_.insert(staging_.end(), vertexBytes.begin(), vertexBytes.end());
  staging_.insert(staging_.end(), indexBytes.begin(), indexBytes.end());
  return handle;
}

void RmlRenderInterfaceGpu::flushUploads() {
  if (pending_.empty()) return;
  // One transfer buffer holds every staged byte; each pending upload copies its slice into offset
  // 0 of its own buffer.
  const auto total = static_cast<std::uint32_t>(staging_.size());
  SDL_GPUTransferBuffer* transfer = device_.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, total);
  void* mapped = transfer ? SDL_MapGPUTransferBuffer(device_.gpu(), transfer, false) : nullptr;
  // Each step runs only if the one before it succeeded; a failure at any step leaves uploaded
  // false.
  SDL_GPUCommandBuffer* commands = mapped ? device_.acquire() : nullptr;
  bool uploaded = false;
  if (commands != nullptr) {
    std::memcpy(mapped, staging_.data(), staging_.size());
    SDL_UnmapGPUTransferBuffer(device_.gpu(), transfer);
    mapped = nullptr;
    SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
    for (const PendingUpload& upload : pending_) {
      const auto found = geometries_.find(upload.handle);
      if (found == geometries_.end()) continue;  // released before it was drawn
      const SDL_GPUTransferBufferLocation from{transfer, upload.offset};
      const SDL_GPUBufferRegion to{found->second.buffer, 0, upload.size};
      SDL_UploadToGPUBuffer(copy, &from, &to, false);
    }
    SDL_EndGPUCopyPass(copy);
    uploaded = device_.submit(commands, "rmlui buffer upload");
  }
  // Unmaps when the mapping worked but no command buffer was acquired.
  if (mapped != nullptr) SDL_UnmapGPUTransferBuffer(device_.gpu(), transfer);
  device_.release(transfer);
  // Without their bytes these geometries would draw garbage: they are
  // dropped, and the refusal has latched the renderer's fault.
  if (!uploaded) {
    for (const PendingUpload& upload : pending_) releaseGeometry(upload.handle);
  }
  // Staging is cleared whatever the outcome, so failed bytes are never retried.
  pending_.clear();
  staging_.clear();
}

void RmlRenderInterfaceGpu::renderGeometry(veneer::CompiledGeometryHandle handle, veneer::Vector2f translation,
                                           veneer::TextureHandle texture) {
  if (!inFrame_ || pass_ == nullptr || pipeline_ == nullptr) return;
  // The geometry's bytes must be on the GPU before it is drawn; the upload goes in a command
  // buffer of its own, submitted before this draw is recorded.
  flushUploads();
  const auto found = geometries_.find(handle);
  // Unknown handles, and geometries dropped after a failed upload, draw nothing.
  if (found == geometries_.end() || found->second.indexCount == 0) return;
  const Geometry& geometry = found->second;
  const FrameUniforms uniforms{translation.x, translation.y, static_cast<float>(width_), static_cast<float>(height_)};
  SDL_PushGPUVertexUniformData(commands_, 0, &uniforms, sizeof(uniforms));
  SDL_GPUViewport viewport{0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 1};
  SDL_Rect scissor{0, 0, width_, height_};
  if (scissorEnabled_) scissor = {scissorX_, scissorY_, scissorWidth_, scissorHeight_};
  // A negative size is clamped to an empty rectangle, which lets nothing through.
  if (scissor.w < 0) scissor.w = 0;
  if (scissor.h < 0) scissor.h = 0;
  SDL_GPUTexture* sampled = white_;
  if (texture != 0) {
    const auto named = textures_.find(texture);
    if (named != textures_.end()) sampled = named->second;
  }
  SDL_BindGPUGraphicsPipeline(pass_, pipeline_);
  SDL_SetGPUViewport(pass_, &viewport);
  SDL_SetGPUScissor(pass_, &scissor);
  const SDL_GPUBufferBinding vertices{geometry.buffer, 0};
  SDL_BindGPUVertexBuffers(pass_, 0, &vertices, 1);
  const SDL_GPUBufferBinding indices{geometry.buffer, geometry.indexOffset};
  // The engine's indices are ints, so they are bound as 32-bit, starting at the vertex byte count
  // recorded at compile time.
  SDL_BindGPUIndexBuffer(pass_, &indices, SDL_GPU_INDEXELEMENTSIZE_32BIT);
  const SDL_GPUTextureSamplerBinding binding{sampled, device_.linearSampler()};
  SDL_BindGPUFragmentSamplers(pass_, 0, &binding, 1);
  // The vertex offset is 0 because the indices address vertices from the start of the buffer.
  SDL_DrawGPUIndexedPrimitives(pass_, geometry.indexCount, 1, 0, 0, 0);
}

void RmlRenderInterfaceGpu::releaseGeometry(veneer::CompiledGeometryHandle handle) {
  const auto found = geometries_.find(handle);
  // Unknown handles are ignored, so releasing twice, or releasing a geometry that was dropped,
  // does nothing.
  if (found == geometries_.end()) return;
  device_.release(found->second.buffer);
  geometries_.erase(found);
}

veneer::TextureHandle RmlRenderInterfaceGpu::keepTexture(SDL_GPUTexture* texture) {
  // A texture the device did not make gets handle 0 and is not stored.
  if (texture == nullptr) return 0;
  const veneer::TextureHandle handle = nextTexture_++;
  textures_.emplace(handle, texture);
  return handle;
}

veneer::TextureHandle RmlRenderInterfaceGpu::loadTexture(veneer::Vector2i& dimensions, const std::string& source) {
  std::string error;
  const std::optional<veneer::sdl::Image> image = veneer::sdl::load_image(source, error);
  if (!image) {
    // The loader's sentence already names the image, the step that failed
    // and SDL's reason.
    quorin::error(kChannel, "{}", error);
    return 0;
  }
  // dimensions is written before the size check, so the engine sees the image's size even when 0
  // is returned.
  dimensions = image->dimensions;
  if (dimensions.x <= 0 || dimensions.y <= 0) return 0;
  return keepTexture(device_.makeFilledTexture({dimensions.x, dimensions.y}, image->rgba));
}

veneer::TextureHandle RmlRenderInterfaceGpu::generateTexture(std::span<const std::uint8_t> bytes,
                                                             veneer::Vector2i dimensions) {
  if (dimensions.x < 1 || dimensions.y < 1) return 0;
  // The bytes must be tightly packed RGBA: 16x8 needs exactly 512. The product is taken in size_t
  // so large sizes do not overflow int.
  if (bytes.size() != static_cast<std::size_t>(dimensions.x) * static_cast<std::size_t>(dimensions.y) * 4) return 0;
  return keepTexture(device_.makeFilledTexture({dimensions.x, dimensions.y}, bytes));
}

void RmlRenderInterfaceGpu::releaseTexture(veneer::TextureHandle handle) {
  const auto found = textures_.find(handle);
  if (found == textures_.end()) return;
  device_.release(found->second);
  textures_.erase(found);
}

void RmlRenderInterfaceGpu::enableScissorRegion(bool enable) { scissorEnabled_ = enable; }

void RmlRenderInterfaceGpu::setScissorRegion(veneer::Rectanglei region) {
  scissorX_ = region.topLeft.x;
  scissorY_ = region.topLeft.y;
  // The width is bottomRight minus topLeft, so (10,20)-(50,60) gives 40x40; an inverted rectangle
  // is clamped to 0.
  const int width = region.bottomRight.x - region.topLeft.x;
  const int height = region.bottomRight.y - region.topLeft.y;
  scissorWidth_ = width > 0 ? width : 0;
  scissorHeight_ = height > 0 ? height : 0;
}

}  // namespace psx::ui
