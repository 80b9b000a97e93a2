#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "veneer/types.h"

namespace veneer {

// What a host gives the engine to draw with: indexed triangles with a vertex
// colour and an optional texture, moved by a translation and clipped by one
// rectangle. Textures and vertex colours are premultiplied by alpha.
class RenderInterface {
 public:
  virtual ~RenderInterface() = default;
  virtual CompiledGeometryHandle compileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) = 0;
  virtual void renderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
  virtual void releaseGeometry(CompiledGeometryHandle geometry) = 0;
  // Loads an image file; sets `dimensions` to its size in pixels.
  virtual TextureHandle loadTexture(Vector2i& dimensions, const std::string& source) = 0;
  // Premultiplied RGBA bytes, red first, rows packed without gaps.
  virtual TextureHandle generateTexture(std::span<const std::uint8_t> bytes, Vector2i dimensions) = 0;
  virtual void releaseTexture(TextureHandle texture) = 0;
  virtual void enableScissorRegion(bool enable) = 0;
  virtual void setScissorRegion(Rectanglei region) = 0;
};

}  // namespace veneer
