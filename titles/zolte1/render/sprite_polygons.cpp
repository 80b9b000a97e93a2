// The polygon half of the sprite queue: lit vertex colours for models that
// carry normals, then one GPU polygon per face at the primitive cursor,
// linked into the model's local bins.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/sprite_queue.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = sprite_queue_memory;

constexpr std::uint32_t kNclip = 0x4B400006;
constexpr std::uint32_t kMvmvaRotation = 0x4A49E012;
constexpr std::uint32_t kMvmvaLightColour = 0x4A45E012;
constexpr std::uint32_t kClipBit = 0x80000000;
constexpr std::uint32_t kSemiTransparent = 0x02000000;
// Shade words up to this draw lit faces semi-transparent.
constexpr std::uint32_t kTranslucentShade = 0x3FFFFF;
// Light words from this up carry a highlight level in bits 28-31.
constexpr std::uint32_t kHighlit = 0x10000000;
// Flat faces of models nearer than this are never dropped for facing.
constexpr std::int32_t kNearModel = 2048;
// Added to a screen-word slot address, gives the same vertex's depth word, because projectVertices
// stores vertex i at kScreenWords + 4i and its depth at kDepths + 4i.
constexpr std::uint32_t kDepthOffset = mem::kDepths - mem::kScreenWords;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// A seven-bit index starting at bit low; polygon words pack four of them at bits 23, 16, 9 and 2.
std::uint32_t field(std::uint32_t word, unsigned low) { return (word >> low) & 0x7F; }
std::uint32_t vertexSlot(std::uint32_t index) { return mem::kScreenWords + 4 * index; }

struct Background {
  std::uint32_t r = 0;
  std::uint32_t g = 0;
  std::uint32_t b = 0;
};

// Spreads the light word's three low bytes to 12-bit background values: 0x00203040 gives r 0x400,
// g 0x300, b 0x200.
Background background(std::uint32_t light) {
  return {(light & 0xFF) << 4, (light >> 4) & 0xFF0, (light >> 12) & 0xFF0};
}

// IR0 for the normal's scale, then the colour through CC over the white
// light colour matrix and the light word's background; leaves RGB2.
void shadeNormal(psx::cpu::Gte& gte, std::uint32_t light) {
  // Bits 24-27 of the light word, doubled: a top byte of 0x15 gives IR0 10.
  gte.writeData(reg::kIr0, (light >> 23) & 0x1E);
  gte.execute(reg::kGpf);
  const Background bk = background(light);
  gte.writeData(reg::kRgbc, 0x00FFFFFF);
  gte.writeControl(reg::kRbk, bk.r);
  gte.writeControl(reg::kGbk, bk.g);
  gte.writeControl(reg::kBbk, bk.b);
  gte.execute(reg::kCc);
}

// The highlight: where IR1 passes the light's threshold, the three channels
// brighten by twice the excess, each saturating at 0xFF.
std::uint32_t highlight(psx::cpu::Gte& gte, std::uint32_t colour, std::uint32_t light) {
  // Example: light 0x30000040 gives threshold 0x400 + 3 * 128 = 1408; IR1 1600 gives excess 192,
  // so red is 1600 + 384 = 1984, stored as 1984 >> 4 = 0x7C.
  const std::int32_t threshold = s32(background(light).r + 128 * (light >> 28));
  const std::int32_t ir1 = s32(gte.readData(reg::kIr1));
  const std::int32_t e = ir1 - threshold;
  if (e <= 0) return colour;
  const std::int32_t s = 2 * e;
  const std::int32_t r = ir1 + s;
  const std::int32_t g = s32(gte.readData(reg::kIr2)) + s;
  const std::int32_t b = s32(gte.readData(reg::kIr3)) + s;
  // Green and blue drop their low four bits before moving to bits 8-15 and 16-23 of the packed
  // colour.
  return (r >= 4096 ? 0xFFu : u32(r) >> 4) + (g >= 4096 ? 0xFF00u : (u32(g) & ~0xFu) << 4) +
         (b >= 4096 ? 0xFF0000u : (u32(b) & ~0xFu) << 12);
}

// A flat face's channel: the product's whole part, the boost and the
// level colour, saturating at 4,095.
std::int32_t flatChannel(std::uint32_t mac, std::int32_t boost, std::uint32_t level) {
  return (s32(mac) >> 12) + boost + 16 * s32(level & 0xFF);
}

}  // namespace

void SpriteQueue::lightVertices(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  // projectVertices let only counts of 1 to 127 through.
  const std::uint32_t n = emit.mem_r8(model) & 0x7F;
  // The shade word's top ten bits, arithmetic-shifted down, are the byte offset into the light
  // words. The light word's low 24 bits are the floor that vertex colours are raised to.
  const std::uint32_t light = emit.mem_r32(mem::kLightWords + u32(s32(emit.mem_r32(record + 76)) >> 22));
  const std::uint32_t floor = light & 0x00FFFFFF;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Normals follow the 16-byte header at three signed bytes each, and go to IR3, IR1, IR2 in
    // that order before rotation.
    const std::uint32_t normal = model + 16 + 3 * i;
    gte.writeData(reg::kIr3, u32(static_cast<std::int8_t>(emit.mem_r8(normal))));
    gte.writeData(reg::kIr1, u32(static_cast<std::int8_t>(emit.mem_r8(normal + 1))));
    gte.writeData(reg::kIr2, u32(static_cast<std::int8_t>(emit.mem_r8(normal + 2))));
    gte.execute(kMvmvaRotation);
    shadeNormal(gte, light);
    const std::uint32_t c = gte.readData(reg::kRgb2);
    std::uint32_t colour = c;
    // With no highlight level, or when the colour word is below the floor as a signed difference,
    // the colour is only raised to the floor. Otherwise highlight may brighten it.
    if (light < kHighlit || s32(c - floor) < 0) {
      if (s32(c - floor) < 0) colour = floor;
    } else {
      colour = highlight(gte, c, light);
    }
    emit.mem_w32(mem::kLitColours + 4 * i, colour);
  }
  // v0 and v1 keep the sign-extended bytes just after the normal list, as the guest routine leaves
  // them in those registers.
  v0 = u32(static_cast<std::int8_t>(emit.mem_r8(model + 17 + 3 * n)));
  v1 = u32(static_cast<std::int8_t>(emit.mem_r8(model + 18 + 3 * n)));
  // From here drawGouraud reads per-vertex colours from the lit table instead of the model's own
  // list.
  colours = mem::kLitColours;
}

void SpriteQueue::drawPolygon(const PolygonWords& words) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t w0 = words.w0;
  // A triangle repeats c's index as d, so its c and d slots are one address; the draw paths use
  // this to tell quads from triangles.
  const std::uint32_t addresses[4] = {vertexSlot(field(w0, 23)), vertexSlot(field(w0, 16)), vertexSlot(field(w0, 9)),
                                      vertexSlot(field(w0, 2))};
  v0 = addresses[0];
  v1 = addresses[1];
  // The AND of all four screen words. For clipped models their low four bits are outcode bits, and
  // any bit left set means every corner is past the same edge.
  std::uint32_t common = ~0u;
  for (unsigned k = 0; k < 4; ++k) {
    slots[k] = emit.loadVertex(addresses[k]);
    common &= slots[k].screen;
  }
  if ((modelFlags & kClipBit) != 0) {
    if ((common & 0xF) != 0) return;
    // A clipped model's slots hold outcode words: the screen word is the
    // stored word shifted down, and a slot without a noted place takes its
    // whole-pixel position.
    for (unsigned k = 0; k < 4; ++k) {
      std::optional<psx::cpu::GtePlace> place;
      emit.readPlaces(addresses[k], std::span(&place, 1));
      // Undoes outcode's shift by five, restoring the plain screen word.
      slots[k].screen = u32(s32(slots[k].screen) >> 5);
      if (!place) {
        psx::gte::vertexPos(slots[k].screen, slots[k].x, slots[k].y);
        slots[k].depth = 0;
      }
    }
  }
  // NCLIP over a, b, c leaves the winding in MAC0, which each draw path reads as its facing test.
  for (unsigned k = 0; k < 3; ++k) gte.writeData(reg::kSxy0 + k, slots[k].screen);
  gte.execute(kNclip);
  const PolygonTail tail{words.w1, addresses[2], addresses[3]};
  // The low bits choose the shading: bit 0 clear is Gouraud, 01 is one lit colour per face, 11 is
  // flat with colour pairs.
  if ((w0 & 1) == 0) {
    drawGouraud(tail);
  } else if ((w0 & 3) == 1) {
    drawLit(tail);
  } else {
    drawFlat(tail);
  }
}

namespace {

// Front-facing by the NCLIP already run over a, b, c; a quadrilateral seen
// from behind there is tried again over d, b, c, where it must turn the
// other way.
bool frontFacing(psx::cpu::Gte& gte, bool quad, std::uint32_t screenD) {
  if (s32(gte.readData(reg::kMac0)) > 0) return true;
  if (!quad) return false;
  gte.writeData(reg::kSxy0, screenD);
  gte.execute(kNclip);
  return s32(gte.readData(reg::kMac0)) < 0;
}

// The face normal is w1's top three bytes, signed, in the same IR3, IR1, IR2 order as the vertex
// normals.
void loadFaceNormal(psx::cpu::Gte& gte, std::uint32_t w1) {
  gte.writeData(reg::kIr3, u32(s32(w1) >> 24));
  gte.writeData(reg::kIr1, u32(static_cast<std::int8_t>(w1 >> 16)));
  gte.writeData(reg::kIr2, u32(static_cast<std::int8_t>(w1 >> 8)));
}

}  // namespace

void SpriteQueue::drawGouraud(const PolygonTail& tail) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = v0;
  const std::uint32_t b = v1;
  const std::uint32_t p = bins.cursor;
  const std::uint32_t w1 = tail.w1;
  const auto colour = [&](unsigned low) { return emit.mem_r32(colours + 4 * field(w1, low)); };
  const auto depth = [&](std::uint32_t slot) { return emit.mem_r32(slot + kDepthOffset); };
  const bool quad = tail.c != tail.d;
  std::uint32_t sum = 0;
  if (!quad) {
    // A triangle needs a positive NCLIP; no second diagonal is tried.
    if (s32(gte.readData(reg::kMac0)) <= 0) return;
    const std::uint32_t ca = colour(23);
    const std::uint32_t cb = colour(16);
    const std::uint32_t cc = colour(9);
    v0 = depth(a);
    v1 = depth(b);
    const std::uint32_t szc = depth(tail.c);
    emit.storeVertex(p + 8, slots[0]);
    emit.storeVertex(p + 16, slots[1]);
    emit.storeVertex(p + 24, slots[2]);
    // c's depth counts twice, so a triangle's sum is on the same four-depth scale as a quad's,
    // less orient's nearBias. The first colour word is written before the sum is checked, so a
    // dropped face still leaves words at the cursor.
    sum = v0 + v1 + 2 * szc - u32(nearBias);
    v0 = sum;
    emit.mem_w32(p + 4, ca + 0x30000000);
    if (s32(sum) <= 0) return;
    emit.mem_w32(p + 12, cb);
    emit.mem_w32(p + 20, cc);
    // The bin is the sum over 32 plus w1's low two bits: sum 4096 with w1 & 3 = 1 gives bin 129,
    // pair kTable + 1032.
    v0 = u32(s32(sum) >> 5) + (w1 & 3);
    emit.mem_w32(p, 0x06000000);
  } else {
    // SXY0 now holds d, while MAC0 still holds the a, b, c result, which frontFacing checks first.
    gte.writeData(reg::kSxy0, slots[3].screen);
    if (!frontFacing(gte, true, slots[3].screen)) return;
    const std::uint32_t ca = colour(23);
    const std::uint32_t cb = colour(16);
    const std::uint32_t cc = colour(9);
    const std::uint32_t cd = colour(2);
    v0 = depth(a);
    v1 = depth(b);
    const std::uint32_t szc = depth(tail.c);
    const std::uint32_t szd = depth(tail.d);
    emit.storeVertex(p + 8, slots[0]);
    emit.storeVertex(p + 16, slots[1]);
    emit.storeVertex(p + 24, slots[2]);
    emit.storeVertex(p + 32, slots[3]);
    sum = v0 + v1 + szc + szd - u32(nearBias);
    v0 = u32(s32(sum) >> 5);
    if (s32(sum) <= 0) return;
    v0 = u32(s32(sum) >> 5) + (w1 & 3);
    emit.mem_w32(p + 4, ca + 0x38000000);
    emit.mem_w32(p + 12, cb);
    emit.mem_w32(p + 20, cc);
    emit.mem_w32(p + 28, cd);
    emit.mem_w32(p, 0x08000000);
  }
  // v0 and v1 end as the pair address and link's result, values that end passes back to the guest.
  const std::uint32_t pair = LocalBins::kTable + 8 * v0;
  v1 = bins.link(pair);
  v0 = pair;
}

void SpriteQueue::drawLit(const PolygonTail& tail) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = v0;
  const std::uint32_t b = v1;
  const std::uint32_t p = bins.cursor;
  const bool quad = tail.c != tail.d;
  if (!frontFacing(gte, quad, slots[3].screen)) return;
  const std::uint32_t light = emit.mem_r32(mem::kLightWords + u32(s32(shade) >> 22));
  loadFaceNormal(gte, tail.w1);
  // Vertices sit one word apart after the header and single colour word, unlike Gouraud's
  // colour-and-vertex pairs.
  emit.storeVertex(p + 8, slots[0]);
  emit.storeVertex(p + 12, slots[1]);
  gte.execute(kMvmvaRotation);
  emit.storeVertex(p + 16, slots[2]);
  emit.storeVertex(p + 20, slots[3]);
  shadeNormal(gte, light);
  const auto depth = [&](std::uint32_t slot) { return emit.mem_r32(slot + kDepthOffset); };
  // All four depths are summed even for a triangle, whose shared c and d slot is counted twice.
  const std::uint32_t m = depth(a) + depth(b) + depth(tail.c) + depth(tail.d) - u32(nearBias);
  if (s32(m) <= 0) return;
  v0 = quad ? 0x05000000 : 0x04000000;
  v1 = quad ? 0x28000000 : 0x20000000;
  // Dim shades draw semi-transparent and set bit 0 of modelFlags, which chainLocalBins reports as
  // the blend that link turns into a draw-mode packet.
  if (shade <= kTranslucentShade) {
    v1 |= kSemiTransparent;
    modelFlags |= 1;
  }
  std::uint32_t c = gte.readData(reg::kRgb2);
  emit.mem_w32(p, v0);
  if (light >= kHighlit) c = highlight(gte, c, light);
  emit.mem_w32(p + 4, c + v1);
  // (m >> 2) & ~7 equals (m >> 5) * 8, a pair offset with no w1 bits added: m 4096 gives kTable +
  // 1024.
  bins.link(LocalBins::kTable + ((m >> 2) & 0x1FFFFFF8));
}

void SpriteQueue::drawFlat(const PolygonTail& tail) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = v0;
  const std::uint32_t b = v1;
  const std::uint32_t p = bins.cursor;
  const bool quad = tail.c != tail.d;
  bool back = false;
  std::uint32_t clear = kSemiTransparent;
  // Near models keep back faces drawn opaque and leave front faces semi-transparent. For farther
  // models, clear always strips the semi-transparent bit. There, a face with NCLIP at or below
  // zero survives only as a quad turning the other way over d, b, c, and is then drawn as a back
  // face.
  if (s32(gte.readControl(reg::kTrz)) < kNearModel) {
    back = s32(gte.readData(reg::kMac0)) < 0;
    clear = back ? kSemiTransparent : 0;
  } else if (s32(gte.readData(reg::kMac0)) <= 0) {
    if (!frontFacing(gte, quad, slots[3].screen)) return;
    back = true;
  }
  emit.storeVertex(p + 8, slots[0]);
  emit.storeVertex(p + 12, slots[1]);
  emit.storeVertex(p + 16, slots[2]);
  emit.storeVertex(p + 20, slots[3]);
  loadFaceNormal(gte, tail.w1);
  const auto depth = [&](std::uint32_t slot) { return emit.mem_r32(slot + kDepthOffset); };
  v0 = depth(a);
  v1 = depth(b);
  gte.execute(kMvmvaRotation);
  // Shade's top eleven bits, shifted, give the byte offset of a two-word colour pair. colourA
  // supplies the per-channel level bytes, and colourB the base loaded into IR1-IR3.
  const std::uint32_t pair = mem::kFlatColourPairs + u32(s32(shade) >> 21);
  std::uint32_t colourA = emit.mem_r32(pair);
  const std::uint32_t colourB = emit.mem_r32(pair + 4);
  v0 = v0 + v1 - u32(nearBias);
  gte.execute(kMvmvaLightColour);
  // Bit 1 of modelFlags marks flat faces in the blend that chainLocalBins reports.
  modelFlags |= 2;
  gte.writeData(reg::kIr1, (colourB & 0xFF) << 4);
  gte.writeData(reg::kIr2, (colourB >> 4) & 0xFF0);
  gte.writeData(reg::kIr3, (colourB >> 12) & 0xFF0);
  std::int32_t intensity = 0;
  // A back face uses a quarter of the front intensity and a colourA shifted down one bit. It also
  // gets 0x200 more depth, which after the shift by five puts it 16 bins farther.
  if (back) {
    intensity = s32(gte.readData(reg::kMac1)) >> 10;
    colourA >>= 1;
    v0 += 0x200;
  } else {
    intensity = s32(gte.readData(reg::kMac1)) >> 8;
  }
  gte.writeData(reg::kIr0, u32(intensity));
  gte.execute(reg::kGpf);
  // From 1473 up, the boost adds eight per step past 1472: 1473 gives 8, 1600 gives 1024.
  const std::int32_t boost = intensity >= 1473 ? 8 * intensity - 11776 : 0;
  const std::int32_t r = flatChannel(gte.readData(reg::kMac1), boost, colourA);
  const std::int32_t g = flatChannel(gte.readData(reg::kMac2), boost, colourA >> 8);
  const std::int32_t bl = flatChannel(gte.readData(reg::kMac3), boost, colourA >> 16);
  // Each channel saturates to 0xFF from 4095 up, and negatives clamp to 0, before packing into
  // bits 0-7, 8-15 and 16-23.
  const std::uint32_t colour = (r >= 4095 ? 0xFFu : u32(std::max(r, 0)) >> 4) +
                               (g >= 4095 ? 0xFF00u : (u32(std::max(g, 0)) << 4) & 0x7FFFFF00u) +
                               (bl >= 4095 ? 0xFF0000u : (u32(std::max(bl, 0)) & ~0xFu) << 12);
  const std::uint32_t szc = depth(tail.c);
  const std::uint32_t szd = depth(tail.d);
  emit.mem_w32(p, quad ? 0x05000000 : 0x04000000);
  // Subtracting clear takes the semi-transparent bit out of the command byte; a quad adds bit 27.
  emit.mem_w32(p + 4, ((0x22000000u | u32(quad) << 27) - clear) + colour);
  const std::uint32_t sum = szc + szd + v0;
  v0 = u32(s32(sum) >> 5);
  // The packet words are already written when a non-positive sum drops the face.
  if (s32(sum) <= 0) return;
  const std::uint32_t bin = LocalBins::kTable + 8 * v0;
  v1 = bins.link(bin);
  v0 = bin;
}

}  // namespace zolte1::actors
