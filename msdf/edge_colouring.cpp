#include "msdf/edge_colouring.h"

#include <cmath>
#include <vector>

#include "msdf/shape.h"

namespace msdf {

namespace {

Vec2 unit(Vec2 a) {
  const double l = std::sqrt(a.x * a.x + a.y * a.y);
  return l == 0 ? Vec2{0, 1} : Vec2{a.x / l, a.y / l};
}

bool isCorner(Vec2 a, Vec2 b, double crossThreshold) {
  const double dot = a.x * b.x + a.y * b.y;
  const double cross = a.x * b.y - a.y * b.x;
  return dot <= 0 || std::fabs(cross) > crossThreshold;
}

class ColourPicker {
 public:
  explicit ColourPicker(std::uint64_t seed) : state_(seed) {}

  // One of the two-channel colours, other than `current` and `banned`.
  EdgeColour next(EdgeColour current, EdgeColour banned) {
    static constexpr EdgeColour kTwoChannel[3] = {kCyan, kMagenta, kYellow};
    EdgeColour options[3];
    int count = 0;
    for (EdgeColour c : kTwoChannel) {
      if (c != current && c != banned) options[count++] = c;
    }
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return options[(state_ >> 33) % static_cast<std::uint64_t>(count)];
  }

 private:
  std::uint64_t state_;
};

// A contour with one corner: the edges are split into three runs from the
// corner, the middle one white, so that the runs meeting at the corner
// share one channel. Fewer than three edges are split in thirds first.
void colourTeardrop(Contour& contour, std::size_t corner, ColourPicker& picker) {
  const EdgeColour first = picker.next(kWhite, kBlack);
  const EdgeColour colours[3] = {first, kWhite, picker.next(first, kBlack)};
  std::vector<Edge> edges;
  const std::size_t m = contour.edges.size();
  for (std::size_t i = 0; i < m; ++i) edges.push_back(contour.edges[(corner + i) % m]);
  if (edges.size() < 3) {
    std::vector<Edge> parts;
    for (const Edge& edge : edges) {
      Edge a, b, c;
      edge.splitInThirds(a, b, c);
      parts.insert(parts.end(), {a, b, c});
    }
    edges = std::move(parts);
  }
  const std::size_t n = edges.size();
  for (std::size_t i = 0; i < n; ++i) {
    edges[i].colour = colours[std::min<std::size_t>(2, (3 * i + 1) / n)];
  }
  contour.edges = std::move(edges);
}

}  // namespace

void colourEdges(Shape& shape, double angleThreshold, std::uint64_t seed) {
  const double crossThreshold = std::sin(angleThreshold);
  ColourPicker picker(seed);
  for (Contour& contour : shape.contours) {
    if (contour.edges.empty()) continue;
    std::vector<std::size_t> corners;
    Vec2 previous = unit(contour.edges.back().direction(1));
    for (std::size_t i = 0; i < contour.edges.size(); ++i) {
      const Edge& edge = contour.edges[i];
      if (isCorner(previous, unit(edge.direction(0)), crossThreshold)) corners.push_back(i);
      previous = unit(edge.direction(1));
    }
    if (corners.empty()) {
      for (Edge& edge : contour.edges) edge.colour = kWhite;
      continue;
    }
    if (corners.size() == 1) {
      colourTeardrop(contour, corners[0], picker);
      continue;
    }
    // Each run between corners changes colour; the last run must differ
    // from the first too, as they meet at the first corner.
    const std::size_t m = contour.edges.size();
    const std::size_t start = corners[0];
    std::size_t run = 0;
    EdgeColour colour = picker.next(kWhite, kBlack);
    const EdgeColour initial = colour;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t index = (start + i) % m;
      if (run + 1 < corners.size() && corners[run + 1] == index) {
        ++run;
        colour = picker.next(colour, run == corners.size() - 1 ? initial : kBlack);
      }
      contour.edges[index].colour = colour;
    }
  }
}

}  // namespace msdf
