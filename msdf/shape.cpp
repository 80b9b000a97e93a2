/*
 * Evaluates, measures and bounds line, quadratic and cubic Bézier edges, and answers distance,
 * pseudo-distance and inside queries for whole shapes. Edge::distance finds the closest parameter,
 * and toPseudoDistance uses that parameter to tell whether the point lies past an end. inside sums
 * the signed crossings that crossings reports for each edge. normalize splits lone-edge contours
 * through splitInThirds, and bounds folds each edge's bound into one box.
 */
#include "msdf/shape.h"

#include <algorithm>
#include <cmath>

#include "msdf/equations.h"

namespace msdf {

namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 a) { return {s * a.x, s * a.y}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
double length(Vec2 a) { return std::sqrt(dot(a, a)); }
// A zero vector has no direction; it maps to straight up so no caller divides by zero.
Vec2 normalized(Vec2 a) {
  const double l = length(a);
  return l == 0 ? Vec2{0, 1} : Vec2{a.x / l, a.y / l};
}
Vec2 mix(Vec2 a, Vec2 b, double t) { return a + t * (b - a); }
// Zero counts as negative, so a point exactly on the edge's line gets a negative distance.
int signOf(double v) { return v > 0 ? 1 : -1; }

// The distance from `origin` to the point at t, signed by the side of the
// edge's direction and weighed by how squarely it is faced.
SignedDistance distanceAt(const Edge& edge, Vec2 origin, double t) {
  const Vec2 q = edge.point(t);
  const Vec2 toPoint = q - origin;
  const Vec2 dir = edge.direction(t);
  const double d = length(toPoint);
  // facing is the absolute cosine between the tangent and the line to the origin: a point straight
  // out from the edge gives 0, one on the tangent line gives 1, and a zero-length chord counts as
  // square on.
  const double facing = d == 0 ? 0 : std::fabs(dot(normalized(dir), normalized(toPoint)));
  return {signOf(cross(dir, toPoint)) * d, facing};
}

}  // namespace

// Ties on absolute distance go to the squarer facing, the smaller dot; for two edges both 2 away
// with dots 0.1 and 0.9, the first is nearer.
bool nearer(const SignedDistance& a, const SignedDistance& b) {
  const double da = std::fabs(a.distance);
  const double db = std::fabs(b.distance);
  return da < db || (da == db && a.dot < b.dot);
}

// De Casteljau evaluation by repeated linear interpolation; every degree other than 1 and 2 is
// evaluated as a cubic.
Vec2 Edge::point(double t) const {
  switch (degree) {
    case 1:
      return mix(p[0], p[1], t);
    case 2:
      return mix(mix(p[0], p[1], t), mix(p[1], p[2], t), t);
    default: {
      const Vec2 p12 = mix(p[1], p[2], t);
      return mix(mix(mix(p[0], p[1], t), p12, t), mix(p12, mix(p[2], p[3], t), t), t);
    }
  }
}

Vec2 Edge::direction(double t) const {
  switch (degree) {
    case 1:
      return p[1] - p[0];
    case 2: {
      // The quadratic's derivative without its factor 2, which normalising and sign tests ignore.
      const Vec2 d = mix(p[1] - p[0], p[2] - p[1], t);
      // A control point on an end leaves no tangent there: the chord stands in.
      return d.x == 0 && d.y == 0 ? p[2] - p[0] : d;
    }
    default: {
      // The cubic's derivative divided by 3; the Newton step in distance multiplies it back. Where
      // it vanishes, the next control point stands in at the start, the previous one at the end,
      // and the whole chord elsewhere.
      const Vec2 d = mix(mix(p[1] - p[0], p[2] - p[1], t), mix(p[2] - p[1], p[3] - p[2], t), t);
      if (d.x != 0 || d.y != 0) return d;
      if (t == 0) return p[2] - p[0];
      if (t == 1) return p[3] - p[1];
      return p[3] - p[0];
    }
  }
}

SignedDistance Edge::distance(Vec2 origin, double& param) const {
  if (degree == 1) {
    const Vec2 ab = p[1] - p[0];
    const double len2 = dot(ab, ab);
    // Projection onto the segment, clamped to its ends: for p0 (0,0), p1 (2,0) and origin (3,1),
    // dot 6 over len2 4 is 1.5, clamped to 1. A zero-length segment uses its start.
    param = len2 == 0 ? 0 : std::clamp(dot(origin - p[0], ab) / len2, 0.0, 1.0);
    return distanceAt(*this, origin, param);
  }
  // Curves begin from both ends, so consider only takes parameters strictly inside (0, 1), which
  // also turns away NaN roots.
  param = 0;
  SignedDistance best = distanceAt(*this, origin, 0);
  const auto consider = [&](double t) {
    if (!(t > 0 && t < 1)) return;
    const SignedDistance d = distanceAt(*this, origin, t);
    if (nearer(d, best)) {
      best = d;
      param = t;
    }
  };
  const SignedDistance end = distanceAt(*this, origin, 1);
  if (nearer(end, best)) {
    best = end;
    param = 1;
  }
  if (degree == 2) {
    // Where the chord to the curve is square to the curve: a cubic in t.
    const Vec2 qa = p[0] - origin;
    const Vec2 ab = p[1] - p[0];
    const Vec2 br = p[2] - p[1] - ab;
    std::array<double, 3> t{};
    // With q(t) − origin = qa + 2t·ab + t²·br, setting its dot with the tangent ab + t·br to zero
    // gives these four coefficients.
    const int n = solveCubic(t, dot(br, br), 3 * dot(ab, br), 2 * dot(ab, ab) + dot(qa, br), dot(qa, ab));
    for (int i = 0; i < n; ++i) consider(t[i]);
    return best;
  }
  // Cubic: Newton steps on the same condition from several starts.
  constexpr int kStarts = 8;
  constexpr int kSteps = 6;
  // Nine starting points, t = 0, 1/8, ..., 1, each with up to six Newton steps on f(t) = dot(point
  // − origin, derivative), whose slope is |d1|² plus dot(point − origin, second derivative). A
  // flat slope or a step leaving (0, 1) ends that start, and consider drops results outside.
  for (int i = 0; i <= kStarts; ++i) {
    double t = static_cast<double>(i) / kStarts;
    for (int step = 0; step < kSteps; ++step) {
      const Vec2 qe = point(t) - origin;
      const Vec2 d1 = 3.0 * direction(t);
      const Vec2 d2 = 6.0 * mix(p[2] - 2.0 * p[1] + p[0], p[3] - 2.0 * p[2] + p[1], t);
      const double denominator = dot(d1, d1) + dot(qe, d2);
      if (denominator == 0) break;
      t -= dot(qe, d1) / denominator;
      if (t <= 0 || t >= 1) break;
    }
    consider(t);
  }
  return best;
}

void Edge::toPseudoDistance(SignedDistance& distance, Vec2 origin, double param) const {
  const auto tryEnd = [&](Vec2 end, Vec2 dir, bool before) {
    const Vec2 toOrigin = origin - end;
    const double along = dot(toOrigin, dir);
    // Only a point behind the start (along < 0) or beyond the end (along > 0) is measured against
    // the tangent line.
    if (before ? along >= 0 : along <= 0) return;
    // cross(toOrigin, dir) equals the cross(dir, q − origin) that distanceAt signs with, so the
    // side convention is kept; it replaces the distance when not larger, with dot 0 as squarely
    // faced.
    const double pseudo = cross(toOrigin, dir);
    if (std::fabs(pseudo) <= std::fabs(distance.distance)) distance = {pseudo, 0};
  };
  // Only an exact end parameter, as distance reports when clamped or won at an end, extends the
  // edge.
  if (param == 0) tryEnd(p[0], normalized(direction(0)), true);
  if (param == 1) tryEnd(p[degree], normalized(direction(1)), false);
}

void Edge::bound(double& left, double& bottom, double& right, double& top) const {
  const auto take = [&](Vec2 q) {
    left = std::min(left, q.x);
    bottom = std::min(bottom, q.y);
    right = std::max(right, q.x);
    top = std::max(top, q.y);
  };
  take(p[0]);
  take(p[degree]);
  // A line lies within the box of its ends.
  if (degree == 1) return;
  // Extrema lie where a component of the derivative vanishes.
  const auto extremaOf = [&](int axis) {
    const auto c = [&](int i) { return axis == 0 ? p[i].x : p[i].y; };
    std::array<double, 3> t{};
    int n = 0;
    if (degree == 2) {
      // On one axis the quadratic's derivative is linear with root (c0 − c1)/a; a = 0 leaves it
      // without an interior extremum there.
      const double a = c(0) - 2 * c(1) + c(2);
      if (a != 0) {
        t[0] = (c(0) - c(1)) / a;
        n = 1;
      }
    } else {
      // On one axis the cubic's derivative divided by 3 is a·t² + b·t + k.
      const double a = -c(0) + 3 * c(1) - 3 * c(2) + c(3);
      const double b = 2 * (c(0) - 2 * c(1) + c(2));
      const double k = c(1) - c(0);
      n = solveQuadratic(t, a, b, k);
    }
    for (int i = 0; i < n; ++i) {
      if (t[i] > 0 && t[i] < 1) take(point(t[i]));
    }
  };
  extremaOf(0);
  extremaOf(1);
}

void Edge::splitInThirds(Edge& first, Edge& second, Edge& third) const {
  first = *this;
  second = *this;
  third = *this;
  switch (degree) {
    case 1:
      // The copies keep degree and colour; the line parts just take the points at the thirds.
      first.p = {p[0], point(1.0 / 3)};
      second.p = {point(1.0 / 3), point(2.0 / 3)};
      third.p = {point(2.0 / 3), p[1]};
      return;
    case 2:
      first.p = {p[0], mix(p[0], p[1], 1.0 / 3), point(1.0 / 3)};
      // The middle control is 2/9·p0 + 5/9·p1 + 2/9·p2, the control of the part from 1/3 to 2/3,
      // which the nested mixes at 5/9, 4/9 and 0.5 produce.
      second.p = {point(1.0 / 3), mix(mix(p[0], p[1], 5.0 / 9), mix(p[1], p[2], 4.0 / 9), 0.5), point(2.0 / 3)};
      third.p = {point(2.0 / 3), mix(p[1], p[2], 2.0 / 3), p[2]};
      return;
    default: {
      // De Casteljau at 1/3 gives the first part; the rest is split at 1/2.
      const auto splitAt = [](const std::array<Vec2, 4>& c, double t, std::array<Vec2, 4>& left,
                              std::array<Vec2, 4>& right) {
        const Vec2 a = mix(c[0], c[1], t), b = mix(c[1], c[2], t), d = mix(c[2], c[3], t);
        const Vec2 ab = mix(a, b, t), bd = mix(b, d, t);
        const Vec2 m = mix(ab, bd, t);
        left = {c[0], a, ab, m};
        right = {m, bd, d, c[3]};
      };
      std::array<Vec2, 4> rest{};
      splitAt(p, 1.0 / 3, first.p, rest);
      // Half of the remaining span from 1/3 to 1 is t = 2/3 of the whole edge.
      splitAt(rest, 0.5, second.p, third.p);
      return;
    }
  }
}

int Edge::crossings(double y, std::array<double, 3>& x, std::array<int, 3>& dy) const {
  std::array<double, 3> t{};
  int n = 0;
  switch (degree) {
    case 1: {
      // Half open in y: the lower end counts and the upper does not, so a vertex shared by two
      // lines is crossed once, and a horizontal line is never crossed.
      if ((y >= p[0].y && y < p[1].y) || (y >= p[1].y && y < p[0].y)) {
        t[0] = (y - p[0].y) / (p[1].y - p[0].y);
        n = 1;
      }
      break;
    }
    case 2:
      // The curve's y in power form minus y; its roots are the candidate parameters.
      n = solveQuadratic(t, p[0].y - 2 * p[1].y + p[2].y, 2 * (p[1].y - p[0].y), p[0].y - y);
      break;
    default:
      n = solveCubic(t, -p[0].y + 3 * p[1].y - 3 * p[2].y + p[3].y, 3 * (p[0].y - 2 * p[1].y + p[2].y),
                     3 * (p[1].y - p[0].y), p[0].y - y);
      break;
  }
  int found = 0;
  for (int i = 0; i < n; ++i) {
    // Half open in t, so a shared endpoint at t = 1 is left to the following edge.
    if (!(t[i] >= 0 && t[i] < 1)) continue;
    const double slope = direction(t[i]).y;
    if (slope == 0) continue;  // a touch, not a crossing
    x[found] = point(t[i]).x;
    dy[found] = slope > 0 ? 1 : -1;
    ++found;
  }
  return found;
}

bool Shape::empty() const {
  // A shape with no contours is also empty.
  return std::all_of(contours.begin(), contours.end(), [](const Contour& c) { return c.edges.empty(); });
}

void Shape::normalize() {
  std::erase_if(contours, [](const Contour& c) { return c.edges.empty(); });
  for (Contour& contour : contours) {
    if (contour.edges.size() != 1) continue;
    Edge parts[3];
    contour.edges[0].splitInThirds(parts[0], parts[1], parts[2]);
    contour.edges.assign(parts, parts + 3);
  }
}

Bounds Shape::bounds() const {
  // Starts inverted, so a shape without edges comes back with left > right.
  Bounds b{1e300, 1e300, -1e300, -1e300};
  for (const Contour& contour : contours) {
    for (const Edge& edge : contour.edges) edge.bound(b.left, b.bottom, b.right, b.top);
  }
  return b;
}

bool Shape::inside(Vec2 point) const {
  int winding = 0;
  std::array<double, 3> x{};
  std::array<int, 3> dy{};
  for (const Contour& contour : contours) {
    for (const Edge& edge : contour.edges) {
      const int n = edge.crossings(point.y, x, dy);
      for (int i = 0; i < n; ++i) {
        // A ray towards +x: each crossing right of the point adds its vertical sign, so one upward
        // and one downward crossing cancel to 0, outside.
        if (x[i] > point.x) winding += dy[i];
      }
    }
  }
  return winding != 0;
}

}  // namespace msdf
