/*
 * Builds triangle geometry into a Geometry for flat rectangles and for bordered boxes with rounded
 * corners. append_box walks the four corners clockwise, sampling each corner's arc into a ring of
 * outer and inner point pairs. It then fans the inner ring for the background and joins
 * neighbouring ring points into quads for the borders. Each quad takes its side, and so its width
 * and colour, from its middle angle. Colours are taken as already premultiplied, in the form
 * premultiply produces.
 */
#include "veneer/box_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veneer {
namespace {

using style::kBottom;
using style::kLeft;
using style::kRight;
using style::kTop;

struct RingPoint {
  Vector2f outer;
  Vector2f inner;
  // With y growing downward, 180 points left, 270 up, 360 right and 450 down; ring angles run from
  // 180 up to 540.
  float angle;  // degrees, growing clockwise from the left side's middle of the top-left corner
};

// The side a stretch of the ring around `angle` belongs to.
int sideAt(float angle) {
  // fmod folds angles past 360 back, so 495 becomes 135, which is left. Ring angles are never
  // negative, so the result always lands in 0 to 360.
  const float a = std::fmod(angle, 360.0f);
  if (a >= 135 && a < 225) return kLeft;
  if (a >= 225 && a < 315) return kTop;
  if (a >= 45 && a < 135) return kBottom;
  return kRight;
}

// Indices are appended as given, so the caller chooses the winding.
void addTriangle(Geometry& geometry, int a, int b, int c) {
  geometry.indices.push_back(a);
  geometry.indices.push_back(b);
  geometry.indices.push_back(c);
}

// Returns the new vertex's index; its texture coordinate stays default.
int addVertex(Geometry& geometry, Vector2f position, ColourPremultiplied colour) {
  geometry.vertices.push_back({position, colour, {}});
  return static_cast<int>(geometry.vertices.size()) - 1;
}

}  // namespace

ColourPremultiplied premultiply(const style::Colour& colour) {
  // (c * a + 127) / 255 rounds to the nearest value; for example c = 255, a = 128 gives 32767 /
  // 255, which is 128. Alpha itself is kept.
  auto scale = [&](std::uint8_t c) { return static_cast<std::uint8_t>((c * colour.a + 127) / 255); };
  return {scale(colour.r), scale(colour.g), scale(colour.b), colour.a};
}

void append_rectangle(Geometry& geometry, const Rectanglef& area, ColourPremultiplied colour,
                      const Rectanglef& texture) {
  const Vector2f p0 = area.position;
  const Vector2f p1{p0.x + area.size.x, p0.y + area.size.y};
  const Vector2f t0 = texture.position;
  const Vector2f t1{t0.x + texture.size.x, t0.y + texture.size.y};
  // The first index is read before the pushes; the quad splits into triangles 0-1-2 and 0-2-3. A
  // default texture rectangle gives all four corners the same coordinate.
  const int first = static_cast<int>(geometry.vertices.size());
  geometry.vertices.push_back({p0, colour, t0});
  geometry.vertices.push_back({{p1.x, p0.y}, colour, {t1.x, t0.y}});
  geometry.vertices.push_back({p1, colour, t1});
  geometry.vertices.push_back({{p0.x, p1.y}, colour, {t0.x, t1.y}});
  addTriangle(geometry, first, first + 1, first + 2);
  addTriangle(geometry, first, first + 2, first + 3);
}

void append_box(Geometry& geometry, Vector2f size, const std::array<float, 4>& border, float radius,
                ColourPremultiplied background, const std::array<ColourPremultiplied, 4>& borderColours) {
  // A box with no positive width or height adds nothing.
  if (size.x <= 0 || size.y <= 0) return;
  // The radius is clamped to half the shorter side and to at least 0; a radius of 50 on a 40 by 20
  // box gives r = 10.
  const float r = std::max(0.0f, std::min({radius, size.x / 2, size.y / 2}));
  // The number of arc steps is ceil(0.6r) kept within 2 to 16: r = 10 gives 6, r = 1 gives 2 and r
  // = 30 gives 16. With no radius there are no steps, so each corner adds one point.
  const int segments = r <= 0 ? 0 : std::clamp(static_cast<int>(std::ceil(r * 0.6f)), 2, 16);
  // Corners clockwise from the top left: the centre of the outer arc, the
  // sides that meet there (across, down) and the arc's first angle.
  struct Corner {
    Vector2f centre;
    int acrossSide;
    int downSide;
    Vector2f inward;  // which way the inner corner lies
    float start;
  };
  // Start angles rise by 90 per corner, so ring angles only increase around the loop, which the
  // seam handling below relies on.
  const Corner corners[] = {
      {{r, r}, kLeft, kTop, {1, 1}, 180},
      {{size.x - r, r}, kRight, kTop, {-1, 1}, 270},
      {{size.x - r, size.y - r}, kRight, kBottom, {-1, -1}, 360},
      {{r, size.y - r}, kLeft, kBottom, {1, -1}, 450},
  };
  std::vector<RingPoint> ring;
  for (const Corner& corner : corners) {
    const float bx = border[static_cast<std::size_t>(corner.acrossSide)];
    const float by = border[static_cast<std::size_t>(corner.downSide)];
    // The inner arc: the outer one less the borders, or a sharp corner
    // where a border is wider than the radius.
    const float rx = std::max(0.0f, r - bx);
    const float ry = std::max(0.0f, r - by);
    // This is the box's own corner; for the top left, (r, r) minus (1, 1) times r gives (0, 0).
    const Vector2f outerEdge{corner.centre.x - corner.inward.x * r, corner.centre.y - corner.inward.y * r};
    // The inner arc's centre is inset by border plus inner radius. With r = 10 and bx = 4, rx = 6
    // and the centre stays at x = 10. With bx = 15, rx = 0 and the inner corner is sharp at x =
    // 15.
    const Vector2f innerCentre{outerEdge.x + corner.inward.x * (bx + rx), outerEdge.y + corner.inward.y * (by + ry)};
    for (int k = 0; k <= segments; ++k) {
      // With no radius, one point at the corner's 45-degree middle is added. The outer point
      // collapses onto the box corner and the inner one onto (bx, by) inset.
      const float angle = segments == 0 ? corner.start + 45 : corner.start + 90.0f * static_cast<float>(k) / static_cast<float>(segments);
      const float radians = angle * std::numbers::pi_v<float> / 180.0f;
      const float c = std::cos(radians);
      const float s = std::sin(radians);
      ring.push_back({{corner.centre.x + c * r, corner.centre.y + s * r}, {innerCentre.x + c * rx, innerCentre.y + s * ry}, angle});
    }
  }

  // The inner outline is convex, built from elliptic arcs joined by straight sides, so a fan from
  // its first point covers it. A fully transparent background is skipped.
  if (background.a > 0) {
    const int first = static_cast<int>(geometry.vertices.size());
    for (const RingPoint& point : ring) addVertex(geometry, point.inner, background);
    for (int i = 1; i + 1 < static_cast<int>(ring.size()); ++i) addTriangle(geometry, first, first + i, first + i + 1);
  }
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const RingPoint& a = ring[i];
    const RingPoint& b = ring[(i + 1) % ring.size()];
    // The last pair wraps to the first point, whose angle is 360 lower, so 360 is added to keep
    // the midpoint on the seam. For example, 540 to 180 + 360 gives a middle of 540, which is
    // left.
    const float to = i + 1 < ring.size() ? b.angle : b.angle + 360;
    const int side = sideAt((a.angle + to) / 2);
    const ColourPremultiplied colour = borderColours[static_cast<std::size_t>(side)];
    // Each quad gets its own four vertices, so sides meeting at a corner's diagonal keep separate
    // colours. Sides with no width or no alpha add nothing.
    if (border[static_cast<std::size_t>(side)] <= 0 || colour.a == 0) continue;
    const int v0 = addVertex(geometry, a.outer, colour);
    const int v1 = addVertex(geometry, b.outer, colour);
    const int v2 = addVertex(geometry, b.inner, colour);
    const int v3 = addVertex(geometry, a.inner, colour);
    addTriangle(geometry, v0, v1, v2);
    addTriangle(geometry, v0, v2, v3);
  }
}

}  // namespace veneer
