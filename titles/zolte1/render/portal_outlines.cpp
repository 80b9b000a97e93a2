// The outline of a projected portal turned into what its fills and cuts
// work with: the guest edge table, the coverage class, the facing test, the
// published window and the inverse-depth plane.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game/render/guest_mobile_rotation.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/portal_pass.h"
#include "titles/zolte1/render/portal_words.h"

namespace zolte1::portals {
namespace {

namespace reg = zolte1::gte_register;
namespace rotation = zolte::guest_mobile_rotation;

constexpr std::uint32_t kMvmvaForward = 0x4A49E012;  // rotation x IR, no translation, fraction shift
// One in the 4.12 fixed point used by the rotation words and by the unit vector in facesCamera.
constexpr std::uint32_t kOne = 0x1000;
// Screen height in rows. An edge whose ends are both at or below this row is culled.
constexpr std::int32_t kScreenBottom = 240;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// The packed word the game forms as one sum, so a negative x borrows from y.
std::uint32_t packed(const Portals::Point& p) { return (u32(p.y) << 16) + u32(p.x); }

psx::gte::ProjectedVertex placed(std::uint32_t screen, const psx::cpu::GtePlace& place) {
  return {screen, place.x, place.y, place.depth, place.step, place.tag};
}

void widen(Portals::Box& box, const Portals::Point& p) {
  box.minX = std::min(box.minX, p.x);
  box.maxX = std::max(box.maxX, p.x);
  box.minY = std::min(box.minY, p.y);
  box.maxY = std::max(box.maxY, p.y);
}

// Two pixels away from the mean, none when on it.
std::int32_t awayFrom(std::int32_t value, std::int32_t mean) {
  // For mean 100, 97 becomes 95, 103 becomes 105 and 100 stays.
  return value > mean ? value + 2 : value < mean ? value - 2 : value;
}

}  // namespace

// Writes a six-word entry for the edge i to j at slot count and advances count. An edge whose two
// ends both lie past the same screen side is dropped: it returns no widths and leaves count
// unchanged.
std::optional<Portals::EdgeWidths> Portals::appendEdge(std::uint32_t i, std::uint32_t j, std::uint32_t& count) {
  const Projection a = projected(i);
  const Projection b = projected(j);
  const Point& pa = a.point;
  const Point& pb = b.point;
  if ((pa.x >= bounds.right && pb.x >= bounds.right) || (pa.x <= bounds.left && pb.x <= bounds.left) ||
      (pa.y >= kScreenBottom && pb.y >= kScreenBottom) || (pa.y <= 0 && pb.y <= 0)) {
    return std::nullopt;
  }
  // An index at or past kMaxPoints would run past corners or the table, so the run stops here.
  if (i >= kMaxPoints || j >= kMaxPoints || count >= kMaxPoints) {
    quorin::error("zolte1-portals", "FATAL: outline edge {} to {} (edge {}) past the {} corners", i, j, count,
                  kMaxPoints);
    std::abort();
  }
  const std::uint32_t entry = kEdgeTable + kEdgeBytes * count;
  const std::int32_t dy = pa.y - pb.y;
  const std::int32_t dx = pb.x - pa.x;
  memory.mem_w32(entry, 1);
  memory.storeVertex(entry + 4, placed(packed(pa), corners[i]));
  memory.storeVertex(entry + 8, placed(packed(pb), corners[j]));
  memory.mem_w32(entry + 12, u32(dy));
  memory.mem_w32(entry + 16, u32(dx));
  // The three words form dy*x + dx*y + c = 0 through both ends. For pa (10,20) and pb (30,50), dy
  // is -30, dx is 20 and c is -100, and pb gives -900 + 1000 - 100 = 0.
  memory.mem_w32(entry + 20, 0u - (u32(dy) * u32(pa.x) + u32(dx) * u32(pa.y)));
  count += 1;
  // These are the absolute x and y extents. drawFar rejects an outline when every kept edge is
  // under 3 in one of them.
  return EdgeWidths{static_cast<std::uint32_t>(std::abs(pa.x - pb.x)), static_cast<std::uint32_t>(std::abs(dy))};
}

// Gives 2, or 3 when anyVisible is 1, for a box that overlaps the screen with at least one edge
// kept, or that encloses the whole screen. Otherwise, or when the portal depth word is not
// positive, it gives 0.
std::uint32_t Portals::coverage(const Box& box, std::uint32_t edgeCount, std::uint32_t anyVisible) {
  const std::int32_t depth = s32(memory.mem_r32(kPortalDepth));
  const bool partial = box.minX < bounds.right && box.minY <= kScreenBottom - 1 && box.maxX > bounds.left && box.maxY > 0 &&
                       edgeCount != 0 && depth > 0;
  const bool covering =
      box.minX <= bounds.left && box.minY <= 0 && box.maxX >= bounds.right && box.maxY >= kScreenBottom && depth > 0;
  return partial || covering ? 2 | anyVisible : 0;
}

bool Portals::facesCamera(const std::array<std::uint32_t, 3>& centroid) {
  psx::cpu::Gte& gte = core.gte();
  std::uint32_t angle = 0;
  for (std::uint32_t k = 0; k < 3; ++k) {
    // Bits 4 to 11 of each 16-bit camera angle become one byte of the packed angle, with the first
    // angle in the low byte.
    angle |= ((memory.mem_r16(kCameraAngles + 2 * k) >> 4) & 0xFFu) << (8 * k);
  }
  rotation::Words words = {kOne, 0, kOne, 0, kOne};
  const std::uint32_t identity[5] = {kOne, 0, kOne, 0, kOne};
  gte.loadRotation(identity);
  for (unsigned r = reg::kTrx; r <= reg::kTrz; ++r) gte.writeControl(r, 0);
  rotation::composeTabled(core, kSineTable, {angle, 0}, words, rotation::Byte0Result::kIntoGte,
                          rotation::Byte1Rt12::kProduct);
  // Rotating the unit vector (0, 0, kOne) leaves the rotation's third column in MAC1 to MAC3.
  gte.writeData(reg::kIr1, 0);
  gte.writeData(reg::kIr2, 0);
  gte.writeData(reg::kIr3, kOne);
  gte.execute(kMvmvaForward);
  const std::uint32_t fx = gte.readData(reg::kMac1);
  const std::uint32_t fy = gte.readData(reg::kMac2);
  const std::uint32_t fz = gte.readData(reg::kMac3);
  const std::uint32_t camera[3] = {memory.mem_r32(kCameraPosition), memory.mem_r32(kCameraPosition + 4),
                                   memory.mem_r32(kCameraPosition + 8)};
  // Axes and signs follow drawFar's feed to the GTE: the x difference pairs with the third
  // component, and y and z use camera minus point. The product wraps in 32 bits, and a
  // non-negative signed result counts as facing.
  const std::uint32_t facing =
      fz * (centroid[0] - camera[0]) + fx * (camera[1] - centroid[1]) + fy * (camera[2] - centroid[2]);
  return s32(facing) >= 0;
}

void Portals::publishWindow(const Box& box, std::uint32_t edgeCount) {
  // The clamped box is stored as 16.16 values in the order top, bottom, right, left.
  memory.mem_w32(kWindow, u32(std::max(box.minY, 0)) << 16);
  memory.mem_w32(kWindow + 4, u32(std::min(box.maxY, kScreenBottom)) << 16);
  memory.mem_w32(kWindow + 8, u32(std::min(box.maxX, bounds.right)) << 16);
  memory.mem_w32(kWindow + 12, u32(std::max(box.minX, bounds.left)) << 16);
  // A zero word after the last entry ends the edge table, since each entry starts with 1.
  memory.mem_w32(kEdgeTable + kEdgeBytes * edgeCount, 0);
}

bool Portals::insideOpen(const Point& p) const {
  return bounds.left < p.x && p.x < bounds.right && 1 <= p.y && p.y <= kScreenBottom - 1;
}

// Fits 1/depth as a plane in screen x and y through three corners. The plane stays empty when
// fewer than three corners have positive depth, or when the widest triangle's doubled area is
// under 1.
void Portals::fitOutlinePlane(std::uint32_t count) {
  plane.reset();
  const std::uint32_t n = std::min(count, kMaxPoints);
  float best = 0;
  std::optional<std::array<std::uint32_t, 3>> chosen;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = i + 1; j < n; ++j) {
      for (std::uint32_t k = j + 1; k < n; ++k) {
        const psx::cpu::GtePlace& pi = corners[i];
        const psx::cpu::GtePlace& pj = corners[j];
        const psx::cpu::GtePlace& pk = corners[k];
        if (!(pi.depth > 0 && pj.depth > 0 && pk.depth > 0)) continue;
        const float area = std::fabs((pk.y - pi.y) * (pj.x - pi.x) - (pj.y - pi.y) * (pk.x - pi.x));
        if (!chosen || area > best) {
          best = area;
          chosen = std::array{i, j, k};
        }
      }
    }
  }
  if (!chosen || best < 1.0f) return;
  const psx::cpu::GtePlace& pi = corners[(*chosen)[0]];
  const psx::cpu::GtePlace& pj = corners[(*chosen)[1]];
  const psx::cpu::GtePlace& pk = corners[(*chosen)[2]];
  const float wi = 1.0f / pi.depth;
  const float wj = 1.0f / pj.depth;
  const float wk = 1.0f / pk.depth;
  const float x1 = pj.x - pi.x;
  const float y1 = pj.y - pi.y;
  const float w1 = wj - wi;
  const float x2 = pk.x - pi.x;
  const float y2 = pk.y - pi.y;
  const float w2 = wk - wi;
  const float determinant = x1 * y2 - y1 * x2;
  InversePlane fitted;
  // Cramer's rule on the two difference rows. Corners (0,0) at depth 100, (10,0) at depth 200 and
  // (0,10) at depth 100 give a = -0.0005, b = 0 and c = 0.01, so x = 10 yields 0.005, which is
  // 1/200.
  fitted.a = (w1 * y2 - y1 * w2) / determinant;
  fitted.b = (x1 * w2 - w1 * x2) / determinant;
  fitted.c = wi - fitted.a * pi.x - fitted.b * pi.y;
  plane = fitted;
}

// Depth becomes the plane's value at the vertex's x and y. It is 0 when there is no plane or the
// inverse is not positive, and step is always cleared.
psx::gte::ProjectedVertex Portals::onOutlinePlane(const psx::gte::ProjectedVertex& v) const {
  psx::gte::ProjectedVertex out = v;
  out.depth = 0;
  out.step = 0;
  if (plane) {
    const float inverse = plane->a * v.x + plane->b * v.y + plane->c;
    if (inverse > 0) out.depth = 1.0f / inverse;
  }
  return out;
}

// Reworks a near portal from drawFar's table. Each point is pushed 2 pixels away from the mean,
// then edges, coverage and window are rebuilt. The level sky record is returned together with
// whether its colour is blended.
std::optional<Portals::NearSky> Portals::outlineNear(const Approach& approach) {
  const std::uint32_t record = approach.record;
  const std::int32_t n = s32(memory.mem_r32(record + 4));
  memory.mem_w32(kPendingTop, kPendingArea);
  if (n < 1 || n > static_cast<std::int32_t>(kMaxPoints)) return std::nullopt;
  const auto count = static_cast<std::uint32_t>(n);

  // Starts inverted, so the first point sets every side.
  Box box{bounds.right, bounds.left, kScreenBottom, 0};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t entry = kOutlineTable + kOutlineBytes * i;
    const Projection p = projected(i);
    const std::int32_t x = awayFrom(p.point.x, approach.meanX);
    const std::int32_t y = awayFrom(p.point.y, approach.meanY);
    memory.mem_w32(entry, u32(x));
    memory.mem_w32(entry + 4, u32(y));
    // The float corners move by the same whole pixels, so the stored edge vertices match the moved
    // table.
    corners[i].x += static_cast<float>(x - p.point.x);
    corners[i].y += static_cast<float>(y - p.point.y);
    widen(box, {x, y});
  }

  std::uint32_t edges = 0;
  std::uint32_t anyVisible = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t m = neighbour(j, count, approach.side);
    const Projection p = projected(m);
    // The table's depth word still holds drawFar's value, since only x and y were rewritten.
    if (insideOpen(p.point) && p.depth > 0) anyVisible = 1;
    appendEdge(j, m, edges);
  }
  const std::uint32_t covered = coverage(box, edges, anyVisible);
  // Only close portals that cover the screen with no vertex inside it go through the facing test.
  // Every other portal is drawn whenever coverage is non-zero.
  const bool drawn = approach.distance < 0x1000 && covered == 2 ? facesCamera(approach.centroid) : covered != 0;
  if (!drawn) return std::nullopt;
  publishWindow(box, edges);

  const std::uint32_t skyRecord = memory.mem_r32(record);
  if (approach.distance <= kUnblendedDistance) return NearSky{skyRecord, false};
  const std::uint32_t factor = approach.distance - kUnblendedDistance;
  memory.mem_w32(kBlendFactor, factor);
  memory.mem_w32(kBlendedColour, colourToward(memory.mem_r32(skyRecord + 16), approach.colour, factor));
  return NearSky{skyRecord, true};
}

}  // namespace zolte1::portals
