/*
 * Tests the msdf geometry and field code: edge distances are checked against brute-force sampling,
 * inside tests against the non-zero rule, and generated multi-channel fields by reading back their
 * median through a bilinear sampler. Both field tests run the same order of calls: normalize the
 * shape, colour its edges, generate the field through a projection and a range, then correct signs
 * and clashes before any sampling. The helpers build line edges and clockwise polygons so that the
 * inside always lies on each edge's right, which the sign and inside checks depend on.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "msdf/distance_field.h"
#include "msdf/edge_colouring.h"
#include "msdf/shape.h"

namespace {

using msdf::Edge;
using msdf::Vec2;

// A straight segment from a to b, marked as such by degree 1.
Edge line(Vec2 a, Vec2 b) { return {.degree = 1, .p = {a, b}}; }

// Clockwise with y up, so that the inside is on each edge's right.
msdf::Contour square(double x0, double y0, double x1, double y1) {
  // The edges run up the left side, right along the top, down the right side and left along the
  // bottom, so square(0, 0, 1, 1) visits (0,0), (0,1), (1,1), (1,0) and closes back at (0,0).
  return {{line({x0, y0}, {x0, y1}), line({x0, y1}, {x1, y1}), line({x1, y1}, {x1, y0}), line({x1, y0}, {x0, y0})}};
}

// Covers a line, two quadratics (a symmetric arch and a bulge to the right) and a cubic, each
// sampled over a grid of query points around it.
TEST(Edge, FindsTheNearestPointOfEachKindOfEdge) {
  const Edge edges[] = {
      line({0, 0}, {2, 1}),
      {.degree = 2, .p = {Vec2{0, 0}, Vec2{1, 2}, Vec2{2, 0}}},
      {.degree = 2, .p = {Vec2{0, 0}, Vec2{3, 0.5}, Vec2{0, 1}}},
      {.degree = 3, .p = {Vec2{0, 0}, Vec2{0, 2}, Vec2{2, -1}, Vec2{2, 1}}},
  };
  for (int e = 0; e < static_cast<int>(std::size(edges)); ++e) {
    const Edge& edge = edges[e];
    // The 0.01 slack keeps the last grid row and column despite rounding drift from adding 0.25
    // repeatedly.
    for (double y = -1; y <= 2.01; y += 0.25) {
      for (double x = -1; x <= 3.01; x += 0.25) {
        SCOPED_TRACE(fmt::format("edge {} at ({}, {})", e, x, y));
        double best = 1e300;
        // Brute-force reference: the minimum over 20001 evenly spaced parameters; the true nearest
        // point can fall between samples, hence the 1e-3 tolerance below.
        for (int i = 0; i <= 20000; ++i) {
          const Vec2 q = edge.point(i / 20000.0);
          best = std::min(best, std::hypot(q.x - x, q.y - y));
        }
        double param = 0;
        // param receives the parameter of the nearest point, which the sign check below reuses.
        const msdf::SignedDistance d = edge.distance({x, y}, param);
        EXPECT_NEAR(std::fabs(d.distance), best, 1e-3);
        // Positive on the right of the direction at the nearest point.
        const Vec2 q = edge.point(param);
        const Vec2 dir = edge.direction(param);
        // Cross product of the direction with the vector from the query to the nearest point; with
        // y up, dir (1,0) and a query one unit below gives side 1, meaning the right side.
        const double side = dir.x * (q.y - y) - dir.y * (q.x - x);
        // Queries on the edge or almost on the line through it carry no reliable sign, so they are
        // skipped.
        if (std::fabs(side) > 1e-6 && best > 1e-6) {
          EXPECT_EQ(d.distance > 0, side > 0);
        }
      }
    }
  }
}

TEST(Shape, TellsInsideByTheNonZeroRule) {
  // Both squares are clockwise, so the winding adds up to two in their overlap; the non-zero rule
  // counts that as inside, where even-odd would not.
  msdf::Shape overlapping{{square(0, 0, 2, 2), square(1, 1, 3, 3)}};
  msdf::Contour hole = square(0.5, 0.5, 1.5, 1.5);
  // Reversing the edge order and swapping each line's endpoints turns the clockwise square
  // counter-clockwise, so it cancels the outer winding and cuts a hole.
  std::reverse(hole.edges.begin(), hole.edges.end());
  for (Edge& edge : hole.edges) std::swap(edge.p[0], edge.p[1]);
  msdf::Shape ring{{square(0, 0, 2, 2), hole}};
  // A quadratic arch from (0,0) over control (1,2) to (2,0), closed by the base line; its peak at
  // t = 0.5 is at height 1, between the 0.9 and 1.1 probes below.
  msdf::Shape curved{{{{{.degree = 2, .p = {Vec2{0, 0}, Vec2{1, 2}, Vec2{2, 0}}}, line({2, 0}, {0, 0})}}}};
  struct Case {
    const char* name;
    const msdf::Shape& shape;
    Vec2 point;
    bool inside;
  };
  const Case cases[] = {
      {"overlap", overlapping, {1.5, 1.5}, true},   {"first only", overlapping, {0.5, 0.5}, true},
      {"second only", overlapping, {2.5, 2.5}, true}, {"outside both", overlapping, {2.5, 0.5}, false},
      {"ring", ring, {0.25, 1}, true},               {"hole", ring, {1, 1}, false},
      {"under the arch", curved, {1, 0.9}, true},    {"over the arch", curved, {1, 1.1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.shape.inside(c.point), c.inside);
  }
}

// The median of the bilinearly filtered field at a point in pixels.
float sampleMedian(const msdf::FieldBitmap& field, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x - 0.5));
  const int y0 = static_cast<int>(std::floor(y - 0.5));
  const double fx = x - 0.5 - x0;
  const double fy = y - 0.5 - y0;
  float rgb[3];
  for (int c = 0; c < 3; ++c) {
    const double bottom = field.at(x0, y0)[c] * (1 - fx) + field.at(x0 + 1, y0)[c] * fx;
    const double top = field.at(x0, y0 + 1)[c] * (1 - fx) + field.at(x0 + 1, y0 + 1)[c] * fx;
    rgb[c] = static_cast<float>(bottom * (1 - fy) + top * fy);
  }
  // The median of the three filtered channels is the value compared with the 0.5 edge threshold.
  return msdf::median(rgb);
}

TEST(DistanceField, KeepsTheCornersOfASquareSharp) {
  // A square from pixel 4 to 12 of a 16-pixel field, 4 pixels of range.
  msdf::Shape shape{{square(0, 0, 1, 1)}};
  // Edges are coloured after normalizing; the two correction passes come last so they work on the
  // generated field.
  shape.normalize();
  msdf::colourEdges(shape, 3.0, 0);
  msdf::Projection projection;
  // Pixel = (shape + translate) * scale, so the unit square maps to pixels 4 to 12; a range of 0.5
  // shape units is 4 pixels.
  projection.scale = {8, 8};
  projection.translate = {0.5, 0.5};
  msdf::FieldBitmap field(16, 16);
  msdf::generateField(field, shape, projection, 0.5);
  msdf::correctSigns(field, shape, projection);
  msdf::correctClashes(field, projection, 0.5);
  // A single distance channel would cut every corner by a tenth of a pixel and more.
  const double near = 0.1;
  for (const Vec2 corner : {Vec2{4, 4}, Vec2{4, 12}, Vec2{12, 4}, Vec2{12, 12}}) {
    SCOPED_TRACE(fmt::format("corner ({}, {})", corner.x, corner.y));
    // Each probe sits a tenth of a pixel from the corner, toward the centre for the inside probe
    // and away for the outside one: corner (4,4) gives (4.1,4.1) and (3.9,3.9).
    const double ix = corner.x < 8 ? corner.x + near : corner.x - near;
    const double iy = corner.y < 8 ? corner.y + near : corner.y - near;
    const double ox = corner.x < 8 ? corner.x - near : corner.x + near;
    const double oy = corner.y < 8 ? corner.y - near : corner.y + near;
    EXPECT_GT(sampleMedian(field, ix, iy), 0.5f);
    EXPECT_LT(sampleMedian(field, ox, oy), 0.5f);
  }
  // Between the four middle pixels, 3.5 pixels from every side: a distance not clamped to the range.
  EXPECT_NEAR(sampleMedian(field, 8, 8), 0.5 + (3.5 / 8) / 0.5, 1e-4);
}

// A closed polygon through the points, clockwise with y up.
msdf::Contour polygon(std::initializer_list<Vec2> points) {
  msdf::Contour contour;
  const std::vector<Vec2> p(points);
  // The modulo closes the polygon with an edge from the last point back to the first.
  for (std::size_t i = 0; i < p.size(); ++i) contour.edges.push_back(line(p[i], p[(i + 1) % p.size()]));
  return contour;
}

// Along every edge, a point a little inside reads inside and a point a
// little outside reads outside, also close to the corners.
TEST(DistanceField, ReproducesPolygonEdgesUpToTheirCorners) {
  struct Case {
    const char* name;
    msdf::Contour contour;
  };
  const Case cases[] = {
      {"triangle", polygon({{0, 0}, {0.5, 1}, {1, 0}})},
      {"L", polygon({{0, 0}, {0, 1}, {0.4, 1}, {0.4, 0.4}, {1, 0.4}, {1, 0}})},
      {"star", polygon({{0.5, 1}, {0.62, 0.62}, {1, 0.6}, {0.7, 0.38}, {0.8, 0}, {0.5, 0.22}, {0.2, 0}, {0.3, 0.38},
                        {0, 0.6}, {0.38, 0.62}})},
  };
  constexpr double kScale = 24;  // pixels per shape unit
  constexpr double kOffset = 0.2;  // pixels off the edge
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msdf::Shape shape{{c.contour}};
    shape.normalize();
    msdf::colourEdges(shape, 3.0, 0);
    msdf::Projection projection;
    projection.scale = {kScale, kScale};
    // A 4-pixel margin on each side and a 4-pixel range; a 24-pixel shape plus margins fits inside
    // the 32-pixel field.
    projection.translate = {4 / kScale, 4 / kScale};
    const double range = 4 / kScale;
    msdf::FieldBitmap field(32, 32);
    msdf::generateField(field, shape, projection, range);
    msdf::correctSigns(field, shape, projection);
    msdf::correctClashes(field, projection, range);
    int wrong = 0;
    for (const Edge& edge : c.contour.edges) {
      const Vec2 d = edge.direction(0);
      const double length = std::hypot(d.x, d.y);
      // The right-hand unit normal with y up: a direction (0,1) gives (1,0).
      const Vec2 right{d.y / length, -d.x / length};
      // Parameters 0.1 to 0.9 keep the probes off the exact corners while reaching close to them.
      for (double t = 0.1; t <= 0.9; t += 0.02) {
        const Vec2 q = edge.point(t);
        const double px = (q.x + projection.translate.x) * kScale;
        const double py = (q.y + projection.translate.y) * kScale;
        // Each miss counts once: the point to the right must read inside (above 0.5), the one to
        // the left outside.
        wrong += sampleMedian(field, px + right.x * kOffset, py + right.y * kOffset) > 0.5f ? 0 : 1;
        wrong += sampleMedian(field, px - right.x * kOffset, py - right.y * kOffset) < 0.5f ? 0 : 1;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
