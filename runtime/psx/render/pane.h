#pragma once
#include <array>

struct SDL_GPUTexture;

namespace psx::render {

// One of the title selector's panes: a textured quad in present-image
// pixels with slanted side cuts, a tint and a pull towards grey.
struct Pane {
  SDL_GPUTexture* texture = nullptr;
  // Draws the render device's white texture instead of `texture`.
  bool white = false;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // The left cut's x at the top and the bottom, then the right cut's.
  std::array<float, 4> seam{};
  // An rgb multiplier and a desaturation amount 0..1.
  std::array<float, 4> tint{1.0f, 1.0f, 1.0f, 0.0f};

  bool operator==(const Pane&) const = default;
};

}  // namespace psx::render
