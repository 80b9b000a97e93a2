#pragma once
#include <cstdint>

namespace veneer {

struct Vector2i {
  int x = 0;
  int y = 0;
  friend bool operator==(const Vector2i&, const Vector2i&) = default;
};

struct Vector2f {
  float x = 0;
  float y = 0;
  friend bool operator==(const Vector2f&, const Vector2f&) = default;
};

// Two corners: the first is inside, the second one past the last pixel.
struct Rectanglei {
  Vector2i topLeft;
  Vector2i bottomRight;
  friend bool operator==(const Rectanglei&, const Rectanglei&) = default;
};

// Colour with red, green and blue already multiplied by alpha.
struct ColourPremultiplied {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const ColourPremultiplied&, const ColourPremultiplied&) = default;
};

// 20 bytes, laid out as a vertex buffer takes it.
struct Vertex {
  Vector2f position;
  ColourPremultiplied colour;
  Vector2f texCoord;
};
static_assert(sizeof(Vertex) == 20);

// 0 means none: a failed compile or load, or a draw without texture.
using CompiledGeometryHandle = std::uintptr_t;
using TextureHandle = std::uintptr_t;
// 0 means the file did not open.
using FileHandle = std::uintptr_t;

}  // namespace veneer
