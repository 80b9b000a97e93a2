#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "veneer/render_interface.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Vertex;

namespace setup_ui {

// The setup screen's render interface: the engine's triangles drawn with
// SDL's 2D renderer (SDL_RenderGeometry), so the screen works on a window's
// renderer or on a software renderer over a surface, with no GPU device. It
// draws what the setup document needs: coloured triangles, the font engine's
// glyph pages, a translation and the scissor rectangle. Image files are not
// loaded.
//
// The engine's vertex colours and texture bytes are premultiplied by alpha;
// both reach SDL as they are and are blended as premultiplied, so a glyph
// shows in its vertex colour at its coverage.
class SdlRmlRenderer final : public veneer::RenderInterface {
 public:
  // Borrowed: the renderer must outlive this object. Null draws nothing.
  explicit SdlRmlRenderer(SDL_Renderer* renderer);
  ~SdlRmlRenderer() override;
  SdlRmlRenderer(const SdlRmlRenderer&) = delete;
  SdlRmlRenderer& operator=(const SdlRmlRenderer&) = delete;

  veneer::CompiledGeometryHandle compileGeometry(std::span<const veneer::Vertex> vertices,
                                                 std::span<const int> indices) override;
  void renderGeometry(veneer::CompiledGeometryHandle geometry, veneer::Vector2f translation,
                      veneer::TextureHandle texture) override;
  void releaseGeometry(veneer::CompiledGeometryHandle geometry) override;
  // Always 0 and 0 x 0: the setup screen shows no images.
  veneer::TextureHandle loadTexture(veneer::Vector2i& dimensions, const std::string& source) override;
  // A handle is the texture's place in the list counted from 1; a released
  // texture leaves its place empty, so handles are never reused.
  veneer::TextureHandle generateTexture(std::span<const std::uint8_t> bytes, veneer::Vector2i dimensions) override;
  void releaseTexture(veneer::TextureHandle texture) override;
  void enableScissorRegion(bool enable) override;
  void setScissorRegion(veneer::Rectanglei region) override;

 private:
  struct Geometry {
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
  };

  void apply_scissor();

  SDL_Renderer* renderer_;
  std::map<veneer::CompiledGeometryHandle, Geometry> geometries_;
  std::vector<SDL_Texture*> textures_;
  veneer::CompiledGeometryHandle next_geometry_ = 1;
  bool scissor_ = false;
  veneer::Rectanglei region_{};
  std::vector<SDL_Vertex> scratch_;  // one draw's translated vertices
};

}  // namespace setup_ui
