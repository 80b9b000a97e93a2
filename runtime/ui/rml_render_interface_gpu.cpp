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

struct FrameUniforms {
  float translationX;
  float translationY;
  float width;
  float height;
};

template <typename T>
std::span<const std::uint8_t> bytesOf(std::span<const T> items) {
  return {reinterpret_cast<const std::uint8_t*>(items.data()), items.size_bytes()};
}

}  // namespace

RmlRenderInterfaceGpu::RmlRenderInterfaceGpu(psx::render::RenderDevice& device) : device_(device) {
  SDL_GPUVertexBufferDescription buffer{};
  buffer.slot = 0;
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
  white_ = device_.makeFilledTexture({1, 1}, white);
}

RmlRenderInterfaceGpu::~RmlRenderInterfaceGpu() {
  for (auto& [handle, geometry] : geometries_) {
    device_.release(geometry.vertices);
    device_.release(geometry.indices);
  }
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
  scissorX_ = 0;
  scissorY_ = 0;
  scissorWidth_ = width;
  scissorHeight_ = height;
  scissorEnabled_ = false;
  inFrame_ = true;
}

SDL_GPUBuffer* RmlRenderInterfaceGpu::uploadBuffer(std::span<const std::uint8_t> bytes, bool index) {
  if (bytes.empty()) return nullptr;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  SDL_GPUBuffer* buffer = device_.makeBuffer(index ? SDL_GPU_BUFFERUSAGE_INDEX : SDL_GPU_BUFFERUSAGE_VERTEX, size);
  if (buffer == nullptr) return nullptr;
  SDL_GPUTransferBuffer* transfer = device_.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, size);
  void* mapped = transfer ? SDL_MapGPUTransferBuffer(device_.gpu(), transfer, false) : nullptr;
  SDL_GPUCommandBuffer* commands = mapped ? device_.acquire() : nullptr;
  if (commands == nullptr) {
    if (mapped) SDL_UnmapGPUTransferBuffer(device_.gpu(), transfer);
    device_.release(transfer);
    device_.release(buffer);
    return nullptr;
  }
  std::memcpy(mapped, bytes.data(), bytes.size());
  SDL_UnmapGPUTransferBuffer(device_.gpu(), transfer);
  SDL_GPUCopyPass* copy = SDL_BeginGPUCopyPass(commands);
  SDL_GPUTransferBufferLocation from{transfer, 0};
  SDL_GPUBufferRegion to{buffer, 0, size};
  SDL_UploadToGPUBuffer(copy, &from, &to, false);
  SDL_EndGPUCopyPass(copy);
  // A refused submit has latched the renderer's fault; the buffer never got
  // its bytes, so it is not kept.
  const bool submitted = device_.submit(commands, "rmlui buffer upload");
  device_.release(transfer);
  if (!submitted) device_.release(buffer);
  return buffer;
}

veneer::CompiledGeometryHandle RmlRenderInterfaceGpu::compileGeometry(std::span<const veneer::Vertex> vertices,
                                                                     std::span<const int> indices) {
  if (vertices.empty() || indices.empty()) return 0;
  Geometry geometry;
  geometry.vertices = uploadBuffer(bytesOf(vertices), false);
  geometry.indices = geometry.vertices ? uploadBuffer(bytesOf(indices), true) : nullptr;
  if (geometry.vertices == nullptr || geometry.indices == nullptr) {
    device_.release(geometry.vertices);
    device_.release(geometry.indices);
    return 0;
  }
  geometry.indexCount = static_cast<std::uint32_t>(indices.size());
  const veneer::CompiledGeometryHandle handle = nextGeometry_++;
  geometries_.emplace(handle, geometry);
  return handle;
}

void RmlRenderInterfaceGpu::renderGeometry(veneer::CompiledGeometryHandle handle, veneer::Vector2f translation,
                                           veneer::TextureHandle texture) {
  if (!inFrame_ || pass_ == nullptr || pipeline_ == nullptr) return;
  const auto found = geometries_.find(handle);
  if (found == geometries_.end() || found->second.indexCount == 0) return;
  const Geometry& geometry = found->second;
  const FrameUniforms uniforms{translation.x, translation.y, static_cast<float>(width_), static_cast<float>(height_)};
  SDL_PushGPUVertexUniformData(commands_, 0, &uniforms, sizeof(uniforms));
  SDL_GPUViewport viewport{0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 1};
  SDL_Rect scissor{0, 0, width_, height_};
  if (scissorEnabled_) scissor = {scissorX_, scissorY_, scissorWidth_, scissorHeight_};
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
  const SDL_GPUBufferBinding vertices{geometry.vertices, 0};
  SDL_BindGPUVertexBuffers(pass_, 0, &vertices, 1);
  const SDL_GPUBufferBinding indices{geometry.indices, 0};
  SDL_BindGPUIndexBuffer(pass_, &indices, SDL_GPU_INDEXELEMENTSIZE_32BIT);
  const SDL_GPUTextureSamplerBinding binding{sampled, device_.linearSampler()};
  SDL_BindGPUFragmentSamplers(pass_, 0, &binding, 1);
  SDL_DrawGPUIndexedPrimitives(pass_, geometry.indexCount, 1, 0, 0, 0);
}

void RmlRenderInterfaceGpu::releaseGeometry(veneer::CompiledGeometryHandle handle) {
  const auto found = geometries_.find(handle);
  if (found == geometries_.end()) return;
  device_.release(found->second.vertices);
  device_.release(found->second.indices);
  geometries_.erase(found);
}

veneer::TextureHandle RmlRenderInterfaceGpu::keepTexture(SDL_GPUTexture* texture) {
  if (texture == nullptr) return 0;
  const veneer::TextureHandle handle = nextTexture_++;
  textures_.emplace(handle, texture);
  return handle;
}

veneer::TextureHandle RmlRenderInterfaceGpu::loadTexture(veneer::Vector2i& dimensions, const std::string& source) {
  std::string error;
  const std::optional<veneer::sdl::Image> image = veneer::sdl::load_image(source, error);
  if (!image) {
    quorin::error(kChannel, "cannot load image {}: {}", source, error);
    return 0;
  }
  dimensions = image->dimensions;
  if (dimensions.x <= 0 || dimensions.y <= 0) return 0;
  return keepTexture(device_.makeFilledTexture({dimensions.x, dimensions.y}, image->rgba));
}

veneer::TextureHandle RmlRenderInterfaceGpu::generateTexture(std::span<const std::uint8_t> bytes,
                                                             veneer::Vector2i dimensions) {
  if (dimensions.x < 1 || dimensions.y < 1) return 0;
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
  const int width = region.bottomRight.x - region.topLeft.x;
  const int height = region.bottomRight.y - region.topLeft.y;
  scissorWidth_ = width > 0 ? width : 0;
  scissorHeight_ = height > 0 ? height : 0;
}

}  // namespace psx::ui
