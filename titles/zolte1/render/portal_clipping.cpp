// Triangles clipped in screen space against a portal's edge table: the flat
// fill of a far portal and the shaded sky triangles seen through a near one.
// Crossings go through the GTE as the game computes them; the sub-pixel
// places follow in floats.
#include <algorithm>

#include "game/render/depth_bins.h"
#include "game/render/terrain/colour_fades.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/portal_pass.h"
#include "titles/zolte1/render/portal_words.h"

namespace zolte1::portals {
namespace {

namespace reg = zolte1::gte_register;

constexpr std::uint32_t kSxy1 = 13;
constexpr std::uint32_t kSxy2 = 14;
constexpr std::uint32_t kNclip = 0x4B400006;
constexpr std::uint32_t kGplShifted = 0x4BA8003E;
constexpr std::uint32_t kFlatPieceBytes = 16;
constexpr std::uint32_t kShadedPieceBytes = 28;
constexpr std::uint32_t kFlatTriangleTag = 0x04000000;  // four words, next address 0
constexpr std::uint32_t kFlatTriangleBytes = 20;
// Room for the end marker after the last of the edges.
constexpr std::uint32_t kEdgeTableEnd = kEdgeTable + kEdgeBytes * (kMaxPoints + 1);

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t screenX(std::uint32_t screen) { return static_cast<std::int16_t>(screen); }
std::int32_t screenY(std::uint32_t screen) { return s32(screen) >> 16; }

void warnPendingFull(std::uint32_t top) {
  static bool logged = false;
  if (logged) return;
  logged = true;
  quorin::warn("zolte1-portals", "portal clip pieces reach 0x{:08X}, past their area 0x{:08X}-0x{:08X}; pieces dropped",
               top, kPendingArea, kPendingAreaEnd);
}

// The walk over the edge table stops at its end marker, or at the end of
// the table should a marker be missing.
bool beforeEnd(const psx::present::EmitMemory& memory, std::uint32_t edge) {
  return edge >= kEdgeTable && edge < kEdgeTableEnd && memory.mem_r32(edge) != 0;
}

using Triangle = std::array<Portals::Corner, 3>;

// What is left of a triangle after one edge, and the piece split off.
struct Split {
  Triangle current;
  std::optional<Triangle> piece;
};

std::array<Portals::Corner, 3> readCorners(const psx::present::EmitMemory& memory, std::uint32_t address) {
  return {Portals::Corner{memory.loadVertex(address), 0}, Portals::Corner{memory.loadVertex(address + 4), 0},
          Portals::Corner{memory.loadVertex(address + 8), 0}};
}

// The case split of one edge: which corners lie outside (on the line counts
// as outside) picks the triangle that goes on and the piece split off, in
// the vertex orders of the game's flat and shaded paths; nothing when every
// corner is outside.
std::optional<Split> splitAt(Portals& portals, const Triangle& c, std::uint32_t edge, bool shaded) {
  using Corner = Portals::Corner;
  // Xab joins the inside corner a to the outside corner b; the flat path
  // carries no colour.
  const auto x = [&](unsigned a, unsigned b) {
    Corner crossed = portals.crossing(c[a - 1], c[b - 1], edge);
    if (!shaded) crossed.colour = 0;
    return crossed;
  };
  const std::array<std::uint32_t, 3> words = {c[0].vertex.screen, c[1].vertex.screen, c[2].vertex.screen};
  switch (portals.outsideCorners(words, edge) >> 3) {
    case 0:
      return Split{c, std::nullopt};
    case 1: {
      const Corner x21 = x(2, 1);
      const Corner x31 = x(3, 1);
      return Split{{x21, c[1], c[2]}, shaded ? Triangle{x31, x21, c[2]} : Triangle{x21, c[2], x31}};
    }
    case 2: {
      const Corner x12 = x(1, 2);
      const Corner x32 = x(3, 2);
      return shaded ? Split{{c[0], x32, c[2]}, Triangle{x12, x32, c[0]}}
                    : Split{{c[0], x12, c[2]}, Triangle{x12, x32, c[2]}};
    }
    case 3: {
      const Corner x31 = x(3, 1);
      const Corner x32 = x(3, 2);
      return Split{{x31, x32, c[2]}, std::nullopt};
    }
    case 4: {
      const Corner x13 = x(1, 3);
      const Corner x23 = x(2, 3);
      return Split{{c[0], c[1], x13}, shaded ? Triangle{x23, x13, c[1]} : Triangle{x13, c[1], x23}};
    }
    case 5: {
      const Corner x21 = x(2, 1);
      const Corner x23 = x(2, 3);
      return Split{{x21, c[1], x23}, std::nullopt};
    }
    case 6: {
      const Corner x12 = x(1, 2);
      const Corner x13 = x(1, 3);
      return Split{{c[0], x12, x13}, std::nullopt};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::uint32_t Portals::outsideCorners(const std::array<std::uint32_t, 3>& words, std::uint32_t edge) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(reg::kSxy0, memory.mem_r32(edge + 4));
  gte.writeData(kSxy1, memory.mem_r32(edge + 8));
  std::uint32_t mask = 0;
  for (std::uint32_t k = 0; k < 3; ++k) {
    gte.writeData(kSxy2, words[k]);
    gte.execute(kNclip);
    if (s32(gte.readData(reg::kMac0)) <= 0) mask |= 8u << k;
  }
  return mask;
}

psx::cpu::GtePlace Portals::crossingPlace(const psx::cpu::GtePlace& p, const psx::cpu::GtePlace& q,
                                          std::uint32_t edge) {
  const psx::gte::ProjectedVertex a = memory.loadVertex(edge + 4);
  const psx::gte::ProjectedVertex b = memory.loadVertex(edge + 8);
  const float denominator = (q.x - p.x) * (a.y - b.y) + (q.y - p.y) * (b.x - a.x);
  if (denominator == 0) return p;
  float t = -((p.x - a.x) * (a.y - b.y) + (p.y - a.y) * (b.x - a.x)) / denominator;
  t = std::min(t, 1.0f);
  if (t < 0) t = 0;
  return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, 0, 0, 0};
}

Portals::Corner Portals::crossing(const Corner& p, const Corner& q, std::uint32_t edge) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(reg::kRgbc, p.colour);
  zolte::guest_terrain::loadFarColour(gte, q.colour);
  const std::int32_t px = screenX(p.vertex.screen);
  const std::int32_t py = screenY(p.vertex.screen);
  const std::int32_t qx = screenX(q.vertex.screen);
  const std::int32_t qy = screenY(q.vertex.screen);
  const std::uint32_t dy = memory.mem_r32(edge + 12);
  const std::uint32_t dx = memory.mem_r32(edge + 16);
  const std::uint32_t c = memory.mem_r32(edge + 20);
  const std::uint32_t denominator = dy * u32(qx - px) + dx * u32(qy - py);
  gte.writeData(reg::kMac1, u32(px));
  gte.writeData(reg::kMac2, u32(py));
  gte.writeData(reg::kIr1, u32(qx - px));
  gte.writeData(reg::kIr2, u32(qy - py));
  // A side parallel to the edge has no crossing; the console's division by
  // zero still gives the game's answer rather than a host trap.
  psx::cpu::divide(core, {128 * (dy * u32(px) + dx * u32(py) + c) + 64, denominator});
  gte.writeData(reg::kIr0, 16 - 32 * core.lo);
  gte.execute(kGplShifted);
  const std::uint32_t screen = gte.readData(reg::kMac2) << 16 | (gte.readData(reg::kMac1) & 0xFFFF);
  gte.execute(zolte::guest_terrain::kDpcs);
  const std::uint32_t colour = gte.readData(reg::kRgb2) | 0x30000000;
  const psx::cpu::GtePlace pp{p.vertex.x, p.vertex.y, p.vertex.depth, p.vertex.step, p.vertex.tag};
  const psx::cpu::GtePlace qp{q.vertex.x, q.vertex.y, q.vertex.depth, q.vertex.step, q.vertex.tag};
  const psx::cpu::GtePlace place = crossingPlace(pp, qp, edge);
  return {{screen, place.x, place.y, place.depth, place.step, place.tag}, colour};
}

void Portals::clip(const std::array<Corner, 3>& corners, std::uint32_t edge, std::uint32_t& pendingEnd,
                   std::uint32_t& cursor, std::uint32_t colourWord, std::uint32_t bin) {
  Triangle current = corners;
  for (; beforeEnd(memory, edge); edge += kEdgeBytes) {
    const std::optional<Split> split = splitAt(*this, current, edge, false);
    if (!split) return;
    if (split->piece) {
      if (pendingEnd < kPendingArea || pendingEnd + kFlatPieceBytes > kPendingAreaEnd) {
        warnPendingFull(pendingEnd);
      } else {
        for (std::uint32_t k = 0; k < 3; ++k) memory.storeVertex(pendingEnd + 4 * k, (*split->piece)[k].vertex);
        memory.mem_w32(pendingEnd + 12, edge + kEdgeBytes);
        pendingEnd += kFlatPieceBytes;
      }
    }
    current = split->current;
  }
  memory.mem_w32(cursor, kFlatTriangleTag);
  memory.mem_w32(cursor + 4, colourWord);
  for (std::uint32_t k = 0; k < 3; ++k) memory.storeVertex(cursor + 8 + 4 * k, onOutlinePlane(current[k].vertex));
  zolte::depth_bins::linkIntoBin(memory, bin, cursor, cursor);
  cursor += kFlatTriangleBytes;
}

void Portals::fill(std::uint32_t colour) {
  std::uint32_t pendingEnd = kPendingArea;
  std::uint32_t cursor = memory.mem_r32(kPacketCursor);
  const std::uint32_t bin = memory.mem_r32(kBinBase) + 8 * memory.mem_r32(kPortalDepth);
  const std::uint32_t colourWord = (colour & 0xFFFFFF) | 0x20000000;
  for (std::uint32_t t = 0; t < 2; ++t) {
    Triangle corners = readCorners(memory, kScreenTriangles + 12 * t);
    // Each vertex moves onto the view edge on its side.
    for (Corner& corner : corners) {
      const std::uint32_t screen = corner.vertex.screen;
      const std::int32_t edgeX = screenX(screen) <= 0 ? bounds.left : bounds.right;
      corner.vertex = corner.vertex.steppedTo((screen & 0xFFFF0000) | (u32(edgeX) & 0xFFFF));
    }
    clip(corners, kEdgeTable, pendingEnd, cursor, colourWord, bin);
  }
  // Pieces split off wait here and go on from their next edge; every piece
  // starts further down the table than the one it came from.
  for (std::uint32_t piece = kPendingArea; piece < pendingEnd; piece += kFlatPieceBytes) {
    clip(readCorners(memory, piece), memory.mem_r32(piece + 12), pendingEnd, cursor, colourWord, bin);
  }
  memory.mem_w32(kPacketCursor, cursor);
}

void Portals::cutShaded(const std::array<Corner, 3>& corners, std::uint32_t edge, sky::Cyclorama& cyclorama) {
  Triangle current = corners;
  for (; beforeEnd(memory, edge); edge += kEdgeBytes) {
    const std::optional<Split> split = splitAt(*this, current, edge, true);
    if (!split) return;
    if (split->piece) {
      const std::uint32_t top = memory.mem_r32(kPendingTop);
      if (top < kPendingArea || top + kShadedPieceBytes > kPendingAreaEnd) {
        warnPendingFull(top);
      } else {
        for (std::uint32_t k = 0; k < 3; ++k) {
          memory.storeVertex(top + 4 * k, (*split->piece)[k].vertex);
          memory.mem_w32(top + 12 + 4 * k, (*split->piece)[k].colour);
        }
        memory.mem_w32(top + 24, edge);
        memory.mem_w32(kPendingTop, top + kShadedPieceBytes);
      }
    }
    current = split->current;
  }
  sky::SkyTriangle triangle;
  for (std::uint32_t k = 0; k < 3; ++k) {
    triangle.vertices[k] = onOutlinePlane(current[k].vertex);
    triangle.colours[k] = current[k].colour;
  }
  const bool flat = triangle.colours[0] == triangle.colours[1] && triangle.colours[1] == triangle.colours[2];
  cyclorama.emit(triangle, flat);
}

void Portals::cut(const sky::SkyTriangle& triangle, sky::Cyclorama& cyclorama) {
  Triangle corners;
  for (std::uint32_t k = 0; k < 3; ++k) corners[k] = {triangle.vertices[k], triangle.colours[k]};
  cutShaded(corners, kEdgeTable, cyclorama);
}

void Portals::finishSector(sky::Cyclorama& cyclorama) {
  for (;;) {
    std::uint32_t top = memory.mem_r32(kPendingTop);
    if (top == kPendingArea) return;
    if (top < kPendingArea + kShadedPieceBytes || top > kPendingAreaEnd) {
      warnPendingFull(top);
      memory.mem_w32(kPendingTop, kPendingArea);
      return;
    }
    top -= kShadedPieceBytes;
    memory.mem_w32(kPendingTop, top);
    Triangle piece = readCorners(memory, top);
    for (std::uint32_t k = 0; k < 3; ++k) piece[k].colour = memory.mem_r32(top + 12 + 4 * k);
    cutShaded(piece, memory.mem_r32(top + 24) + kEdgeBytes, cyclorama);
  }
}

}  // namespace zolte1::portals
