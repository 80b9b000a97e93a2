#pragma once
#include <array>
#include <cstdint>
#include <vector>

// Glyph outlines as contours of line, quadratic and cubic Bézier edges, in
// shape units with y up, and the distance queries a distance field needs.
namespace msdf {

struct Vec2 {
  double x = 0;
  double y = 0;
};

// Which of the field's three channels an edge contributes to: red 1,
// green 2, blue 4. Neighbouring edges at a corner share exactly one channel.
enum EdgeColour : std::uint8_t {
  kBlack = 0,
  kRed = 1,
  kGreen = 2,
  kYellow = 3,
  kBlue = 4,
  kMagenta = 5,
  kCyan = 6,
  kWhite = 7,
};

// The distance to an edge, and how squarely the point faces the closest
// point (0 square on, up to 1 straight along the edge past an end): of two
// equally near edges the one faced squarely decides the sign.
struct SignedDistance {
  double distance = -1e300;
  double dot = 1;
};
bool nearer(const SignedDistance& a, const SignedDistance& b);

struct Edge {
  int degree = 1;  // 1 line, 2 quadratic, 3 cubic
  std::array<Vec2, 4> p{};
  EdgeColour colour = kWhite;

  Vec2 point(double t) const;
  Vec2 direction(double t) const;
  // Positive on the right of the edge's direction. `param` is the closest
  // point's parameter, clamped to [0, 1].
  SignedDistance distance(Vec2 origin, double& param) const;
  // Past an end, the distance to the end's tangent line where that is nearer.
  void toPseudoDistance(SignedDistance& distance, Vec2 origin, double param) const;
  // Grows the box to hold the edge, its extrema included.
  void bound(double& left, double& bottom, double& right, double& top) const;
  void splitInThirds(Edge& first, Edge& second, Edge& third) const;
  // Where the edge crosses the horizontal line at y, half open in t, with
  // the sign of its vertical direction there; at most three crossings.
  int crossings(double y, std::array<double, 3>& x, std::array<int, 3>& dy) const;
};

struct Contour {
  std::vector<Edge> edges;
};

struct Bounds {
  double left = 0;
  double bottom = 0;
  double right = 0;
  double top = 0;
};

struct Shape {
  std::vector<Contour> contours;

  bool empty() const;
  // Drops empty contours and splits a contour of one edge in thirds, so
  // that every contour can be coloured.
  void normalize();
  Bounds bounds() const;
  // True when the point is inside under the non-zero rule.
  bool inside(Vec2 point) const;
};

}  // namespace msdf
