// The polygon stage of the object emitter: walks the model's polygon list,
// culls each face against the view and by facing, writes one GPU packet per
// visible face at the primitive cursor and links it into the local bins.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/actor_emitter.h"
#include "titles/zolte1/render/gte_registers.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = emitter_memory;

using gte_register::kRtps;
using gte_register::kNclip;
// Bit 31 of binShift marks a clipped object whose screen slots hold outcode words; the shift
// itself is taken from bits 0-4.
constexpr std::uint32_t kClipBit = 0x80000000;
// A face is dropped only when every one of its vertices shares one of these five outcode bits.
constexpr std::uint32_t kOutcodeBits = 0x1F;
constexpr std::uint32_t kSemiTransparent = 0x02000000;

// No model of the game comes near this many faces; a polygon list whose
// length says more is a guest-data fault and is cut there.
constexpr std::uint32_t kMostFaces = 0x4000;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Each field is a nine-bit index times four, a byte offset into the per-vertex words: vertexA
// takes bits 22-30, vertexB 13-21 and vertexC 4-12; the colour offsets use bits 19-27, 10-18 and
// 1-9 of word 1.
std::uint32_t vertexA(std::uint32_t w0) { return (w0 >> 20) & 0x7FC; }
std::uint32_t vertexB(std::uint32_t w0) { return (w0 >> 11) & 0x7FC; }
std::uint32_t vertexC(std::uint32_t w0) { return (w0 >> 2) & 0x7FC; }
std::uint32_t colourA(std::uint32_t w1) { return (w1 >> 17) & 0x7FC; }
std::uint32_t colourB(std::uint32_t w1) { return (w1 >> 8) & 0x7FC; }
std::uint32_t colourC(std::uint32_t w1) { return (w1 << 1) & 0x7FC; }
// The signed depth bias of word 1, in pairs of bins.
std::int32_t binBias(std::uint32_t w1) { return s32(w1) >> 28; }
std::uint32_t semiTransparent(std::uint32_t w1) { return (w1 & 1) != 0 ? kSemiTransparent : 0; }

// Flag bits of word 0. Bit 2 means lit for a triangle, but it selects a sprite when bit 31 is set.
constexpr std::uint32_t kHidden = 8;
constexpr std::uint32_t kLit = 4;
constexpr std::uint32_t kTextured = 2;
constexpr std::uint32_t kDoubleSided = 1;

void reportLongList(std::uint32_t list) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "object emitter: the polygon list at 0x{:08X} runs past {} faces; the rest is not drawn "
               "(reported once)", list, kMostFaces);
}

}  // namespace

std::uint32_t ActorEmitter::depthAt(std::uint32_t offset) { return emit.mem_r32(depths + offset); }

void ActorEmitter::drawPolygons() {
  beginPolygons(depthTable(vertexCount()));
  // list is the word before the first record, so offsets from it compare unsigned and an overshoot
  // past polygonsEnd compares larger.
  const std::uint32_t list = polygons - 4;
  // Each draw method moves polygons past its record and reloads polygonWord, and that is how the
  // loop advances.
  for (std::uint32_t faces = 0; polygons != polygonsEnd; ++faces) {
    // A length that is no multiple of the records steps over the end.
    if (polygons - list > polygonsEnd - list) return;
    if (faces == kMostFaces) return reportLongList(list);
    const std::uint32_t second = emit.mem_r32(polygons + 4);
    // Bit 31 clear is a triangle; bit 31 with bit 2 is a sprite; bit 31 alone is a quad.
    if (s32(polygonWord) >= 0) {
      drawTriangle(second);
    } else if ((polygonWord & 4) != 0) {
      drawSprite(second);
    } else {
      drawQuad(second);
    }
  }
}

std::optional<std::array<psx::gte::ProjectedVertex, 4>> ActorEmitter::screens(
    const std::array<std::uint32_t, 4>& offsets, std::uint32_t n) {
  std::array<psx::gte::ProjectedVertex, 4> v{};
  std::uint32_t common = ~0u;
  for (std::uint32_t i = 0; i < n; ++i) {
    v[i] = emit.loadVertex(mem::kScreenWords + offsets[i]);
    // The AND keeps only those outcode bits that every vertex shares.
    common &= v[i].screen;
  }
  if ((binShift & kClipBit) == 0) return v;
  if ((common & kOutcodeBits) != 0) return std::nullopt;
  // A clipped object's slots hold outcode words: the screen word is the
  // stored word shifted down, and a slot without a noted place takes its
  // coordinates from the shifted word's halves.
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t slot = mem::kScreenWords + offsets[i];
    std::optional<psx::cpu::GtePlace> place;
    emit.readPlaces(slot, std::span(&place, 1));
    v[i].screen = u32(s32(v[i].screen) >> 5);
    if (!place) psx::gte::vertexPos(v[i].screen, v[i].x, v[i].y);
  }
  return v;
}

void ActorEmitter::drawTriangle(std::uint32_t second) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t w0 = polygonWord;
  const bool textured = (w0 & kTextured) != 0;
  const std::array<std::uint32_t, 4> offsets{vertexA(w0), vertexB(w0), vertexC(w0), 0};
  const auto v = screens(offsets, 3);
  if (!v) {
    // Records are 8 bytes, or 20 when textured; a culled face still steps over its record.
    polygons += textured ? 20 : 8;
    polygonWord = emit.mem_r32(polygons);
    return;
  }
  for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kSxy0 + i, (*v)[i].screen);
  gte.execute(kNclip);
  const std::uint32_t p = bins.cursor;
  // Vertices go into the packet at the cursor before the facing test. The cursor moves only when
  // the packet is linked, so a culled face's writes are overwritten later.
  emit.storeVertex(p + 8, (*v)[0]);
  // Textured packets have a 12-byte stride (colour, xy, uv) and untextured ones an 8-byte stride
  // (colour, xy).
  if (textured) {
    polygons += 12;
    emit.storeVertex(p + 20, (*v)[1]);
    emit.storeVertex(p + 32, (*v)[2]);
  } else {
    emit.storeVertex(p + 16, (*v)[1]);
    emit.storeVertex(p + 24, (*v)[2]);
  }
  // polygons now points past the record, so the three texture words sit at polygons - 12 to
  // polygons - 4 when linkTriangle reads them.
  polygons += 8;
  polygonWord = emit.mem_r32(polygons);
  if ((w0 & kHidden) != 0) return;
  const std::int32_t area = s32(gte.readData(reg::kMac0));
  // Single-sided faces need a positive NCLIP area and double-sided ones any nonzero area, so an
  // area of -5 culls only the single-sided face.
  if ((w0 & kDoubleSided) != 0 ? area == 0 : area <= 0) return;
  drawTriangleTail({second,
                    {offsets[0], offsets[1], offsets[2]},
                    colours + colourA(second),
                    static_cast<std::uint8_t>(textured),
                    0,
                    static_cast<std::uint8_t>((w0 & kLit) != 0)});
}

void ActorEmitter::drawQuad(std::uint32_t second) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t w0 = polygonWord;
  const std::uint32_t w2 = emit.mem_r32(polygons + 8);
  const bool textured = (w0 & kTextured) != 0;
  // The third word gives D's vertex offset in its low bits and D's colour offset in bits 11-19.
  const std::array<std::uint32_t, 4> offsets{vertexA(w0), vertexB(w0), vertexC(w0), w2 & 0x7FC};
  const auto v = screens(offsets, 4);
  // Quad records are 12 bytes, or 24 when textured; hidden quads are dropped here, before any GTE
  // work.
  if (!v || (w0 & kHidden) != 0) {
    polygons += textured ? 24 : 12;
    polygonWord = emit.mem_r32(polygons);
    return;
  }
  for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kSxy0 + i, (*v)[i].screen);
  gte.execute(kNclip);
  const std::uint32_t p = bins.cursor;
  emit.storeVertex(p + 8, (*v)[0]);
  if (textured) {
    polygons += 12;
    emit.storeVertex(p + 20, (*v)[1]);
    emit.storeVertex(p + 32, (*v)[2]);
    emit.storeVertex(p + 44, (*v)[3]);
  } else {
    emit.storeVertex(p + 16, (*v)[1]);
    emit.storeVertex(p + 24, (*v)[2]);
    emit.storeVertex(p + 32, (*v)[3]);
  }
  // faceQuad reads MAC0 from the NCLIP of A, B, C just run, so nothing may use the GTE in between.
  const std::uint8_t facing = faceQuad((w0 & kDoubleSided) != 0, (*v)[3].screen);
  polygonWord = emit.mem_r32(polygons + 12);
  polygons += 12;
  const std::uint32_t colourD = colours + ((w2 >> 9) & 0x7FC);
  const auto tex = static_cast<std::uint8_t>(textured);
  // Bit 0 means A, B, C faces the viewer and bit 1 means D, B, C does. One visible half is drawn
  // as a triangle and both as the whole quad; D takes A's packet slot for the second half.
  switch (facing) {
    case 1:
      drawTriangleTail({second, {offsets[0], offsets[1], offsets[2]}, colours + colourA(second), tex, 0, 0});
      break;
    case 2:
      emit.storeVertex(p + 8, (*v)[3]);
      drawTriangleTail({second, {offsets[3], offsets[1], offsets[2]}, colourD, tex, 1, 0});
      break;
    case 3:
      drawWholeQuad({second, offsets, colours + colourA(second), colourD, tex});
      break;
    default:
      break;
  }
}

// D replaces A in SXY0, so D, B, C winds opposite to A, B, C. A single-sided quad's halves are
// therefore visible on a negative first area and a positive second one: abc = -10 and dbc = 7
// gives 3.
std::uint8_t ActorEmitter::faceQuad(bool doubleSided, std::uint32_t screenD) {
  psx::cpu::Gte& gte = core.gte();
  const std::int32_t abc = s32(gte.readData(reg::kMac0));
  gte.writeData(reg::kSxy0, screenD);
  gte.execute(kNclip);
  const std::int32_t dbc = s32(gte.readData(reg::kMac0));
  if (doubleSided) return static_cast<std::uint8_t>((abc != 0 ? 1 : 0) | (dbc != 0 ? 2 : 0));
  return static_cast<std::uint8_t>((abc < 0 ? 1 : 0) | (dbc > 0 ? 2 : 0));
}

void ActorEmitter::drawTriangleTail(const Triangle& triangle) { linkTriangle(triangle, readColours(triangle)); }

ActorEmitter::TriangleColours ActorEmitter::readColours(const Triangle& t) {
  return {{emit.mem_r32(t.colour) & 0xFFFFFF, emit.mem_r32(colours + colourB(t.second)),
           emit.mem_r32(colours + colourC(t.second))}};
}

void ActorEmitter::linkTriangle(const Triangle& t, const TriangleColours& c) {
  const std::uint32_t p = bins.cursor;
  const std::int32_t da = s32(depthAt(t.vertices[0]));
  const std::int32_t db = s32(depthAt(t.vertices[1]));
  const std::int32_t dc = s32(depthAt(t.vertices[2]));
  // The depth sum weighs A and B at one and a half and C at one, less depthBase: depths of 100
  // each with base 0 give 400.
  const std::int32_t sum = s32(u32(da) + u32(da / 2) + u32(db) + u32(db / 2) + u32(dc) - u32(depthBase));
  // The bias counts pairs of bins and is added after the shift: 400 with shift 2 and bias -1 gives
  // 98.
  const std::int32_t bin = s32(u32(2 * binBias(t.second)) + (u32(sum) >> (binShift & 31)));
  if (t.textured != 0) {
    if (sum < 0 || bin < 0) return;
    const std::uint32_t t0 = emit.mem_r32(polygons - 12);
    const std::uint32_t t1 = emit.mem_r32(polygons - 8);
    const std::uint32_t t2 = emit.mem_r32(polygons - 4);
    emit.mem_w32(p + 28, c.words[2]);
    emit.mem_w32(p + 16, c.words[1]);
    // Command 0x34 is the textured Gouraud triangle and 0x30 below is the untextured one; the
    // first colour's top byte was cleared to take the command.
    emit.mem_w32(p + 4, c.words[0] + 0x34000000u + semiTransparent(t.second));
    emit.mem_w32(p + 12, t0 + fadeWord);
    // For the D, B, C half, the first texture coordinates are D's, taken from the high half of the
    // third texture word.
    if (t.halfUv != 0) emit.mem_w16(p + 12, static_cast<std::uint16_t>(t2 >> 16));
    emit.mem_w32(p, 0x09000000);
    emit.mem_w32(p + 24, t1);
    emit.mem_w32(p + 36, t2);
  } else {
    emit.mem_w32(p + 4, c.words[0] + 0x30000000u);
    emit.mem_w32(p + 12, c.words[1]);
    emit.mem_w32(p + 20, c.words[2]);
    if (sum < 0 || bin < 0) return;
    // Tag 6 counts the words after the tag; the colours were already written, but a packet that is
    // not linked stays unused.
    emit.mem_w32(p, 0x06000000);
  }
  leftV1 = bins.link(binBase + 8 * u32(bin));
}

void ActorEmitter::drawWholeQuad(const Quad& q) {
  const std::uint32_t p = bins.cursor;
  const std::uint32_t c0 = emit.mem_r32(q.colourA) & 0xFFFFFF;
  const std::uint32_t c1 = emit.mem_r32(colours + colourB(q.second));
  const std::uint32_t c2 = emit.mem_r32(colours + colourC(q.second));
  const std::uint32_t c3 = emit.mem_r32(q.colourD);
  std::uint32_t depthSum = 0;
  for (const std::uint32_t vertex : q.vertices) depthSum += depthAt(vertex);
  // Here the bias is shifted up and added before the shift, which gives the same 2*bias bins: sum
  // 400 with shift 2 and bias -1 adds -8, and 392 >> 2 = 98.
  const std::int32_t bias = s32(u32(binBias(q.second) * 2) << (binShift & 31));
  const std::int32_t sum = s32(depthSum - u32(depthBase));
  const std::int32_t biased = s32(u32(sum) + u32(bias));
  if (q.textured != 0) {
    if (sum < 0 || biased < 0) return;
    const std::uint32_t t0 = emit.mem_r32(polygons - 12);
    const std::uint32_t t1 = emit.mem_r32(polygons - 8);
    const std::uint32_t t2 = emit.mem_r32(polygons - 4);
    emit.mem_w32(p + 40, c3);
    emit.mem_w32(p + 28, c2);
    emit.mem_w32(p + 16, c1);
    // Command 0x3C is the textured Gouraud quad and 0x38 the untextured one; D's texture
    // coordinates come from the third word's high half.
    emit.mem_w32(p + 4, c0 + 0x3C000000u + semiTransparent(q.second));
    emit.mem_w32(p, 0x0C000000);
    emit.mem_w32(p + 12, t0 + fadeWord);
    emit.mem_w32(p + 24, t1);
    emit.mem_w32(p + 36, t2);
    emit.mem_w32(p + 48, t2 >> 16);
  } else {
    emit.mem_w32(p + 4, c0 + 0x38000000u);
    emit.mem_w32(p + 12, c1);
    emit.mem_w32(p + 20, c2);
    emit.mem_w32(p + 28, c3);
    // An untextured quad with a sum of 0 or more gets its tag even when the bias makes it
    // negative, but it is then left unlinked.
    if (sum < 0) return;
    emit.mem_w32(p, 0x08000000);
    if (biased < 0) return;
  }
  leftV1 = bins.link(binBase + 8 * (u32(biased) >> (binShift & 31)));
}

void ActorEmitter::drawSprite(std::uint32_t second) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t w0 = polygonWord;
  const std::uint32_t centre = vertexA(w0);
  const std::uint32_t p = bins.cursor;
  // A sprite uses one centre vertex, and its record is 20 bytes.
  std::uint32_t s = emit.mem_r32(mem::kScreenWords + centre);
  if ((binShift & kClipBit) != 0) {
    if ((s & kOutcodeBits) != 0) {
      polygonWord = emit.mem_r32(polygons + 20);
      polygons += 20;
      return;
    }
    s = u32(s32(s) >> 5);
  }
  const std::uint32_t d = depthAt(centre);
  const std::uint32_t colour = emit.mem_r32(colours + colourA(second));
  // Only the depth row of the rotation stays: V0 projects to depth d, and
  // MAC0 gives the perspective size factor at that depth.
  gte.writeControl(reg::kDqa, 0x100);
  gte.writeControl(reg::kDqb, 0);
  gte.writeControl(reg::kRotation0 + 3, 0);
  gte.writeControl(reg::kRotation0 + 4, 0);
  gte.writeControl(reg::kTrz, d);
  gte.execute(kRtps);
  // Bit 3 of word 0 adds 8 to the depth sum: with d = 100 and base 0, the sum is 400 or 408.
  const std::int32_t sum = s32((w0 & 8) + 4 * d - u32(depthBase));
  polygonWord = emit.mem_r32(polygons + 20);
  polygons += 20;
  if (sum <= 0) return;
  // IR0 is the perspective factor, and IR1 and IR2 are the nine-bit sizes from bits 10-18 and 1-9
  // of word 1; GPF multiplies them into MAC1 and MAC2.
  gte.writeData(reg::kIr0, u32(s32(gte.readData(reg::kMac0)) >> 12));
  gte.writeData(reg::kIr1, (second >> 10) & 0x1FF);
  gte.writeData(reg::kIr2, (second >> 1) & 0x1FF);
  gte.execute(reg::kGpf);
  const std::int32_t mac1 = s32(gte.readData(reg::kMac1));
  const std::int32_t mac2 = s32(gte.readData(reg::kMac2));
  const std::int32_t sx = static_cast<std::int16_t>(s);
  const std::int32_t sy = static_cast<std::int16_t>(s >> 16);
  // mac1 >> 12 is the half width: mac1 = 0x8000 gives right = sx + 8 and left = sx - 8, and
  // heights work the same way.
  const std::int32_t right = sx + (mac1 >> 12);
  const std::int32_t left = right - (mac1 >> 11);
  const std::int32_t bottom = sy + (mac2 >> 12);
  const std::int32_t top = bottom - (mac2 >> 11);
  const std::uint32_t t0 = emit.mem_r32(polygons - 12);
  const std::uint32_t t1 = emit.mem_r32(polygons - 8);
  const std::uint32_t t2 = emit.mem_r32(polygons - 4);
  const auto corner = [&](std::uint32_t at, std::int32_t x, std::int32_t y) {
    emit.mem_w16(at, static_cast<std::uint16_t>(x));
    emit.mem_w16(at + 2, static_cast<std::uint16_t>(y));
  };
  // Command 0x2C is a flat textured quad; the corners go top-left, top-right, bottom-left,
  // bottom-right.
  emit.mem_w32(p + 4, colour + 0x2C000000u + semiTransparent(second));
  emit.mem_w32(p + 12, t0);
  emit.mem_w32(p + 20, t1);
  emit.mem_w32(p + 28, t2);
  emit.mem_w32(p + 36, t2 >> 16);
  corner(p + 8, left, top);
  corner(p + 16, right, top);
  corner(p + 24, left, bottom);
  corner(p + 32, right, bottom);
  emit.mem_w32(p, 0x09000000);
  // Sprites take no bias: the bin is sum >> shift.
  leftV1 = bins.link(binBase + 8 * (u32(sum) >> (binShift & 31)));
}

}  // namespace zolte1::actors
