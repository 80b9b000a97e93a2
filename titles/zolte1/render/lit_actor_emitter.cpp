/*
 * Extends ActorEmitter for lit models. drawPolygons reads a reflection word from the record at
 * offset 48. When that word is at least kReflective, aimReflection loads the light matrix and adds
 * an angle to the word, taken from the GTE translation and the camera's third angle. Each lit
 * triangle then gets either one flat colour from its face normal or, for a reflective word, a
 * textured triangle whose UVs come from each vertex's direction, cached in that vertex's entry.
 * Triangles are linked into depth bins chosen from the vertices' weighted depths.
 */
#include "titles/zolte1/render/lit_actor_emitter.h"

#include <algorithm>
#include <cstdlib>

#include "game/core/guest_magnitude.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;

constexpr std::uint32_t kArctangent = 0x8006D908;
// The arctangent table holds 65 bytes, so valid indices run from 0 to 64.
constexpr std::int32_t kArctangentLast = 64;
constexpr std::uint32_t kArcsine = 0x8006D888;
constexpr std::uint32_t kSine = 0x8006CBF8;
constexpr std::uint32_t kCosine = 0x8006CC78;
constexpr std::uint32_t kLightMatrix = 0x800770E0;
constexpr std::uint32_t kLightDirection = 0x800770D4;
constexpr std::uint32_t kCameraThirdAngle = 0x80076E20;
constexpr std::uint32_t kReflectionTexture0 = 0x800756F0;
constexpr std::uint32_t kReflectionTexture1 = 0x800756F4;
constexpr std::uint32_t kSquareRoots = 0x80074B84;
constexpr std::uint32_t kReflective = 0x01000000;
constexpr std::uint32_t kDirectMode = 0x01;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t lowHalf(std::uint32_t value) { return static_cast<std::int16_t>(value); }
std::uint32_t magnitudeOf(std::uint32_t value) { return s32(value) < 0 ? 0u - value : value; }

// Runs the guest's division so quotients, including those for a zero divisor, come out as on the
// console; the result is taken from LO.
std::int32_t consoleQuotient(Core& core, std::uint32_t numerator, std::uint32_t denominator) {
  psx::cpu::divide(core, {numerator, denominator});
  return s32(core.lo);
}

// The arctangent table's index for the pair: 64 times the smaller
// magnitude over the larger. The table holds 65 bytes, so an index the
// guest words push outside it (a vertex at the centre takes TRX) is held at
// its ends.
std::uint32_t ratioIndex(Core& core, std::uint32_t a, std::uint32_t b) {
  const std::uint32_t ma = magnitudeOf(a);
  const std::uint32_t mb = magnitudeOf(b);
  // At least 1, so a pair of zeros divides 0 by 1 and gets index 0.
  const std::int32_t larger = std::max({s32(ma), s32(mb), 1});
  // For a = -30 and b = 120 the index is 30 * 64 / 120 = 16.
  const std::int32_t index = consoleQuotient(core, std::min(s32(ma), s32(mb)) * 64u, u32(larger));
  return u32(std::clamp(index, 0, kArctangentLast));
}

std::uint32_t heldArctangentIndex(std::int32_t index) { return u32(std::clamp(index, 0, kArctangentLast)); }

}  // namespace

// Folds a first-octant angle t into a 256-step circle by the signs of a and b and which is larger.
// For example, a=5, b=3 gives t; a=3, b=5 gives 64 - t; and both negative with b < a gives 192 -
// t.
std::uint32_t directionAngle(std::int32_t a, std::int32_t b, std::uint32_t ratioAngle) {
  const std::uint32_t t = ratioAngle;
  bool neg = false;
  std::uint32_t base = 0;
  if (a < 0 && b < 0) {
    neg = b < a;
    base = neg ? 192 : 128;
  } else if (a < 0) {
    // Here a + b of 0 counts as negative and gives 128 - t, while in the b < 0 branch it gives 256
    // - t.
    neg = s32(u32(a) + u32(b) - 1) < 0;
    base = neg ? 128 : 64;
  } else if (b < 0) {
    neg = s32(u32(a) + u32(b)) >= 0;
    base = neg ? 256 : 192;
  } else {
    neg = s32(u32(a) - u32(b)) < 0;
    base = neg ? 64 : 0;
  }
  return neg ? base - t : base + t;
}

LitActorEmitter::~LitActorEmitter() = default;

// The large depth table is returned whatever the argument.
std::uint32_t LitActorEmitter::depthTable(std::uint32_t) { return emitter_memory::kLargeDepthTable; }

// Four halfwords per vertex: the depth SZ3, then MAC1 to MAC3; the cursor moves 8 bytes.
void LitActorEmitter::keepDepth(const Projected& p) {
  emit.mem_w16(depthCursor, static_cast<std::uint16_t>(p.sz3));
  emit.mem_w16(depthCursor + 2, static_cast<std::uint16_t>(p.mac1));
  emit.mem_w16(depthCursor + 4, static_cast<std::uint16_t>(p.mac2));
  emit.mem_w16(depthCursor + 6, static_cast<std::uint16_t>(p.mac3));
  depthCursor += 8;
}

std::uint32_t LitActorEmitter::depthAt(std::uint32_t offset) { return emit.mem_r16(vertexAt(offset)); }

// Double-sided quads always answer 3 and skip the base class's test.
std::uint8_t LitActorEmitter::faceQuad(bool doubleSided, std::uint32_t screenD) {
  if (doubleSided) return 3;
  return ActorEmitter::faceQuad(false, screenD);
}

void LitActorEmitter::drawPolygons() {
  // Read afresh for each record, so one model's reflection mode never carries over to the next.
  reflection = emit.mem_r32(record + 48);
  if (reflection >= kReflective) aimReflection();
  ActorEmitter::drawPolygons();
}

void LitActorEmitter::aimReflection() {
  psx::cpu::Gte& gte = core.gte();
  // Only mode 1 keeps its top byte. Any other reflective mode becomes 0xFF, which makes the word
  // negative, so directionUv and drawReflection take their signed branches.
  if ((reflection >> 24) != kDirectMode) reflection |= 0xFF000000u;
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kLight0 + i, emit.mem_r32(kLightMatrix + 4 * i));
  const std::uint32_t trz = gte.readControl(reg::kTrz);
  const std::uint32_t trx = gte.readControl(reg::kTrx);
  // The direction angle of the translation's z and x pair, from the arctangent table.
  const std::uint32_t a =
      directionAngle(s32(trz), s32(trx), emit.mem_r8(kArctangent + ratioIndex(core, trz, trx)));
  const std::int32_t cameraAngle = lowHalf(emit.mem_r16(kCameraThirdAngle));
  // The camera angle over 8, minus twice the direction, is masked to 9 bits and added: a camera
  // angle of 800 and a direction of 30 add (100 - 60) & 0x1FF = 40.
  reflection += (u32(cameraAngle >> 3) - 2 * a) & 0x1FF;
}

void LitActorEmitter::drawTriangleTail(const Triangle& t) {
  // Unlit triangles are drawn by the base class.
  if (t.lit == 0) return ActorEmitter::drawTriangleTail(t);
  // Colours are read before choosing a path, since the reflective path builds on them.
  const TriangleColours colours = readColours(t);
  if (reflection >= kReflective) return drawReflection(t, colours);
  linkTriangle(t, flatColours(t));
}

ActorEmitter::TriangleColours LitActorEmitter::flatColours(const Triangle& t) {
  psx::cpu::Gte& gte = core.gte();
  std::int32_t x[3];
  std::uint32_t w[3];
  for (unsigned i = 0; i < 3; ++i) {
    const std::uint32_t entry = vertexAt(t.vertices[i]);
    x[i] = lowHalf(emit.mem_r16(entry + 2));
    w[i] = emit.mem_r32(entry + 4);
  }
  const auto high = [](std::uint32_t word) { return s32(word) >> 16; };
  // Two edges from vertex 0 go into IR and into the rotation diagonal (words 0, 2 and 4), so OP
  // yields their cross product as the face normal.
  gte.writeData(reg::kIr1, u32(x[1] - x[0]));
  gte.writeData(reg::kIr2, u32(lowHalf(w[1] - w[0])));
  gte.writeData(reg::kIr3, u32(high(w[1]) - high(w[0])));
  gte.writeControl(reg::kRotation0, u32(x[2] - x[0]));
  gte.writeControl(reg::kRotation0 + 2, u32(lowHalf(w[2] - w[0])));
  gte.writeControl(reg::kRotation0 + 4, u32(high(w[2]) - high(w[0])));
  // RBK and GBK are borrowed for the colour and restored after CC; directionUv later reads a shift
  // from RBK.
  const std::uint32_t savedRbk = gte.readControl(reg::kRbk);
  const std::uint32_t savedGbk = gte.readControl(reg::kGbk);
  gte.execute(reg::kOp);
  // Each component is scaled down by 16, with MAC2 and MAC3 swapped.
  const std::uint32_t n[3] = {u32(s32(gte.readData(reg::kMac1)) >> 4), u32(s32(gte.readData(reg::kMac3)) >> 4),
                              u32(s32(gte.readData(reg::kMac2)) >> 4)};
  const auto loadNormal = [&] {
    for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kIr1 + i, n[i]);
  };
  loadNormal();
  gte.execute(reg::kSqr);
  // The back colour comes from the reflection word: red from bits 10 to 17, green from bits 4 to
  // 11, and blue from bits 0 to 5, shifted up by 6.
  gte.writeControl(reg::kRbk, (reflection >> 6) & 0xFF0);
  gte.writeControl(reg::kGbk, reflection & 0xFF0);
  gte.writeControl(reg::kBbk, (reflection & 0x3F) << 6);
  // SQR overwrites IR with the squares, so the normal is reloaded for GPF.
  loadNormal();
  const std::uint32_t squares = gte.readData(reg::kMac1) + gte.readData(reg::kMac2) + gte.readData(reg::kMac3);
  const std::uint32_t len = zolte::guest_magnitude::magnitude(gte, emit, kSquareRoots, squares).result;
  // f scales the normal by (reflection >> 18) * 0x4000 over len / 4096; a normal shorter than 4096
  // uses -1.
  const std::int32_t f = len < 4096 ? -1 : consoleQuotient(core, (reflection >> 18) * 0x4000u, len >> 12);
  const std::uint32_t fx = emit.mem_r32(kLightDirection) & 0xFFFF;
  const std::uint32_t gy = emit.mem_r32(kLightDirection + 4) & 0xFFFF;
  const std::uint32_t jz = emit.mem_r32(kLightDirection + 8) & 0xFFFF;
  // The light direction's three halfwords fill the five light colour words in a repeating x, y, z
  // pattern.
  gte.writeControl(reg::kLightColour0, fx | (gy << 16));
  gte.writeControl(reg::kLightColour0 + 1, jz | (fx << 16));
  gte.writeControl(reg::kLightColour0 + 2, gy | (jz << 16));
  gte.writeControl(reg::kLightColour0 + 3, fx | (gy << 16));
  gte.writeControl(reg::kLightColour0 + 4, jz);
  gte.writeData(reg::kRgbc, 0x00FFFFFF);
  gte.writeData(reg::kIr0, u32(f));
  gte.execute(reg::kGpf);
  // The products are scaled down by 256 before CC turns them into one colour.
  for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kIr1 + i, u32(s32(gte.readData(reg::kMac1 + i)) >> 8));
  gte.execute(reg::kCc);
  const std::uint32_t c = gte.readData(reg::kRgb2);
  gte.writeControl(reg::kRbk, savedRbk);
  gte.writeControl(reg::kGbk, savedGbk);
  // The same colour goes to all three vertices, giving flat shading.
  return {{c, c, c}};
}

std::uint32_t LitActorEmitter::reflectionUv(std::uint32_t entry) {
  const std::int32_t x = lowHalf(emit.mem_r16(entry + 2));
  const std::uint32_t w = emit.mem_r32(entry + 4);
  // An x of 0x4000 marks an entry already converted, whose word now holds the UV, so a shared
  // vertex is worked out only once.
  if (x == 0x4000) return w;
  const std::uint32_t r = directionUv(x, lowHalf(w), s32(w) >> 16);
  emit.mem_w16(entry + 2, 0x4000);
  emit.mem_w32(entry + 4, r);
  return r;
}

std::uint32_t LitActorEmitter::directionUv(std::int32_t x, std::int32_t y, std::int32_t z) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t trx = gte.readControl(reg::kTrx);
  // The vertex's offset from the translation vector, wrapping in 32 bits.
  const std::uint32_t d[3] = {u32(x) - trx, u32(y) - gte.readControl(reg::kTry), u32(z) - gte.readControl(reg::kTrz)};
  const auto loadD = [&] {
    for (unsigned i = 0; i < 3; ++i) gte.writeData(reg::kIr1 + i, d[i]);
  };
  loadD();
  gte.execute(reg::kMvmvaLight);
  loadD();
  const std::int32_t o = s32(gte.readData(reg::kMac1));
  const std::int32_t p = s32(gte.readData(reg::kMac2));
  const std::int32_t q = s32(gte.readData(reg::kMac3));
  gte.execute(reg::kSqr);
  const std::uint32_t squares = gte.readData(reg::kMac1) + gte.readData(reg::kMac2) + gte.readData(reg::kMac3);
  // A zero-length offset takes its index from TRX alone, held to the table's ends.
  const std::uint32_t index = squares == 0 ? heldArctangentIndex(s32(trx)) : ratioIndex(core, u32(o), u32(p));
  const std::uint32_t len = zolte::guest_magnitude::magnitude(gte, emit, kSquareRoots, squares).result;
  // e is q over the length scaled to 4096; if the length is under 4096, e is 1 or -1 by the sign
  // of q.
  const std::int32_t e = len >= 4096 ? consoleQuotient(core, u32(q), len >> 12) : (q >= 0 ? 1 : -1);
  const std::uint32_t azimuth = directionAngle(o, p, emit.mem_r8(kArctangent + index));
  // e >> 5 is clamped to -128..127, and the table byte is read as signed.
  const std::int32_t asinIndex = std::clamp(e >> 5, -128, 127);
  const std::int32_t pitch = static_cast<std::int8_t>(emit.mem_r8(kArcsine + u32(asinIndex)));
  const std::uint32_t s = (gte.readControl(reg::kRbk) >> 8) & 31;
  // n adds the azimuth, the reflection word and TRZ shifted by the RBK bits, wrapped to 256 steps.
  const std::uint32_t n = (azimuth + reflection + ((gte.readControl(reg::kTrz) << s) >> 6)) & 0xFF;
  // Mode 1 packs the pitch in the high byte and n / 2 in the low byte.
  if (s32(reflection) >= 0) return (u32(pitch) << 8) | (n >> 1);
  // Other modes place the UV on a circle around (64, 0x40): the cosine and sine entries are scaled
  // by a pitch of at most 63, then divided by 4096.
  gte.writeData(reg::kIr0, u32(std::min(pitch, 63)));
  gte.writeData(reg::kIr1, u32(lowHalf(emit.mem_r16(kCosine + 2 * n))));
  gte.writeData(reg::kIr2, u32(lowHalf(emit.mem_r16(kSine + 2 * n))));
  gte.execute(reg::kGpf);
  const std::uint32_t u = u32(s32(gte.readData(reg::kMac1)) >> 12) + 64;
  const std::uint32_t v = (u32(s32(gte.readData(reg::kMac2)) >> 12) << 8) + 0x4000;
  return u | v;
}

void LitActorEmitter::drawReflection(const Triangle& t, const TriangleColours& colours) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t p = bins.cursor;
  const std::uint32_t tint = (reflection >> 16) & 0xFF;
  // With no tint the colours are copied as they are, and the first word's top byte becomes 0x34.
  if (tint == 0) {
    emit.mem_w32(p + 16, colours.words[1]);
    emit.mem_w32(p + 28, colours.words[2]);
    emit.mem_w32(p + 4, colours.words[0] + 0x34000000u);
  } else {
    const std::uint32_t at[3] = {p + 4, p + 16, p + 28};
    for (unsigned i = 0; i < 3; ++i) {
      const std::uint32_t c = colours.words[i];
      // A tint raises the low channel and lowers the other two, each clamped to 0..255: 250 plus a
      // tint of 10 gives 255, and 5 minus 10 gives 0.
      emit.mem_w8(at[i], static_cast<std::uint8_t>(std::min(255u, (c & 0xFF) + tint)));
      for (unsigned channel = 1; channel < 3; ++channel) {
        const std::int32_t value = s32((c >> (8 * channel)) & 0xFF) - s32(tint);
        emit.mem_w8(at[i] + channel, static_cast<std::uint8_t>(std::max(0, value)));
      }
    }
    emit.mem_w8(p + 7, 0x34);
  }
  for (unsigned k = 0; k < 3; ++k) gte.writeControl(reg::kRfc + k, reflectionUv(vertexAt(t.vertices[k])));
  const std::int32_t da = s32(depthAt(t.vertices[0]));
  const std::int32_t db = s32(depthAt(t.vertices[1]));
  const std::int32_t dc = s32(depthAt(t.vertices[2]));
  // Depths are weighted 1.5, 1.5 and 1 before depthBase is taken off: three depths of 100 give
  // 400.
  const std::int32_t sum = s32(u32(da + db + da / 2 + db / 2 + dc) - u32(depthBase));
  if (sum < 0) return;
  // The top nibble of t.second, read as signed and doubled, offsets the bin given by the shifted
  // sum.
  const std::int32_t bin = 2 * (s32(t.second) >> 28) + (sum >> (binShift & 31));
  if (bin < 0) return;
  std::uint32_t uv[3];
  for (unsigned k = 0; k < 3; ++k) uv[k] = gte.readControl(reg::kRfc + k);
  if (s32(reflection) >= 0) {
    const auto u = [&](unsigned k) { return s32(uv[k] & 0xFF); };
    // If one or two U values are below 64 and some pair is 64 or more apart, the low ones get 128
    // added: 10, 100 and 120 become 138, 100 and 120.
    const int below = (u(0) < 64) + (u(1) < 64) + (u(2) < 64);
    const bool wide = std::abs(u(0) - u(2)) >= 64 || std::abs(u(0) - u(1)) >= 64 || std::abs(u(1) - u(2)) >= 64;
    if (below > 0 && below < 3 && wide) {
      for (unsigned k = 0; k < 3; ++k) {
        if (u(k) < 64) uv[k] += 128;
      }
    }
  }
  emit.mem_w32(p, 0x09000000);
  emit.mem_w32(p + 12, emit.mem_r32(kReflectionTexture0) + fadeWord);
  emit.mem_w32(p + 24, emit.mem_r32(kReflectionTexture1));
  // These halfword writes come after the word writes and replace their low halves, so the word
  // writes must come first.
  emit.mem_w16(p + 12, static_cast<std::uint16_t>(uv[0]));
  emit.mem_w16(p + 24, static_cast<std::uint16_t>(uv[1]));
  emit.mem_w16(p + 36, static_cast<std::uint16_t>(uv[2]));
  // The packet is linked into the chosen bin, and the link's answer is kept in leftV1.
  leftV1 = bins.link(binBase + 8 * u32(bin));
}

}  // namespace zolte1::actors
