// The polygon stage of the player model: walks the animation's polygon list,
// culls back faces, emits textured Gouraud packets at the primitive cursor
// into the model's local bins and merges those into the frame's bins. While
// the model stands in something that hides its lower part, each triangle is
// cut at the cut level and only the part above it is emitted.
#include <array>
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/paired_actor.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = paired_memory;

// Used as a GTE command word: the shown code writes three screen positions to SXY0 to SXY2, runs
// this and reads the sign of MAC0 as the facing of the triangle.
constexpr std::uint32_t kNclip = 0x4B400006;
constexpr std::uint32_t kIntpl = 0x4A980011;

constexpr std::uint32_t kTriangleHeader = 0x09000000;
constexpr std::uint32_t kQuadHeader = 0x0C000000;
constexpr std::uint32_t kTriangleCommand = 0x34000000;
constexpr std::uint32_t kQuadCommand = 0x3C000000;
constexpr std::uint32_t kTriangleRecordBytes = 20;
constexpr std::uint32_t kQuadRecordBytes = 24;
// A vertex record: the projected depth, then (cut mode) the height above
// the cut level.
constexpr std::uint32_t kRecordHeight = 4;

// No player model comes near this many polygons; a list whose length says
// more is a guest-data fault and is cut there.
constexpr std::uint32_t kMostPolygons = 0x4000;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// The three colour fields each become a byte offset into the colour table. Each is a 9-bit index
// times four, taken from bits 19 to 27, 10 to 18 and 1 to 9 of w1. For example, w1 = 6 puts index
// 3 in bits 1 to 9, so colourOffset2 gives 6 << 1 = 12.
std::uint32_t colourOffset0(std::uint32_t w1) { return (w1 >> 17) & 0x7FC; }
std::uint32_t colourOffset1(std::uint32_t w1) { return (w1 >> 8) & 0x7FC; }
std::uint32_t colourOffset2(std::uint32_t w1) { return (w1 << 1) & 0x7FC; }
// Bit 0 of w1 moves to bit 25 of the packet's command word.
std::uint32_t semiTransparent(std::uint32_t w1) { return (w1 & 1) << 25; }

// The vertex record of the screen slot at `offset` (4 x index).
std::uint32_t recordOfSlot(std::uint32_t offset) { return mem::kVertexRecords + 4 * offset; }

void reportListFault(std::uint32_t cursor) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "player model: the polygon list runs past its end or past {} polygons at 0x{:08X}; the "
               "rest is not drawn (reported once)", kMostPolygons, cursor);
}

void reportBin(std::uint32_t index) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "player model: local bin {} lies beyond the {} bins; the polygon goes to the last "
               "(reported once)", index, LocalBins::kPairs);
}

// Whether the walk may read one more record at `cursor`: a list whose size
// is no sum of whole records steps over its end instead of meeting it.
bool withinList(std::uint32_t start, std::uint32_t cursor, std::uint32_t end, std::uint32_t records) {
  // Unsigned differences let one comparison catch a cursor that has stepped past the end. For
  // example, with start 0x100 and end 0x12C, 20-byte triangles reach 0x128 and then 0x13C, and
  // 0x3C > 0x2C stops the walk.
  if (cursor - start <= end - start && records < kMostPolygons) return true;
  reportListFault(cursor);
  return false;
}

// Only the first two entries (x and y) are read by cutEdge; the fifth is padding.
std::array<float, 5> placeOf(const psx::gte::ProjectedVertex& v) {
  return {v.x, v.y, v.depth, v.step, 0.0f};
}

}  // namespace

// Both walks depend on this running first, because it sets the depth bias, the bin shift, the
// packet cursor and the list bounds. The list's first word is its byte length, and the polygons
// follow it.
void PairedActor::beginPolygons() {
  psx::cpu::Gte& gte = core->gte();
  depthBias = s32(4 * gte.readControl(reg::kBbk));
  binShift = s32(gte.readControl(reg::kRbk) + 4);
  bins.begin({LocalBins::kTable, memory->mem_r32(mem::kPrimitiveCursor)});
  const std::uint32_t list = memory->mem_r32(header + mem::kHeaderPolygons);
  polygonCursor = list + 4;
  polygonEnd = list + 4 + memory->mem_r32(list);
}

// The index is set even for a non-positive depth, which the caller still stores. A result of 0
// means the polygon is dropped. For example, with binShift 6 a depth of 0x1000 gives index 64 and
// the address kTable + 512.
std::uint32_t PairedActor::binOf(std::uint32_t depth, std::uint32_t& index) {
  index = depth >> (u32(binShift) & 31);
  if (s32(depth) <= 0) return 0;
  // Guest depths far beyond the model's own would wrap the bin address.
  if (index >= LocalBins::kPairs) {
    reportBin(index);
    index = LocalBins::kPairs - 1;
  }
  return LocalBins::kTable + 8 * index;
}

// Each w0 is read one record ahead so the next header arrives with the advance. In w0, bits 20 to
// 28, 11 to 19 and 2 to 10 hold 4 x slot for corners 0 to 2. The sign bit marks a quad and bit 0
// marks a two-sided polygon.
void PairedActor::drawWhole() {
  psx::cpu::Gte& gte = core->gte();
  const std::uint32_t start = polygonCursor;
  std::uint32_t w0 = memory->mem_r32(polygonCursor);
  for (std::uint32_t records = 0;; ++records) {
    const std::uint32_t w1 = memory->mem_r32(polygonCursor + 4);
    result[0] = w0 >> 20;
    if (polygonCursor == polygonEnd || !withinList(start, polygonCursor, polygonEnd, records)) return;
    result[0] = (w0 >> 20) & 0x7FC;
    result[1] = (w0 >> 11) & 0x7FC;
    const std::uint32_t corner2 = (w0 >> 2) & 0x7FC;
    // Vertices go into the packet at the cursor before culling. A dropped polygon leaves them in
    // place for the next one to overwrite.
    const std::uint32_t p = bins.cursor;
    const std::array<psx::gte::ProjectedVertex, 3> v{memory->loadVertex(mem::kScreenWords + result[0]),
                                                     memory->loadVertex(mem::kScreenWords + result[1]),
                                                     memory->loadVertex(mem::kScreenWords + corner2)};
    for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kSxy0 + i, v[i].screen);
    gte.execute(kNclip);
    // Packet layout: there is one 12-byte group per vertex, with the colour at +4, the position at
    // +8 and u, v at +12. The fourth vertex's group starts at +40.
    for (unsigned i = 0; i < 3; ++i) memory->storeVertex(p + 8 + 12 * i, v[i]);
    const std::uint32_t colourA = colours + colourOffset0(w1);
    const std::uint32_t colourB = colours + colourOffset1(w1);

    // A clear sign bit marks a 20-byte triangle record: w0, w1 and then three texture words.
    // Because recordEnd is the advanced cursor, the emitters read those words at recordEnd - 12, -
    // 8 and - 4.
    if (s32(w0) >= 0) {
      const bool twoSided = (w0 & 1) != 0;
      w0 = memory->mem_r32(polygonCursor + kTriangleRecordBytes);
      polygonCursor += kTriangleRecordBytes;
      if (twoSided || s32(gte.readData(reg::kMac0)) > 0) {
        emitWholeTriangle({w1, corner2, 0, colourA, colourB, 0, polygonCursor}, false);
      }
      continue;
    }

    // In w2, bits 2 to 10 hold corner 3's slot and bits 11 to 19 hold its colour index. Replacing
    // SXY0 with corner 3 lets the second facing test cover corners 3, 1, 2.
    const std::uint32_t w2 = memory->mem_r32(polygonCursor + 8);
    const std::uint32_t corner3 = w2 & 0x7FC;
    const psx::gte::ProjectedVertex v3 = memory->loadVertex(mem::kScreenWords + corner3);
    memory->storeVertex(p + 44, v3);
    const std::uint32_t colourD = colours + ((w2 >> 9) & 0x7FC);
    const bool twoSided = (w0 & 1) != 0;
    std::int32_t first = 0;
    if (!twoSided) {
      first = s32(gte.readData(reg::kMac0));
      gte.writeData(reg::kSxy0, v3.screen);
      gte.execute(kNclip);
    }
    w0 = memory->mem_r32(polygonCursor + kQuadRecordBytes);
    polygonCursor += kQuadRecordBytes;
    const WholePolygon quad{w1, corner2, corner3, colourA, colourB, colourD, polygonCursor};
    if (twoSided) {
      emitWholeQuad(quad);
      continue;
    }
    const std::int32_t second = s32(gte.readData(reg::kMac0));
    // Cases: if first < 0 and second > 0, both halves face the camera and the whole quad is
    // emitted. If first < 0 and second <= 0, only corners 0, 1, 2 are drawn. If neither faces,
    // nothing is drawn.
    if (first < 0) {
      if (second > 0) {
        emitWholeQuad(quad);
      } else {
        emitWholeTriangle(quad, false);
      }
    } else if (second > 0) {
      // Only the half of corners 3, 1, 2 faces the camera.
      memory->storeVertex(p + 8, v3);
      // emitWholeTriangle reads its first depth through result[0], so corner 3 must replace corner
      // 0 there.
      result[0] = corner3;
      emitWholeTriangle({w1, corner2, corner3, colourD, colourB, colourD, polygonCursor}, true);
    }
  }
}

void PairedActor::emitWholeTriangle(const WholePolygon& polygon, bool useCornerThreeUv) {
  // The corners' slots come in through result[0], result[1] and corner2. result is reused for
  // outputs afterwards.
  const std::uint32_t z0 = memory->mem_r16(recordOfSlot(result[0]));
  const std::uint32_t z1 = memory->mem_r16(recordOfSlot(result[1]));
  const std::uint32_t z2 = memory->mem_r16(recordOfSlot(polygon.corner2));
  result = {z0, z1};
  result[1] = z1 >> 1;
  const std::uint32_t bias = u32((s32(polygon.w1) >> 28) * 4) << (u32(binShift) & 31);
  // The weights 1.5 + 1.5 + 1 total four, so a triangle's sum is on the same scale as a quad's
  // four-depth sum. For example, three depths of 100 give 100 + 50 + 100 + 50 + 100 = 400, the
  // same as a quad at depth 100. The bias is w1's signed top nibble times 4 << binShift, so -1
  // moves the bin index down by four.
  const std::uint32_t sum = z0 + (z0 >> 1) + z1 + result[1] + z2 + bias - u32(depthBias);
  std::uint32_t index = 0;
  const std::uint32_t bin = binOf(sum, index);
  result[0] = index;
  // A non-positive depth sum leaves no bin, and nothing of this polygon is linked.
  if (bin == 0) return;
  result[0] = bin;
  const std::uint32_t p = bins.cursor;
  const std::uint32_t t2 = memory->mem_r32(polygon.recordEnd - 4);
  memory->mem_w32(p + 16, memory->mem_r32(polygon.colour1));
  memory->mem_w32(p + 28, memory->mem_r32(colours + colourOffset2(polygon.w1)));
  memory->mem_w32(p + 4, (memory->mem_r32(polygon.colour0) & 0xFFFFFF) | semiTransparent(polygon.w1) |
                             kTriangleCommand);
  memory->mem_w32(p + 12, memory->mem_r32(polygon.recordEnd - 12));
  // Corner 3's u, v sits in the high half of the last texture word and overrides the first
  // vertex's u, v.
  if (useCornerThreeUv) memory->mem_w16(p + 12, static_cast<std::uint16_t>(t2 >> 16));
  memory->mem_w32(p, kTriangleHeader);
  memory->mem_w32(p + 24, memory->mem_r32(polygon.recordEnd - 8));
  memory->mem_w32(p + 36, t2);
  result[1] = bins.link(bin);
}

void PairedActor::emitWholeQuad(const WholePolygon& polygon) {
  const std::uint32_t z0 = memory->mem_r16(recordOfSlot(result[0]));
  const std::uint32_t z1 = memory->mem_r16(recordOfSlot(result[1]));
  const std::uint32_t z2 = memory->mem_r16(recordOfSlot(polygon.corner2));
  const std::uint32_t z3 = memory->mem_r16(recordOfSlot(polygon.corner3));
  result = {z0, z1};
  const std::uint32_t bias = u32((s32(polygon.w1) >> 28) * 4) << (u32(binShift) & 31);
  // A quad sums its four depths with equal weight, with no halving.
  const std::uint32_t sum = z0 + z1 + z2 + z3 + bias - u32(depthBias);
  std::uint32_t index = 0;
  const std::uint32_t bin = binOf(sum, index);
  result[0] = index;
  if (bin == 0) return;
  result[0] = bin;
  const std::uint32_t p = bins.cursor;
  const std::uint32_t t2 = memory->mem_r32(polygon.recordEnd - 4);
  memory->mem_w32(p + 16, memory->mem_r32(polygon.colour1));
  memory->mem_w32(p + 28, memory->mem_r32(colours + colourOffset2(polygon.w1)));
  memory->mem_w32(p + 40, memory->mem_r32(polygon.colour3));
  memory->mem_w32(p + 4, (memory->mem_r32(polygon.colour0) & 0xFFFFFF) | semiTransparent(polygon.w1) |
                             kQuadCommand);
  memory->mem_w32(p, kQuadHeader);
  memory->mem_w32(p + 12, memory->mem_r32(polygon.recordEnd - 12));
  memory->mem_w32(p + 24, memory->mem_r32(polygon.recordEnd - 8));
  memory->mem_w32(p + 36, t2);
  // The fourth vertex's u, v is the high half of the last texture word.
  memory->mem_w32(p + 48, t2 >> 16);
  result[1] = bins.link(bin);
}

void PairedActor::drawCut() {
  const std::uint32_t start = polygonCursor;
  for (std::uint32_t records = 0;; ++records) {
    const std::uint32_t w0 = memory->mem_r32(polygonCursor);
    if (polygonCursor == polygonEnd || !withinList(start, polygonCursor, polygonEnd, records)) return;
    const std::uint32_t w1 = memory->mem_r32(polygonCursor + 4);
    // In cut mode, w0's fields are 16 x vertex index: byte offsets into the 16-byte vertex
    // records. The screen slot of the same vertex is a quarter of that.
    result = {(w0 >> 9) & 0xFF0, w0 & 0xFF0};
    const bool quad = s32(w0) < 0;
    // Texture words follow w0 and w1, and also w2 in a quad, so the record is 20 or 24 bytes.
    const std::uint32_t m = quad ? 12 : 8;
    const std::uint32_t t0 = memory->mem_r32(polygonCursor + m);
    const std::uint32_t t1 = memory->mem_r32(polygonCursor + m + 4);
    const std::uint32_t t2 = memory->mem_r32(polygonCursor + m + 8);
    polygonCursor += m + 12;
    cutTriangle({w0,
                 w1,
                 {(w0 >> 18) & 0xFF0, (w0 >> 9) & 0xFF0, w0 & 0xFF0},
                 {colourOffset0(w1), colourOffset1(w1), colourOffset2(w1)},
                 {t0, t1, t2}});
    if (!quad) continue;
    // The second half: corners 3, 1, 2, with corner 3's colour and u, v.
    const std::uint32_t w2 = memory->mem_r32(polygonCursor - 16);
    // result is rebuilt here because cutTriangle overwrote it.
    result = {(w0 >> 9) & 0xFF0, w0 & 0xFF0};
    // Clearing the sign bit keeps cutTriangle from negating this half's facing. (w2 << 2) & 0xFF0
    // turns whole mode's 4 x slot into 16 x index, and the low half of the first texture word
    // becomes corner 3's u, v.
    cutTriangle({w0 & 0x7FFFFFFF,
                 w1,
                 {(w2 << 2) & 0xFF0, (w0 >> 9) & 0xFF0, w0 & 0xFF0},
                 {(w2 >> 9) & 0x7FC, colourOffset1(w1), colourOffset2(w1)},
                 {(t0 & 0xFFFF0000) | (t2 >> 16), t1, t2}});
  }
}

void PairedActor::cutTriangle(const CutTriangle& triangle) {
  psx::cpu::Gte& gte = core->gte();
  std::array<std::int32_t, 3> h{};
  for (unsigned i = 0; i < 3; ++i) h[i] = s32(memory->mem_r32(mem::kVertexRecords + kRecordHeight + triangle.records[i]));
  // The AND is negative only when all three heights are, that is, when the triangle lies wholly
  // below the cut, so it is dropped.
  if ((h[0] & h[1] & h[2]) < 0) return;
  std::array<std::uint32_t, 3> z{};
  std::array<psx::gte::ProjectedVertex, 3> v{};
  for (unsigned i = 0; i < 3; ++i) {
    z[i] = memory->mem_r32(mem::kVertexRecords + triangle.records[i]);
    v[i] = memory->loadVertex(mem::kScreenWords + triangle.records[i] / 4);
  }
  result = {v[1].screen, v[2].screen};
  const std::uint32_t p = bins.cursor;
  for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kSxy0 + i, v[i].screen);
  memory->storeVertex(p + 8, v[0]);
  memory->storeVertex(p + 20, v[1]);
  gte.execute(kNclip);
  memory->storeVertex(p + 32, v[2]);
  if ((triangle.w0 & 1) == 0) {
    // The first half of a quadrilateral runs its corners the other way.
    std::uint32_t facing = gte.readData(reg::kMac0);
    if (s32(triangle.w0) < 0) facing = 0 - facing;
    if (s32(facing) <= 0) return;
  }
  std::array<std::uint32_t, 3> c{};
  for (unsigned i = 0; i < 3; ++i) c[i] = memory->mem_r32(colours + triangle.colours[i]);
  const std::uint32_t bias = u32((s32(triangle.w1) >> 28) * 4) << (u32(binShift) & 31);
  // These are the same 1.5, 1.5, 1 depth weights the whole-mode triangle uses.
  const std::uint32_t sum = z[0] + (z[0] >> 1) + z[1] + (z[1] >> 1) + z[2] + bias - u32(depthBias);
  std::uint32_t index = 0;
  const std::uint32_t bin = binOf(sum, index);
  const std::array<std::uint32_t, 3>& t = triangle.textures;

  // The OR is non-negative only when no height is negative, so the triangle is emitted unchanged.
  if ((h[0] | h[1] | h[2]) >= 0) {
    if (bin == 0) return;
    memory->mem_w32(p + 4, (c[0] & 0xFFFFFF) | kTriangleCommand);
    memory->mem_w32(p + 16, c[1]);
    memory->mem_w32(p + 28, c[2]);
    memory->mem_w32(p + 12, t[0]);
    memory->mem_w32(p + 24, t[1]);
    memory->mem_w32(p + 36, t[2]);
    memory->mem_w32(p, kTriangleHeader);
    bins.link(bin);
    return;
  }

  memory->mem_w32(p + 12, t[0]);
  memory->mem_w32(p + 24, t[1]);
  if (bin == 0) return;
  cutCursor = p;
  // The loop walks the edges 0-1, 1-2 and 2-0. Each corner at or above the cut adds a 12-byte
  // vertex, and each edge whose ends lie on opposite sides adds a crossing. For example, heights
  // {5, -3, 2} give v0, crossing 0-1, crossing 1-2 and v2: four vertices, 48 bytes.
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned j = (i + 1) % 3;
    if (h[i] >= 0) {
      // Whole colour words are written, so the command byte at p + 7 is set only after the walk.
      memory->mem_w32(cutCursor + 4, c[i]);
      memory->storeVertex(cutCursor + 8, v[i]);
      memory->mem_w16(cutCursor + 12, static_cast<std::uint16_t>(t[i]));
      cutCursor += 12;
    }
    if ((h[i] < 0) != (h[j] < 0)) {
      cutEdge({h[i], h[j], c[i], v[i].screen, t[i], c[j], v[j].screen, t[j], placeOf(v[i]), placeOf(v[j])});
    }
  }
  // The ring order 0, 1, 2, 3 becomes 0, 1, 3, 2.
  if (cutCursor - p == 48) {
    // Two corners above the cut give four: the GPU wants the last two the
    // other way round.
    const psx::gte::ProjectedVertex third = memory->loadVertex(p + 32);
    const psx::gte::ProjectedVertex fourth = memory->loadVertex(p + 44);
    const std::uint32_t uv2 = memory->mem_r32(p + 36);
    const std::uint32_t colour2 = memory->mem_r32(p + 28);
    memory->mem_w32(p + 28, memory->mem_r32(p + 40));
    memory->mem_w32(p + 40, colour2);
    memory->storeVertex(p + 32, fourth);
    memory->storeVertex(p + 44, third);
    memory->mem_w32(p + 36, memory->mem_r32(p + 48));
    memory->mem_w32(p + 48, uv2);
    result = {third.screen, uv2};
    memory->mem_w8(p + 7, kQuadCommand >> 24);
    memory->mem_w32(p, kQuadHeader);
  } else {
    memory->mem_w8(p + 7, kTriangleCommand >> 24);
    memory->mem_w32(p, kTriangleHeader);
  }
  bins.link(bin);
}

void PairedActor::cutEdge(const CutEdge& edge) {
  psx::cpu::Gte& gte = core->gte();
  // t = h0 x 4096 / (h0 - h1) is the 12-bit fraction from A to where the height reaches zero.
  // Opposite signs keep the divisor non-zero and t within 0 to 4096. For example, h0 = 5 and h1 =
  // -3 give 20480 / 8 = 2560, or 0.625.
  psx::cpu::divide(*core, {u32(edge.h0) * 4096, u32(edge.h0) - u32(edge.h1)});
  const std::uint32_t t = core->lo;
  const auto byte = [](std::uint32_t word, unsigned n) { return (word >> (8 * n)) & 0xFF; };
  const auto mac = [&](unsigned n) { return gte.readData(reg::kMac1 + n); };

  // kIntpl moves each IR component toward the matching far-colour register by IR0 / 4096. The same
  // t is then used for the colour, the position and u, v.
  gte.writeData(reg::kIr0, t);
  for (unsigned n = 0; n < 3; ++n) {
    gte.writeData(reg::kIr1 + n, byte(edge.colourA, n));
    gte.writeControl(reg::kRfc + n, byte(edge.colourB, n));
  }
  gte.execute(kIntpl);
  // The blended colour has a zero top byte; if it lands on the first vertex, the command byte
  // written afterwards replaces it.
  memory->mem_w32(cutCursor + 4, (mac(2) << 16) + (mac(1) << 8) + mac(0));

  const auto half = [](std::uint32_t word, unsigned n) { return u32(static_cast<std::int16_t>(word >> (16 * n))); };
  for (unsigned n = 0; n < 2; ++n) {
    gte.writeData(reg::kIr1 + n, half(edge.screenA, n));
    gte.writeControl(reg::kRfc + n, half(edge.screenB, n));
  }
  gte.execute(kIntpl);
  psx::gte::ProjectedVertex crossing;
  crossing.screen = (mac(1) << 16) | (mac(0) & 0xFFFF);
  // The float position follows the same fraction, so the crossing lies where the integer screen
  // position does.
  const float f = static_cast<float>(s32(t)) * (1.0f / 4096.0f);
  crossing.x = edge.placeA[0] + f * (edge.placeB[0] - edge.placeA[0]);
  crossing.y = edge.placeA[1] + f * (edge.placeB[1] - edge.placeA[1]);
  memory->storeVertex(cutCursor + 8, crossing);

  for (unsigned n = 0; n < 2; ++n) {
    gte.writeData(reg::kIr1 + n, byte(edge.textureA, n));
    gte.writeControl(reg::kRfc + n, byte(edge.textureB, n));
  }
  gte.execute(kIntpl);
  // The two blended texture bytes pack back as u in the low byte and v in the high byte.
  memory->mem_w16(cutCursor + 12, static_cast<std::uint16_t>(mac(0) + (mac(1) << 8)));
  cutCursor += 12;
}

bool PairedActor::mergeBins() {
  // With nothing binned, the guest's primitive cursor is left unchanged.
  if (bins.empty()) return false;
  psx::cpu::Gte& gte = core->gte();
  const LocalBins::Target target{static_cast<std::uint8_t>(gte.readControl(reg::kRbk)),
                                 s32(gte.readControl(reg::kGbk)), memory->mem_r32(mem::kFirstBin)};
  const bool merged = bins.merge(target);
  // The guest's primitive cursor moves past the packets written here, so later guest drawing
  // starts after them.
  memory->mem_w32(mem::kPrimitiveCursor, bins.cursor);
  return merged;
}

}  // namespace zolte1::actors
