/*
 * Draws the engine's geometry through SDL's 2D renderer. compileGeometry converts vertices to SDL
 * form once and stores them under a rising handle. renderGeometry copies them into scratch_, adds
 * the translation and issues one SDL_RenderGeometry call. generateTexture uploads RGBA bytes into
 * a slot of textures_, and the slot's 1-based index is the handle. The scissor flag and rectangle
 * are stored separately so either may change first; apply_scissor pushes their combination to the
 * renderer.
 */
#include "setup_ui/sdl_rml_renderer.h"

#include <SDL3/SDL.h>

#include "setup_ui/texture_defaults.h"

namespace setup_ui {
namespace {

// Premultiplied throughout: the engine's colours and glyph pages are
// premultiplied, and blending them as straight alpha would darken every
// edge and tint translucent fills.
constexpr SDL_BlendMode kBlend = SDL_BLENDMODE_BLEND_PREMULTIPLIED;

}  // namespace

SdlRmlRenderer::SdlRmlRenderer(SDL_Renderer* renderer) : renderer_(renderer) {}

SdlRmlRenderer::~SdlRmlRenderer() {
  for (SDL_Texture* texture : textures_) {
    if (texture) SDL_DestroyTexture(texture);
  }
}

veneer::CompiledGeometryHandle SdlRmlRenderer::compileGeometry(std::span<const veneer::Vertex> vertices,
                                                               std::span<const int> indices) {
  Geometry geometry;
  geometry.vertices.reserve(vertices.size());
  for (const veneer::Vertex& v : vertices) {
    // Bytes 0..255 become floats 0..1, so 128 becomes about 0.502. The colour stays premultiplied.
    const SDL_FColor colour{v.colour.r / 255.0f, v.colour.g / 255.0f, v.colour.b / 255.0f, v.colour.a / 255.0f};
    geometry.vertices.push_back({{v.position.x, v.position.y}, colour, {v.texCoord.x, v.texCoord.y}});
  }
  geometry.indices.assign(indices.begin(), indices.end());
  // Handles start at 1 and only count up, so 0 is never a geometry handle.
  const veneer::CompiledGeometryHandle handle = next_geometry_++;
  geometries_.emplace(handle, std::move(geometry));
  return handle;
}

void SdlRmlRenderer::renderGeometry(veneer::CompiledGeometryHandle handle, veneer::Vector2f translation,
                                    veneer::TextureHandle texture) {
  const auto found = geometries_.find(handle);
  // An unknown handle, an empty index list or a null renderer draws nothing.
  if (found == geometries_.end() || found->second.indices.empty() || !renderer_) return;
  const Geometry& geometry = found->second;
  // Handle 3 reads textures_[2]. Handle 0 or a released slot yields null, which draws untextured.
  SDL_Texture* sdl_texture = texture >= 1 && texture <= textures_.size() ? textures_[texture - 1] : nullptr;
  // Translating a copy keeps the stored geometry unchanged for later draws at other offsets.
  scratch_.assign(geometry.vertices.begin(), geometry.vertices.end());
  for (SDL_Vertex& v : scratch_) {
    v.position.x += translation.x;
    v.position.y += translation.y;
  }
  // Untextured triangles take the renderer's blend mode, which its owner
  // may have changed since the last draw.
  SDL_SetRenderDrawBlendMode(renderer_, kBlend);
  SDL_RenderGeometry(renderer_, sdl_texture, scratch_.data(), static_cast<int>(scratch_.size()),
                     geometry.indices.data(), static_cast<int>(geometry.indices.size()));
}

void SdlRmlRenderer::releaseGeometry(veneer::CompiledGeometryHandle handle) { geometries_.erase(handle); }

veneer::TextureHandle SdlRmlRenderer::loadTexture(veneer::Vector2i& dimensions, const std::string&) {
  dimensions = {0, 0};
  return 0;
}

veneer::TextureHandle SdlRmlRenderer::generateTexture(std::span<const std::uint8_t> bytes,
                                                      veneer::Vector2i dimensions) {
  if (!renderer_ || dimensions.x <= 0 || dimensions.y <= 0) return 0;
  // Four bytes per pixel, so 256 x 64 needs a pitch of 1024 and 65536 bytes. A shorter span is
  // refused.
  const std::size_t pitch = static_cast<std::size_t>(dimensions.x) * 4;
  if (bytes.size() < pitch * static_cast<std::size_t>(dimensions.y)) return 0;
  SDL_Texture* texture = create_texture(renderer_, dimensions.x, dimensions.y);
  if (!texture) return 0;
  // A failed upload or blend-mode setting destroys the texture, so no slot is taken.
  if (!SDL_UpdateTexture(texture, nullptr, bytes.data(), static_cast<int>(pitch)) ||
      !SDL_SetTextureBlendMode(texture, kBlend)) {
    SDL_DestroyTexture(texture);
    return 0;
  }
  SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
  textures_.push_back(texture);
  // After the push, the size is the new slot's 1-based index.
  return textures_.size();
}

void SdlRmlRenderer::releaseTexture(veneer::TextureHandle texture) {
  if (texture < 1 || texture > textures_.size()) return;
  SDL_Texture*& place = textures_[texture - 1];
  if (place) SDL_DestroyTexture(place);
  place = nullptr;
}

void SdlRmlRenderer::enableScissorRegion(bool enable) {
  scissor_ = enable;
  apply_scissor();
}

void SdlRmlRenderer::setScissorRegion(veneer::Rectanglei region) {
  // The region is kept even while disabled, so enabling the scissor later applies it.
  region_ = region;
  if (scissor_) apply_scissor();
}

void SdlRmlRenderer::apply_scissor() {
  if (!renderer_) return;
  if (!scissor_) {
    SDL_SetRenderClipRect(renderer_, nullptr);
    return;
  }
  // Corners become origin and size: (10, 20)-(110, 70) gives 100 x 50.
  const SDL_Rect rect{region_.topLeft.x, region_.topLeft.y, region_.bottomRight.x - region_.topLeft.x,
                      region_.bottomRight.y - region_.topLeft.y};
  SDL_SetRenderClipRect(renderer_, &rect);
}

}  // namespace setup_ui
