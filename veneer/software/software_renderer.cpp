/*
 * Rasterises triangle meshes in software into a CPU buffer of packed ARGB words. Geometry and
 * textures are copied into maps keyed by handles counted up from 1, which leaves 0 for failure.
 * renderGeometry looks both up and hands each index triple to drawTriangle. drawTriangle clips to
 * the target and the scissor rectangle, tests pixel centres with edge functions, interpolates
 * colour and texture coordinates barycentrically, multiplies by a bilinear texture sample and
 * blends source-over. The scissor state set by enableScissorRegion and setScissorRegion applies to
 * every later draw.
 */
#include "veneer/software/software_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "veneer/sdl/image_file.h"

namespace veneer::software {
namespace {

// A premultiplied colour with channels from 0 to 255.
struct Colour {
  float r, g, b, a;
};

Colour toColour(ColourPremultiplied c) {
  return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), static_cast<float>(c.a)};
}

// Performs source-over for premultiplied colour: each channel becomes source + destination * (1 -
// source alpha / 255), rounded to nearest and clamped. With destination 200, source 100 and alpha
// 128, this gives 100 + 200 * 0.498 = 199.6, stored as 200.
std::uint32_t blend(std::uint32_t destination, const Colour& source) {
  const float keep = 1.0f - source.a / 255.0f;
  auto channel = [&](int shift, float value) {
    const float d = static_cast<float>((destination >> shift) & 0xFF);
    const float out = value + d * keep;
    return static_cast<std::uint32_t>(std::clamp(out + 0.5f, 0.0f, 255.0f)) << shift;
  };
  return channel(24, source.a) | channel(16, source.r) | channel(8, source.g) | channel(0, source.b);
}

// Bilinear, with coordinates past the edges clamped to them.
Colour sample(const std::vector<std::uint8_t>& rgba, Vector2i size, float u, float v) {
  // Subtracting a half puts texel centres on whole numbers. On a 4-wide texture, u = 0.5 gives x =
  // 1.5, so columns 1 and 2 are mixed half and half.
  const float x = u * static_cast<float>(size.x) - 0.5f;
  const float y = v * static_cast<float>(size.y) - 0.5f;
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const float tx = x - fx;
  const float ty = y - fy;
  auto texel = [&](int column, int row) {
    // Clamping repeats the border texels for coordinates past the edges, including the right-hand
    // neighbour of the last column.
    column = std::clamp(column, 0, size.x - 1);
    row = std::clamp(row, 0, size.y - 1);
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(row) * static_cast<std::size_t>(size.x) + static_cast<std::size_t>(column)) * 4];
    return Colour{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])};
  };
  const int x0 = static_cast<int>(fx);
  const int y0 = static_cast<int>(fy);
  const Colour c00 = texel(x0, y0), c10 = texel(x0 + 1, y0), c01 = texel(x0, y0 + 1), c11 = texel(x0 + 1, y0 + 1);
  auto mix = [&](float a, float b, float c, float d) {
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
  };
  return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b),
          mix(c00.a, c10.a, c01.a, c11.a)};
}

// Returns twice the signed area of the triangle a, b and the point. Its sign tells which side of
// the line from a to b the point lies on.
float edge(Vector2f a, Vector2f b, float x, float y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); }

// Edges on a triangle's top or left own the pixel centres lying on them.
bool ownsCentres(Vector2f a, Vector2f b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; }

}  // namespace

// Negative sizes become 0, and the buffer starts as transparent black.
SoftwareRenderer::SoftwareRenderer(Vector2i size)
    : size_{std::max(size.x, 0), std::max(size.y, 0)},
      pixels_(static_cast<std::size_t>(size_.x) * static_cast<std::size_t>(size_.y), 0) {}

void SoftwareRenderer::clear(ColourPremultiplied colour) {
  // Packs the colour the same way blend writes it: alpha, red, green, blue from the high byte to
  // the low.
  const std::uint32_t word = (std::uint32_t{colour.a} << 24) | (std::uint32_t{colour.r} << 16) |
                             (std::uint32_t{colour.g} << 8) | colour.b;
  std::fill(pixels_.begin(), pixels_.end(), word);
}

CompiledGeometryHandle SoftwareRenderer::compileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) {
  // Empty input, an index count not divisible by three, or any index outside the vertices gives
  // handle 0 and stores nothing.
  if (vertices.empty() || indices.empty() || indices.size() % 3 != 0) return 0;
  const bool inRange = std::all_of(indices.begin(), indices.end(), [&](int index) {
    return index >= 0 && static_cast<std::size_t>(index) < vertices.size();
  });
  if (!inRange) return 0;
  const CompiledGeometryHandle handle = nextGeometry_++;
  // Both spans are copied, so the caller's buffers may change after compiling.
  geometries_[handle] = {{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
  return handle;
}

void SoftwareRenderer::releaseGeometry(CompiledGeometryHandle geometry) { geometries_.erase(geometry); }

void SoftwareRenderer::renderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) {
  const auto found = geometries_.find(geometry);
  if (found == geometries_.end()) return;
  // An unknown texture handle, including 0, draws the geometry untextured rather than skipping it.
  const auto sampled = textures_.find(texture);
  const Texture* image = sampled == textures_.end() ? nullptr : &sampled->second;
  const Geometry& mesh = found->second;
  for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
    drawTriangle(mesh.vertices[static_cast<std::size_t>(mesh.indices[i])],
                 mesh.vertices[static_cast<std::size_t>(mesh.indices[i + 1])],
                 mesh.vertices[static_cast<std::size_t>(mesh.indices[i + 2])], translation, image);
  }
}

void SoftwareRenderer::drawTriangle(const Vertex& a, const Vertex& b, const Vertex& c, Vector2f translation,
                                    const Texture* texture) {
  std::array<const Vertex*, 3> v = {&a, &b, &c};
  std::array<Vector2f, 3> p;
  for (std::size_t i = 0; i < 3; ++i) p[i] = {v[i]->position.x + translation.x, v[i]->position.y + translation.y};
  // Translation is applied before the area is taken. A zero or non-finite area draws nothing.
  float area = edge(p[0], p[1], p[2].x, p[2].y);
  if (area == 0 || !std::isfinite(area)) return;
  // Swapping two vertices gives a clockwise triangle positive area, so points inside get positive
  // weights for either winding.
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(p[1], p[2]);
    area = -area;
  }
  int left = 0, top = 0, right = size_.x, bottom = size_.y;
  if (scissor_) {
    left = std::max(left, region_.topLeft.x);
    top = std::max(top, region_.topLeft.y);
    // region_.bottomRight acts as an exclusive bound, like the target's size.
    right = std::min(right, region_.bottomRight.x);
    bottom = std::min(bottom, region_.bottomRight.y);
  }
  const float minX = std::min({p[0].x, p[1].x, p[2].x});
  const float maxX = std::max({p[0].x, p[1].x, p[2].x});
  const float minY = std::min({p[0].y, p[1].y, p[2].y});
  const float maxY = std::max({p[0].y, p[1].y, p[2].y});
  left = std::max(left, static_cast<int>(std::floor(minX)));
  // Flooring the minimum and taking the ceiling plus one for the maximum covers every candidate
  // centre. For example, x from 2.3 to 5.7 scans columns 2 to 6.
  right = std::min(right, static_cast<int>(std::ceil(maxX)) + 1);
  top = std::max(top, static_cast<int>(std::floor(minY)));
  bottom = std::min(bottom, static_cast<int>(std::ceil(maxY)) + 1);
  if (left >= right || top >= bottom) return;

  // Edge k lies opposite vertex k; its weight is that vertex's share.
  const std::array<std::pair<Vector2f, Vector2f>, 3> edges = {{{p[1], p[2]}, {p[2], p[0]}, {p[0], p[1]}}};
  // Computed once per triangle, so a centre lying exactly on a shared edge is drawn by only one of
  // the two triangles.
  std::array<bool, 3> owns{};
  for (std::size_t k = 0; k < 3; ++k) owns[k] = ownsCentres(edges[k].first, edges[k].second);
  // With one colour for all three vertices and no texture, the pixel loop skips interpolation.
  const bool flat = v[0]->colour == v[1]->colour && v[1]->colour == v[2]->colour && !texture;
  const Colour flatColour = toColour(v[0]->colour);
  std::array<Colour, 3> colours;
  for (std::size_t k = 0; k < 3; ++k) colours[k] = toColour(v[k]->colour);

  for (int y = top; y < bottom; ++y) {
    const float cy = static_cast<float>(y) + 0.5f;
    std::uint32_t* row = &pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size_.x)];
    for (int x = left; x < right; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      std::array<float, 3> w;
      bool inside = true;
      for (std::size_t k = 0; k < 3 && inside; ++k) {
        w[k] = edge(edges[k].first, edges[k].second, cx, cy);
        // The loop stops at the first edge that fails, so later weights may be left unset. They
        // are read only when all three edges pass.
        inside = w[k] > 0 || (w[k] == 0 && owns[k]);
      }
      if (!inside) continue;
      if (flat) {
        // An opaque flat colour is written exactly, because blending over 0 leaves only the
        // source.
        row[x] = flatColour.a >= 255 ? blend(0, flatColour) : blend(row[x], flatColour);
        continue;
      }
      // Inside the triangle the weights sum to 1; a centre at vertex 0 gives b0 = 1.
      const float b0 = w[0] / area, b1 = w[1] / area, b2 = w[2] / area;
      Colour colour{colours[0].r * b0 + colours[1].r * b1 + colours[2].r * b2,
                    colours[0].g * b0 + colours[1].g * b1 + colours[2].g * b2,
                    colours[0].b * b0 + colours[1].b * b1 + colours[2].b * b2,
                    colours[0].a * b0 + colours[1].a * b1 + colours[2].a * b2};
      if (texture) {
        const float u = v[0]->texCoord.x * b0 + v[1]->texCoord.x * b1 + v[2]->texCoord.x * b2;
        const float t = v[0]->texCoord.y * b0 + v[1]->texCoord.y * b1 + v[2]->texCoord.y * b2;
        const Colour texel = sample(texture->rgba, texture->size, u, t);
        // The texel and the vertex colour multiply channel by channel, scaled back by 255. A texel
        // of 255 keeps the vertex colour, and a texel of 0 gives 0.
        colour = {texel.r * colour.r / 255, texel.g * colour.g / 255, texel.b * colour.b / 255, texel.a * colour.a / 255};
      }
      row[x] = blend(row[x], colour);
    }
  }
}

TextureHandle SoftwareRenderer::loadTexture(Vector2i& dimensions, const std::string& source) {
  // Dimensions are zeroed first so a failed load reports 0 by 0. SDL's reason for the failure goes
  // into lastError_.
  dimensions = {};
  auto image = sdl::load_image(source, lastError_);
  if (!image) return 0;
  dimensions = image->dimensions;
  return generateTexture(image->rgba, image->dimensions);
}

TextureHandle SoftwareRenderer::generateTexture(std::span<const std::uint8_t> bytes, Vector2i dimensions) {
  if (dimensions.x < 1 || dimensions.y < 1) return 0;
  // Needs width * height * 4 bytes; a 2 by 3 texture needs 24. Extra bytes are ignored, and fewer
  // give handle 0.
  const std::size_t needed = static_cast<std::size_t>(dimensions.x) * static_cast<std::size_t>(dimensions.y) * 4;
  if (bytes.size() < needed) return 0;
  const TextureHandle handle = nextTexture_++;
  textures_[handle] = {dimensions, {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(needed)}};
  return handle;
}

void SoftwareRenderer::releaseTexture(TextureHandle texture) { textures_.erase(texture); }

// Toggling keeps the stored rectangle, so scissoring can be turned back on without setting the
// region again.
void SoftwareRenderer::enableScissorRegion(bool enable) { scissor_ = enable; }

void SoftwareRenderer::setScissorRegion(Rectanglei region) { region_ = region; }

}  // namespace veneer::software
