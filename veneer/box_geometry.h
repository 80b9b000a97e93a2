#pragma once
#include <array>
#include <vector>

#include "veneer/layout_box.h"
#include "veneer/style/property.h"
#include "veneer/types.h"

namespace veneer {

// Triangles being put together before they are compiled.
struct Geometry {
  std::vector<Vertex> vertices;
  std::vector<int> indices;
  bool empty() const { return indices.empty(); }
  void clear() {
    vertices.clear();
    indices.clear();
  }
};

ColourPremultiplied premultiply(const style::Colour& colour);

// A rectangle in one colour, sampling `texture` (a rectangle of texture
// coordinates) when it is not empty.
void append_rectangle(Geometry& geometry, const Rectanglef& area, ColourPremultiplied colour,
                      const Rectanglef& texture = {});

// The background (inside the borders) and the borders of a box of `size`
// from its top left, its outer corners rounded by `radius`. Each side keeps
// its own width and colour; at a corner the two sides meet on the diagonal.
void append_box(Geometry& geometry, Vector2f size, const std::array<float, 4>& border, float radius,
                ColourPremultiplied background, const std::array<ColourPremultiplied, 4>& borderColours);

}  // namespace veneer
