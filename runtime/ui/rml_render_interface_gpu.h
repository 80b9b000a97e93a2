#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "veneer/render_interface.h"

struct SDL_GPUBuffer;
struct SDL_GPUCommandBuffer;
struct SDL_GPUGraphicsPipeline;
struct SDL_GPURenderPass;
struct SDL_GPUTexture;

namespace psx::render {
class RenderDevice;
}

namespace psx::ui {

// The menu's drawing on the render device: compiled geometry and textures
// become GPU buffers and textures, drawn into the present pass the picture
// was drawn in, so the menu lands over the game before the frame is
// submitted. Indexed triangles with a vertex colour, an optional texture, a
// translation and one scissor rectangle, premultiplied alpha. Geometry
// compiled since the last draw is uploaded in one submit before the next
// draw; a refused submit latches the renderer's fault and those geometries
// are dropped. Main thread only.
class RmlRenderInterfaceGpu final : public veneer::RenderInterface {
 public:
  // Builds the pipeline and a white texture; the device ends the process
  // when it cannot.
  explicit RmlRenderInterfaceGpu(psx::render::RenderDevice& device);
  ~RmlRenderInterfaceGpu() override;
  RmlRenderInterfaceGpu(const RmlRenderInterfaceGpu&) = delete;
  RmlRenderInterfaceGpu& operator=(const RmlRenderInterfaceGpu&) = delete;

  // Draws happen only between these two, into the pass of a width x height
  // target.
  void beginFrame(SDL_GPUCommandBuffer* commands, SDL_GPURenderPass* pass, int width, int height);
  void endFrame() { inFrame_ = false; }

  veneer::CompiledGeometryHandle compileGeometry(std::span<const veneer::Vertex> vertices,
                                                 std::span<const int> indices) override;
  void renderGeometry(veneer::CompiledGeometryHandle geometry, veneer::Vector2f translation,
                      veneer::TextureHandle texture) override;
  void releaseGeometry(veneer::CompiledGeometryHandle geometry) override;
  veneer::TextureHandle loadTexture(veneer::Vector2i& dimensions, const std::string& source) override;
  veneer::TextureHandle generateTexture(std::span<const std::uint8_t> bytes, veneer::Vector2i dimensions) override;
  void releaseTexture(veneer::TextureHandle texture) override;
  void enableScissorRegion(bool enable) override;
  void setScissorRegion(veneer::Rectanglei region) override;

  int liveGeometries() const { return static_cast<int>(geometries_.size()); }
  int liveTextures() const { return static_cast<int>(textures_.size()); }

 private:
  // One buffer per geometry: the vertices, then the indices.
  struct Geometry {
    SDL_GPUBuffer* buffer = nullptr;
    std::uint32_t indexOffset = 0;
    std::uint32_t indexCount = 0;
  };
  // A compiled geometry whose bytes wait in the staging area for the next
  // upload.
  struct PendingUpload {
    veneer::CompiledGeometryHandle handle;
    std::uint32_t offset;
    std::uint32_t size;
  };

  // Uploads every compiled geometry still waiting, in one command buffer.
  void flushUploads();
  veneer::TextureHandle keepTexture(SDL_GPUTexture* texture);

  psx::render::RenderDevice& device_;
  SDL_GPUGraphicsPipeline* pipeline_ = nullptr;
  SDL_GPUCommandBuffer* commands_ = nullptr;
  SDL_GPURenderPass* pass_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool inFrame_ = false;
  bool scissorEnabled_ = false;
  int scissorX_ = 0;
  int scissorY_ = 0;
  int scissorWidth_ = 0;
  int scissorHeight_ = 0;
  std::unordered_map<veneer::CompiledGeometryHandle, Geometry> geometries_;
  std::unordered_map<veneer::TextureHandle, SDL_GPUTexture*> textures_;
  veneer::CompiledGeometryHandle nextGeometry_ = 1;
  veneer::TextureHandle nextTexture_ = 1;
  SDL_GPUTexture* white_ = nullptr;
  // The engine compiles a document's geometry all at once before drawing
  // it: staged here, it reaches the GPU in one submit instead of one each.
  std::vector<std::uint8_t> staging_;
  std::vector<PendingUpload> pending_;
};

}  // namespace psx::ui
