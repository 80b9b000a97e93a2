#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "veneer/render_interface.h"

namespace veneer::software {

// A render interface that draws into memory, with no window and no GPU:
// triangles with interpolated colours, textures sampled bilinearly with
// their edges clamped, premultiplied-alpha blending, and the scissor
// rectangle. Pixel centres sit at half pixels and edges follow the top-left
// rule, so two triangles sharing an edge never blend a pixel twice. Image
// files are read with SDL_image.
class SoftwareRenderer final : public RenderInterface {
 public:
  explicit SoftwareRenderer(Vector2i size);

  Vector2i size() const { return size_; }
  void clear(ColourPremultiplied colour);
  // Packed ARGB words, alpha in the top byte, colours premultiplied, rows
  // packed without gaps.
  std::span<const std::uint32_t> pixels() const { return pixels_; }
  int liveGeometries() const { return static_cast<int>(geometries_.size()); }
  int liveTextures() const { return static_cast<int>(textures_.size()); }
  // Why the last image file did not load.
  const std::string& lastError() const { return lastError_; }

  CompiledGeometryHandle compileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) override;
  void renderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) override;
  void releaseGeometry(CompiledGeometryHandle geometry) override;
  TextureHandle loadTexture(Vector2i& dimensions, const std::string& source) override;
  TextureHandle generateTexture(std::span<const std::uint8_t> bytes, Vector2i dimensions) override;
  void releaseTexture(TextureHandle texture) override;
  void enableScissorRegion(bool enable) override;
  void setScissorRegion(Rectanglei region) override;

 private:
  struct Geometry {
    std::vector<Vertex> vertices;
    std::vector<int> indices;
  };
  struct Texture {
    Vector2i size;
    std::vector<std::uint8_t> rgba;
  };

  void drawTriangle(const Vertex& a, const Vertex& b, const Vertex& c, Vector2f translation, const Texture* texture);

  Vector2i size_;
  std::vector<std::uint32_t> pixels_;
  std::map<CompiledGeometryHandle, Geometry> geometries_;
  std::map<TextureHandle, Texture> textures_;
  CompiledGeometryHandle nextGeometry_ = 1;
  TextureHandle nextTexture_ = 1;
  bool scissor_ = false;
  Rectanglei region_{};
  std::string lastError_;
};

}  // namespace veneer::software
