#pragma once
#include <vector>

#include "msdf/shape.h"

// Multi-channel signed distance fields: each channel holds the signed
// pseudo-distance to the nearest edge of its colour, so that the median of
// the three reproduces sharp corners that a single channel would round.
namespace msdf {

// Pixel (x, y), y up, samples the shape at ((x + 0.5) / scale.x - translate.x,
// (y + 0.5) / scale.y - translate.y).
struct Projection {
  Vec2 scale{1, 1};
  Vec2 translate{0, 0};

  Vec2 unproject(double x, double y) const;
};

// Three floats a pixel, rows from the bottom. A value maps a distance d in
// shape units to d / range + 0.5: 0.5 on the outline, above inside.
struct FieldBitmap {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  FieldBitmap(int w, int h) : width(w), height(h), values(static_cast<std::size_t>(w) * h * 3, 0.0f) {}
  float* at(int x, int y) { return &values[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const float* at(int x, int y) const { return &values[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

float median(float a, float b, float c);
float median(const float* rgb);

// The shape's edges must be coloured first.
void generateField(FieldBitmap& field, const Shape& shape, const Projection& projection, double range);
// Puts each pixel on the side the non-zero fill rule gives it, found by
// crossing the shape along each row: the edge directions alone cannot tell
// for outlines wound the other way or for pixels where edges disagree.
void correctSigns(FieldBitmap& field, const Shape& shape, const Projection& projection);
// Where two neighbouring pixels disagree in two channels by more than a true
// distance could change between them, the channels would interpolate into a
// false edge; the pixel farther from the outline is flattened to its median.
void correctClashes(FieldBitmap& field, const Projection& projection, double range);

}  // namespace msdf
