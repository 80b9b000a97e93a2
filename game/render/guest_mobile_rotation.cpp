/*
 * Rebuilds an object's rotation one axis at a time. Each active angle byte, with its fraction,
 * picks an interpolated sine and cosine from a guest table, and two GTE products against the
 * current rotation replace two matrix columns. The words are then repacked and reloaded into the
 * GTE, so the next axis multiplies against the result; the caller seeds the GTE with the same
 * words.
 */
#include "game/render/guest_mobile_rotation.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"

namespace zolte::guest_mobile_rotation {
namespace {

// Rotation matrix times V0, 12-bit fraction, no translation.
constexpr std::uint32_t kRtv0 = 0x4A486012;

struct Channel {
  unsigned axis;
  unsigned angleShift;
  unsigned fractionShift;
};
// Byte 2 with fraction bits 16-19 drives axis 0, byte 1 with bits 8-11 drives axis 1, and byte 0
// with bits 0-3 drives axis 2, applied in that order.
constexpr Channel kChannels[] = {{0, 16, 16}, {1, 8, 8}, {2, 0, 0}};

struct AngleWords {
  std::uint32_t sine;
  std::uint32_t cosine;
};

// The sixteen-bit elements of the words, as rows of the matrix.
struct Matrix {
  std::uint16_t m[3][3];
};

Matrix unpack(const Words& w) {
  const auto lo = [](std::uint32_t word) { return static_cast<std::uint16_t>(word); };
  const auto hi = [](std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); };
  return {{{lo(w[0]), hi(w[0]), lo(w[1])}, {hi(w[1]), lo(w[2]), hi(w[2])}, {lo(w[3]), hi(w[3]), lo(w[4])}}};
}

std::uint32_t pair(std::uint16_t low, std::uint16_t high) { return low | std::uint32_t{high} << 16; }

// Word 4 keeps whatever high half it had unless column 3 is written.
void pack(const Matrix& r, Words& w, bool column3) {
  w[0] = pair(r.m[0][0], r.m[0][1]);
  w[1] = pair(r.m[0][2], r.m[1][0]);
  w[2] = pair(r.m[1][1], r.m[1][2]);
  w[3] = pair(r.m[2][0], r.m[2][1]);
  if (column3) w[4] = r.m[2][2];
}

std::int32_t halfAt(Core& core, std::uint32_t address) { return static_cast<std::int16_t>(core.mem_r16(address)); }

AngleWords tableEntry(Core& core, std::uint32_t table, std::uint32_t step, std::uint32_t fraction) {
  const std::uint32_t at = table + 2 * step;
  const auto fine = [&](std::uint32_t address) {
    std::int32_t v = halfAt(core, address);
    // The cosine sits 128 bytes, a quarter turn, past the sine. Interpolation goes in sixteenths
    // toward the next entry: 100 and 116 at fraction 8 give 100 + (16 * 8 >> 4) = 108.
    if (fraction != 0) v += ((halfAt(core, address + 2) - v) * static_cast<std::int32_t>(fraction)) >> 4;
    return static_cast<std::uint32_t>(v) & 0xFFFF;
  };
  return {fine(at), fine(at + 128)};
}

// One column product: IR1 to IR3 of R x V0.
std::array<std::uint16_t, 3> product(psx::cpu::Gte& gte, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // RTV0 multiplies V0 by the rotation now held in the GTE, which this step does not reload until
  // it ends, so both products use the step's starting rotation.
  gte.writeData(0, (x & 0xFFFF) | (y & 0xFFFF) << 16);
  gte.writeData(1, z & 0xFFFF);
  gte.execute(kRtv0);
  return {static_cast<std::uint16_t>(gte.readData(9)), static_cast<std::uint16_t>(gte.readData(10)),
          static_cast<std::uint16_t>(gte.readData(11))};
}

void writeColumn(Matrix& r, unsigned column, const std::array<std::uint16_t, 3>& values) {
  for (unsigned row = 0; row < 3; ++row) r.m[row][column] = values[row];
}

std::uint32_t rotate(Core& core, unsigned axis, AngleWords angle, Words& words, Byte0Result byte0Result,
                     std::optional<std::uint32_t> rt12Override) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t s = angle.sine;
  const std::uint32_t c = angle.cosine;
  const std::uint32_t minusS = 0u - static_cast<std::uint32_t>(static_cast<std::int16_t>(s));
  Matrix r = unpack(words);
  bool column3 = false;
  // Axis 0 replaces columns 0 and 2, axis 1 columns 1 and 2, and axis 2 columns 0 and 1; the
  // column left alone comes from the words, so they must match the GTE.
  switch (axis) {
    case 0:
      writeColumn(r, 0, product(gte, c, 0, s));
      writeColumn(r, 2, product(gte, minusS, 0, c));
      column3 = true;
      break;
    case 1:
      writeColumn(r, 1, product(gte, 0, c, s));
      writeColumn(r, 2, product(gte, 0, minusS, c));
      column3 = true;
      break;
    default:
      writeColumn(r, 0, product(gte, c, s, 0));
      writeColumn(r, 1, product(gte, minusS, c, 0));
      break;
  }
  const std::uint32_t result = gte.readData(11);
  pack(r, words, column3);
  if (rt12Override) words[0] = *rt12Override;
  // With kArrayOnly the GTE keeps its rotation from before this axis-2 step; axis 2 runs last, so
  // no later step reads it.
  if (axis == 2 && byte0Result == Byte0Result::kArrayOnly) return result;
  const std::uint32_t load[5] = {words[0], words[1], words[2], words[3], words[4] & 0xFFFF};
  gte.loadRotation(load);
  return result;
}

}  // namespace

std::optional<std::uint32_t> composeTabled(Core& core, std::uint32_t table, const MobileAngles& angles, Words& words,
                                           Byte0Result byte0Result, Byte1Rt12 byte1Rt12) {
  std::optional<std::uint32_t> result;
  for (const Channel& channel : kChannels) {
    // Angle 0x00123456 gives steps 0x12, 0x34 and 0x56 for axes 0, 1 and 2.
    const std::uint32_t step = (angles.angle >> channel.angleShift) & 0xFF;
    const std::uint32_t fraction = (angles.fraction >> channel.fractionShift) & 0xF;
    if (step == 0 && fraction == 0) continue;
    std::optional<std::uint32_t> rt12Override;
    if (channel.axis == 1 && byte1Rt12 == Byte1Rt12::kTableOffset) {
      rt12Override = (words[0] & 0xFFFF) + 2 * (angles.angle & 0xFF);
    }
    result = rotate(core, channel.axis, tableEntry(core, table, step, fraction), words, byte0Result, rt12Override);
  }
  return result;
}

void composeInterpolated(Core& core, std::uint32_t table, const MobileAngles& angles, Words& words) {
  composeTabled(core, table, angles, words, Byte0Result::kIntoGte, Byte1Rt12::kProduct);
}

// RT12 of 0x1000 becomes 0xF000; the halves holding the other six elements are kept as they are.
void mirror(Words& words) {
  const auto negate = [](std::uint32_t half) { return (0u - half) & 0xFFFF; };
  words[0] = (words[0] & 0xFFFF) | negate(words[0] >> 16) << 16;
  words[2] = (words[2] & 0xFFFF0000u) | negate(words[2] & 0xFFFF);
  words[3] = (words[3] & 0xFFFF) | negate(words[3] >> 16) << 16;
}

}  // namespace zolte::guest_mobile_rotation
