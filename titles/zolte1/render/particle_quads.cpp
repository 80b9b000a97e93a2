// The textured particle shapes of the particle walk: turned, placed turned,
// scaled and ground quads.
#include <array>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/effect_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/particle_list.h"

namespace zolte1::particles {
namespace {

namespace reg = zolte1::gte_register;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t s16(std::uint32_t value) { return static_cast<std::int16_t>(value); }

using gte_register::kRtps;
using gte_register::kRtpt;
using gte_register::kVxy1;
using gte_register::kVz1;
using gte_register::kVxy2;
using gte_register::kVz2;
using gte_register::kSz1;
using gte_register::kSz2;
// Header word written at the start of every textured packet.
constexpr std::uint32_t kTexturedQuad = 0x09000000;
// The screen rotation of the turned shapes: x and z whole, y at 0.625 for
// the game's non-square pixels.
constexpr std::uint32_t kScreenRotation[5] = {0x1000, 0, 0xA00, 0, 0x1000};
// An eighth of a turn: angle 0 puts a turned quad's corners on the
// diagonals.
constexpr std::uint32_t kEighthTurn = 32;
// No pass of the game links beyond bin 2,111; a placed quad behind the eye
// (a negative depth read as unsigned) would index far past the ordering
// table.
constexpr std::int32_t kBinBound = 0x1000;

// Only the first out-of-range bin is logged; later ones are dropped silently.
void reportBin(std::uint32_t record, std::int32_t bin) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "particles: the quad at 0x{:08X} falls in depth bin {}, beyond the ordering table; not drawn "
               "(reported once)", record, bin);
}

// Steps index halfwords, so step 64 reads 128 bytes into the angle table; the value is
// sign-extended to a full word for the IR registers.
std::uint32_t sine(const psx::present::EmitMemory& emit, std::uint32_t step) {
  return u32(s16(emit.mem_r16(effect_memory::kAngleTable + 2 * step)));
}

// The same read, kCosineOffset bytes further into the table.
std::uint32_t cosine(const psx::present::EmitMemory& emit, std::uint32_t step) {
  return u32(s16(emit.mem_r16(effect_memory::kAngleTable + effect_memory::kCosineOffset + 2 * step)));
}

// The camera-relative point of a record's first two words as the GTE's V0:
// VXY0 = ((cz - z) << 16) + (cy - y), VZ0 = x - cx.
std::uint32_t cameraXy(const EmitList& list, std::uint32_t a, std::uint32_t b) {
  return ((u32(list.cz) - b) << 16) + (u32(list.cy) - (a >> 16));
}

}  // namespace

// The low byte of kind indexes a table of group addresses, so kind 0x0312 reads the word at
// kTextureGroups + 0x48.
std::uint32_t EmitList::textureGroup() const {
  return emit.mem_r32(particle_memory::kTextureGroups + 4 * (u32(kind) & 0xFF));
}

// Spreads two texture words over four UV slots. With a = 0x12345678 and b = 0xAABBCCDD, +12 gets
// a, +36 gets b, +28 gets 0xCC78 and +20 gets 0xAABB56DD.
void EmitList::writeUvs(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t p = cursor;
  emit.mem_w32(p + 12, a);
  emit.mem_w32(p + 36, b);
  emit.mem_w32(p + 28, (b & 0xFF00) | (a & 0xFF));
  emit.mem_w32(p + 20, (b & 0xFFFF00FF) | (a & 0xFF00));
}

// Projects and culls the centre, then has GPF scale the sine and cosine by the size byte. The
// view-space centre becomes the translation for turnedTail.
EmitList::Status EmitList::turnedQuad(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  if (outOfSpace()) return kOutOfSpace;
  gte.writeData(reg::kVz0, (a & 0xFFFF) - u32(cx));
  emit.mem_w8(record + 3, 0);
  gte.writeData(reg::kVxy0, cameraXy(*this, a, b));
  gte.execute(kRtps);
  const std::uint32_t group = textureGroup();
  const std::uint32_t size = (b >> 16) & 0xFF;
  v0 = size;
  // The angle byte wraps within 256 steps, so angle 240 becomes 16.
  const std::uint32_t k = ((b >> 24) + kEighthTurn) & 0xFF;
  const std::uint32_t d = gte.readData(reg::kSz3);
  const std::uint32_t w = gte.projected(2).screen;
  const std::uint32_t sin = sine(emit, k);
  v1 = sin;
  // Only depths from 128 to 8191 and y from 1 to 255 pass.
  if (d < 128 || d > 8191 || s32(w - 0x10000) <= 0) return kNotDrawn;
  const std::uint32_t cos = cosine(emit, k);
  if (s32(w - 0x01000000) >= 0 || leftOf(w) || rightOf(w)) return kNotDrawn;
  gte.writeData(reg::kIr0, size);
  gte.writeData(reg::kIr1, sin);
  gte.writeData(reg::kIr2, cos);
  // MAC1 to MAC3 still hold the centre's view-space position from RTPS. They must be read before
  // GPF overwrites them, and are taken times 4 as the translation.
  const std::uint32_t viewX = gte.readData(reg::kMac1) * 4;
  const std::uint32_t viewY = gte.readData(reg::kMac2) * 4;
  const std::uint32_t viewZ = gte.readData(reg::kMac3) * 4;
  gte.execute(reg::kGpf);
  markSeen(record, effect_memory::retailDrops(w));
  gte.writeControl(reg::kTrx, viewX);
  gte.writeControl(reg::kTry, viewY);
  gte.writeControl(reg::kTrz, viewZ);
  // The bin base is depth/32; turnedTail subtracts the record's bias from it.
  return turnedTail(record, {group, d >> 5});
}

// No centre is projected and nothing is culled here, and the record's seen byte is neither cleared
// nor set. The translation comes straight from the record: x and z are taken times 4, and y is +4
// shifted right by 14.
EmitList::Status EmitList::placedTurnedQuad(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  if (outOfSpace()) return kOutOfSpace;
  const std::uint32_t group = textureGroup();
  const std::uint32_t k = ((b >> 24) + kEighthTurn) & 0xFF;
  gte.writeData(reg::kIr0, (b >> 16) & 0xFF);
  gte.writeData(reg::kIr1, sine(emit, k));
  gte.writeData(reg::kIr2, cosine(emit, k));
  gte.execute(reg::kGpf);
  const std::uint32_t z = u32(s16(b)) * 4;
  gte.writeControl(reg::kTrx, u32(s16(a)) * 4);
  gte.writeControl(reg::kTry, u32(s32(a) >> 14));
  gte.writeControl(reg::kTrz, z);
  // The bin base is z*4 >> 7, so z 800 gives translation 3200 and base 25. A negative z read as
  // unsigned is what kBinBound catches.
  return turnedTail(record, {group, z >> 7});
}

EmitList::Status EmitList::turnedTail(std::uint32_t record, TurnedQuad turned) {
  psx::cpu::Gte& gte = core.gte();
  // The scaled sine and cosine are reduced by 1024 with an arithmetic shift.
  const std::int32_t s = s32(gte.readData(reg::kMac1)) >> 10;
  const std::int32_t c = s32(gte.readData(reg::kMac2)) >> 10;
  gte.writeData(reg::kVz0, 0);
  // The three corners are (-s, -c), (c, -s) and (-c, s) with Z 0; the fourth, built later, is (s,
  // c).
  gte.writeData(reg::kVxy0, (u32(-s) & 0xFFFF) - (u32(c) << 16));
  gte.writeData(kVz1, 0);
  gte.writeData(kVxy1, (u32(c) & 0xFFFF) - (u32(s) << 16));
  gte.writeData(kVz2, 0);
  gte.writeData(kVxy2, (u32(-c) & 0xFFFF) | (u32(s) << 16));
  std::array<std::uint32_t, 5> camera{};
  for (unsigned i = 0; i < 5; ++i) camera[i] = gte.readControl(reg::kRotation0 + i);
  // The camera rotation is saved, then every rotation word is replaced by the screen rotation. The
  // corners are then offset along screen axes around the translated centre.
  for (const unsigned i : {1u, 3u, 0u, 4u, 2u}) gte.writeControl(reg::kRotation0 + i, kScreenRotation[i]);
  gte.execute(kRtpt);
  v0 = (u32(s) & 0xFFFF) | (u32(c) << 16);
  const std::uint32_t o = emit.mem_r16(record + 16);
  const std::uint32_t colour = emit.mem_r32(record + 12);
  v1 = colour;
  // The halfword at +16 carries the bias in its high byte and the UV pair in its low byte. Base 90
  // with 0x0A03 gives bin 80 and UVs read from group + 28.
  const std::int32_t bin = s32(turned.bin - (o >> 8));
  // The game's own leftover: a turned quad that is not drawn returns with
  // the screen rotation and its translation still in the GTE, and the
  // shapes after it in the same walk are projected with them (only turned
  // shapes set the translation again). Kept so that the guest sees the
  // GTE, and the later particles land, exactly as on the console.
  if (bin < 0) return kNotDrawn;
  // A drop here also leaves the screen rotation and translation in the GTE, as the negative-bin
  // return does.
  if (bin >= kBinBound) {
    reportBin(record, bin);
    return kNotDrawn;
  }
  const std::uint32_t entry = turned.group + 8 * (o & 0xFF) + 4;
  const std::uint32_t ua = emit.mem_r32(entry);
  const std::uint32_t ub = emit.mem_r32(entry + 4);
  const psx::gte::ProjectedVertex xy0 = gte.projected(0);
  // The fourth corner is loaded only after the three RTPT results are read, because the RTPS below
  // replaces screen slot 2.
  gte.writeData(reg::kVxy0, v0);
  gte.writeData(reg::kVz0, 0);
  const psx::gte::ProjectedVertex xy1 = gte.projected(1);
  v0 = xy1.screen;
  const psx::gte::ProjectedVertex xy2 = gte.projected(2);
  gte.execute(kRtps);
  const std::uint32_t p = cursor;
  emit.storeVertex(p + 8, xy0);
  emit.storeVertex(p + 16, xy1);
  emit.storeVertex(p + 24, xy2);
  emit.mem_w32(p + 4, colour);
  emit.mem_w32(p, kTexturedQuad);
  writeUvs(ua, ub);
  // After RTPS, screen slot 2 holds the fourth corner.
  emit.storeVertex(p + 32, gte.projected(2));
  // The camera rotation is restored and the translation cleared only on this drawn path.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, camera[i]);
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  link(8 * u32(bin), Packet::kTextured);
  return kDrawn;
}

EmitList::Status EmitList::scaledQuad(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  if (outOfSpace()) return kOutOfSpace;
  gte.writeData(reg::kVz0, (a & 0xFFFF) - u32(cx));
  gte.writeData(reg::kVxy0, cameraXy(*this, a, b));
  emit.mem_w8(record + 3, 0);
  gte.execute(kRtps);
  const std::uint32_t group = textureGroup();
  // Byte 2 of +8 is the width and byte 3 the height.
  const std::uint32_t width = (b >> 16) & 0xFF;
  const std::uint32_t height = b >> 24;
  gte.writeData(reg::kIr1, width);
  gte.writeData(reg::kIr2, height);
  const std::uint32_t d = gte.readData(reg::kSz3);
  const psx::gte::ProjectedVertex centre = gte.projected(2);
  const std::uint32_t w = centre.screen;
  v0 = w;
  v1 = d;
  if (d < 128 || d > 8191 || s32(w - 0x10000) <= 0) return kNotDrawn;
  const std::uint32_t o = emit.mem_r16(record + 16);
  if (s32(w - 0x01000000) >= 0 || leftOf(w)) return kNotDrawn;
  v1 = d >> 5;
  if (rightOf(w)) return kNotDrawn;
  markSeen(record, effect_memory::retailDrops(w));
  // With the DQB 0 and DQA 256 that begin set, MAC0 from RTPS is a depth-cue value that shrinks as
  // depth grows. Shifted down by 4096 it becomes the IR0 scale for GPF.
  const std::uint32_t m = gte.readData(reg::kMac0);
  gte.writeData(reg::kIr0, u32(s32(m) >> 12));
  const std::int32_t bin = s32((d >> 5) - (o >> 8));
  v1 = u32(bin);
  // This bin test comes after markSeen, so a quad dropped on its bin stays marked as seen.
  if (bin < 0) return kNotDrawn;
  gte.execute(reg::kGpf);
  const std::uint32_t entry = group + 8 * (o & 0xFF) + 4;
  const std::uint32_t ua = emit.mem_r32(entry);
  const std::uint32_t ub = emit.mem_r32(entry + 4);
  const std::uint32_t p = cursor;
  emit.mem_w32(p + 4, emit.mem_r32(record + 12));
  const std::uint32_t across = gte.readData(reg::kMac1);
  const std::uint32_t down = gte.readData(reg::kMac2);
  // xy3 sits half a width right and half a height down (>>13), and each other corner steps back a
  // full width or height (>>12). across 0x50000 and down 0x30000 put xy3 at the centre plus (40,
  // 24) and xy0 at the centre less (40, 24).
  const std::uint32_t xy3 = w + (across >> 13) + ((down >> 13) << 16);
  const std::uint32_t xy2 = xy3 - (across >> 12);
  const std::uint32_t xy1 = xy3 - ((down >> 12) << 16);
  const std::uint32_t xy0 = xy1 - (across >> 12);
  // The float places span the same corners around the centre's sub-pixel place, using m times
  // 2^-24 per unit of width and height.
  const float unit = static_cast<float>(s32(m)) * 0x1p-24f;
  const float hw = static_cast<float>(width) * unit * 0.5f;
  const float hh = static_cast<float>(height) * unit * 0.5f;
  const auto corner = [&](std::uint32_t screen, float x, float y) {
    psx::gte::ProjectedVertex vertex;
    vertex.screen = screen;
    vertex.x = x;
    vertex.y = y;
    return vertex;
  };
  emit.storeVertex(p + 32, corner(xy3, centre.x + hw, centre.y + hh));
  emit.storeVertex(p + 24, corner(xy2, centre.x - hw, centre.y + hh));
  emit.storeVertex(p + 16, corner(xy1, centre.x + hw, centre.y - hh));
  emit.storeVertex(p + 8, corner(xy0, centre.x - hw, centre.y - hh));
  writeUvs(ua, ub);
  emit.mem_w32(p, kTexturedQuad);
  v1 = link(u32(bin) * 8, Packet::kTextured);
  return kDrawn;
}

// Spans a square around the record's point by offsetting the X half and Z by the GPF-scaled sine
// and cosine. The angle byte is used without the eighth-turn offset, and all four corners are
// projected.
EmitList::Status EmitList::quad(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  if (outOfSpace()) return kOutOfSpace;
  const std::uint32_t vz = (a & 0xFFFF) - u32(cx);
  emit.mem_w8(record + 3, 0);
  const std::uint32_t k = b >> 24;
  gte.writeData(reg::kIr0, (b >> 16) & 0xFF);
  gte.writeData(reg::kIr1, sine(emit, k));
  gte.writeData(reg::kIr2, cosine(emit, k));
  gte.execute(reg::kGpf);
  const std::uint32_t group = textureGroup();
  const std::uint32_t i = u32(s32(gte.readData(reg::kMac1)) >> 12);
  const std::uint32_t kk = u32(s32(gte.readData(reg::kMac2)) >> 12);
  const std::uint32_t h = cameraXy(*this, a, b);
  gte.writeData(reg::kVxy0, h - i);
  gte.writeData(reg::kVz0, vz + kk);
  gte.writeData(kVxy1, h + kk);
  gte.writeData(kVz1, vz + i);
  gte.writeData(kVxy2, h - kk);
  gte.writeData(kVz2, vz - i);
  gte.execute(kRtpt);
  const std::uint32_t o = emit.mem_r16(record + 16);
  const std::uint32_t colour = emit.mem_r32(record + 12);
  const std::uint32_t entry = group + 8 * (o & 0xFF) + 4;
  const std::uint32_t ua = emit.mem_r32(entry);
  const std::uint32_t ub = emit.mem_r32(entry + 4);
  const std::array<psx::gte::ProjectedVertex, 3> front = {gte.projected(0), gte.projected(1), gte.projected(2)};
  v0 = front[1].screen;
  v1 = front[2].screen;
  gte.writeData(reg::kVxy0, h + i);
  gte.writeData(reg::kVz0, vz - kk);
  // SZ1 to SZ3 from RTPT are summed before RTPS shifts them. After RTPS, SZ3 adds the fourth
  // corner's depth.
  std::uint32_t depthSum = gte.readData(kSz1) + gte.readData(kSz2) + gte.readData(reg::kSz3);
  gte.execute(kRtps);
  const std::uint32_t p = cursor;
  // Colour, tag and UVs are written before the depth test, so a dropped quad leaves them in
  // unclaimed space.
  emit.mem_w32(p + 4, colour);
  emit.mem_w32(p, kTexturedQuad);
  writeUvs(ua, ub);
  const psx::gte::ProjectedVertex xy3 = gte.projected(2);
  depthSum += gte.readData(reg::kSz3);
  // The sum must lie in 512 to 32767. The bin is sum/128 less the bias, so a sum of 12800 with
  // bias 20 gives bin 80.
  if (depthSum < 512 || depthSum > 32767) return kNotDrawn;
  const std::int32_t bin = s32((depthSum >> 7) - (o >> 8));
  if (bin < 0) return kNotDrawn;
  emit.storeVertex(p + 8, front[0]);
  emit.storeVertex(p + 16, front[1]);
  emit.storeVertex(p + 24, front[2]);
  emit.storeVertex(p + 32, xy3);

  const std::array<std::uint32_t, 4> words = {front[0].screen, front[1].screen, front[2].screen, xy3.screen};
  // A quad is culled only when all four corners fail the same test; one corner inside keeps it.
  const auto all = [&](auto test) {
    for (const std::uint32_t w : words) {
      if (!test(w)) return false;
    }
    return true;
  };
  if (all([](std::uint32_t w) { return s32(w - 0x10000) <= 0; })) return kNotDrawn;
  if (all([](std::uint32_t w) { return s32(w - 0x01000000) >= 0; })) return kNotDrawn;
  if (all([this](std::uint32_t w) { return leftOf(w); })) return kNotDrawn;
  if (all([this](std::uint32_t w) { return rightOf(w); })) return kNotDrawn;
  // The retail answer drops the quad when every corner's x is 0 or less, or every corner's x is
  // 512 or more, whatever the presented bounds.
  const bool drops = all([](std::uint32_t w) { return s16(w) <= 0; }) ||
                     all([](std::uint32_t w) { return s16(w - 512) >= 0; });
  markSeen(record, drops);
  link(u32(bin) * 8, Packet::kTextured);
  return kDrawn;
}

}  // namespace zolte1::particles
