/*
 * Builds a multi-channel distance field: generateField measures, for each pixel centre mapped into
 * shape space, the nearest edge of each colour channel and stores its scaled pseudo-distance;
 * correctSigns and correctClashes then adjust those values in place. correctSigns flips pixels
 * whose median contradicts a non-zero winding scan along the row, and correctClashes flattens
 * pixels whose channels jump against a neighbour by more than one pixel's step allows. All three
 * share FieldBitmap's layout and the Projection mapping.
 */
#include "msdf/distance_field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace msdf {

Vec2 Projection::unproject(double x, double y) const {
  return {x / scale.x - translate.x, y / scale.y - translate.y};
}

// Takes the larger of the smaller pair and the clamp of c: for 0.2, 0.9, 0.6 it gives max(0.2,
// min(0.9, 0.6)) = 0.6.
float median(float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
float median(const float* rgb) { return median(rgb[0], rgb[1], rgb[2]); }

void generateField(FieldBitmap& field, const Shape& shape, const Projection& projection, double range) {
  // One per channel; edge stays null while no edge of that colour has been accepted, and param
  // keeps the winner's curve parameter for the pseudo-distance step.
  struct Nearest {
    SignedDistance distance;
    const Edge* edge = nullptr;
    double param = 0;
  };
  // An edge lies inside the box of its control points: a pixel farther from
  // the box than from its nearest edges so far need not measure the edge.
  struct Boxed {
    const Edge* edge;
    double left, bottom, right, top;
  };
  std::vector<Boxed> edges;
  for (const Contour& contour : shape.contours) {
    for (const Edge& edge : contour.edges) {
      // The box starts at the first control point and grows over the rest, degree + 1 points in
      // all.
      Boxed box{&edge, edge.p[0].x, edge.p[0].y, edge.p[0].x, edge.p[0].y};
      for (int i = 1; i <= edge.degree; ++i) {
        box.left = std::min(box.left, edge.p[i].x);
        box.bottom = std::min(box.bottom, edge.p[i].y);
        box.right = std::max(box.right, edge.p[i].x);
        box.top = std::max(box.top, edge.p[i].y);
      }
      edges.push_back(box);
    }
  }
  for (int y = 0; y < field.height; ++y) {
    for (int x = 0; x < field.width; ++x) {
      const Vec2 origin = projection.unproject(x + 0.5, y + 0.5);
      std::array<Nearest, 3> nearest{};
      for (const Boxed& box : edges) {
        const Edge& edge = *box.edge;
        const double dx = std::max({box.left - origin.x, 0.0, origin.x - box.right});
        const double dy = std::max({box.bottom - origin.y, 0.0, origin.y - box.top});
        // The edge is skipped only when its box lies farther than every channel it serves has
        // already found; a pixel inside the box has dx = dy = 0 and always measures.
        double farthest = 0;
        for (int c = 0; c < 3; ++c) {
          if ((edge.colour & (1 << c)) != 0) farthest = std::max(farthest, std::fabs(nearest[c].distance.distance));
        }
        if (dx * dx + dy * dy > farthest * farthest) continue;
        double param = 0;
        const SignedDistance d = edge.distance(origin, param);
        for (int c = 0; c < 3; ++c) {
          if ((edge.colour & (1 << c)) != 0 && nearer(d, nearest[c].distance)) nearest[c] = {d, &edge, param};
        }
      }
      float* out = field.at(x, y);
      for (int c = 0; c < 3; ++c) {
        SignedDistance d = nearest[c].distance;
        // The pseudo-distance is taken once, for the winning edge alone, after the search.
        if (nearest[c].edge != nullptr) nearest[c].edge->toPseudoDistance(d, origin, nearest[c].param);
        // Not clamped: with range 4, a distance of 1 becomes 0.75 and one of -4 becomes -0.5.
        out[c] = static_cast<float>(d.distance / range + 0.5);
      }
    }
  }
}

void correctSigns(FieldBitmap& field, const Shape& shape, const Projection& projection) {
  std::vector<std::pair<double, int>> crossings;
  std::array<double, 3> xs{};
  std::array<int, 3> dys{};
  for (int y = 0; y < field.height; ++y) {
    // The row's shape y depends only on y, so x = 0 serves.
    const double shapeY = projection.unproject(0, y + 0.5).y;
    crossings.clear();
    int winding = 0;  // of the row's left end: all crossings lie to its right at first
    for (const Contour& contour : shape.contours) {
      for (const Edge& edge : contour.edges) {
        const int n = edge.crossings(shapeY, xs, dys);
        for (int i = 0; i < n; ++i) {
          crossings.emplace_back(xs[i], dys[i]);
          winding += dys[i];
        }
      }
    }
    // Pairs sort by x, so the scan below passes crossings left to right.
    std::sort(crossings.begin(), crossings.end());
    std::size_t next = 0;
    for (int x = 0; x < field.width; ++x) {
      const double shapeX = projection.unproject(x + 0.5, 0).x;
      while (next < crossings.size() && crossings[next].first <= shapeX) winding -= crossings[next++].second;
      const bool inside = winding != 0;
      float* rgb = field.at(x, y);
      // 1 - v mirrors every channel about 0.5, so the median becomes 1 - median and lands on the
      // other side: 0.7 becomes 0.3.
      if ((median(rgb) > 0.5f) != inside) {
        for (int c = 0; c < 3; ++c) rgb[c] = 1.0f - rgb[c];
      }
    }
  }
}

namespace {

bool clashes(const float* a, const float* b, float threshold) {
  int differing = 0;
  for (int c = 0; c < 3; ++c) differing += std::fabs(a[c] - b[c]) > threshold ? 1 : 0;
  if (differing < 2) return false;
  return std::fabs(median(a) - 0.5f) >= std::fabs(median(b) - 0.5f);
}

}  // namespace

void correctClashes(FieldBitmap& field, const Projection& projection, double range) {
  // How far a value may move between neighbours one pixel apart, with slack
  // for rounding.
  constexpr double kSlack = 1.001;
  // One pixel is 1 / scale shape units, which is 1 / (scale * range) in field values: scale 32 and
  // range 4 give about 0.0078.
  const float across = static_cast<float>(kSlack / (projection.scale.x * range));
  const float down = static_cast<float>(kSlack / (projection.scale.y * range));
  const float diagonal = std::sqrt(across * across + down * down);
  // Pixels are gathered first and flattened afterwards, so every test compares unmodified
  // neighbours.
  std::vector<int> flagged;
  for (int y = 0; y < field.height; ++y) {
    for (int x = 0; x < field.width; ++x) {
      const float* here = field.at(x, y);
      const auto against = [&](int dx, int dy, float threshold) {
        const int nx = x + dx;
        const int ny = y + dy;
        // Neighbours past the bitmap's border never clash.
        const bool inside = nx >= 0 && ny >= 0 && nx < field.width && ny < field.height;
        return inside && clashes(here, field.at(nx, ny), threshold);
      };
      if (against(-1, 0, across) || against(1, 0, across) || against(0, -1, down) || against(0, 1, down) ||
          against(-1, -1, diagonal) || against(1, -1, diagonal) || against(-1, 1, diagonal) ||
          against(1, 1, diagonal)) {
        flagged.push_back(y * field.width + x);
      }
    }
  }
  // Indices were stored as y * width + x, decoded back here.
  for (int index : flagged) {
    float* rgb = field.at(index % field.width, index / field.width);
    const float m = median(rgb);
    rgb[0] = rgb[1] = rgb[2] = m;
  }
}

}  // namespace msdf
