/*
 * Supplies native versions of five guest routines for mobile objects, each installed at a fixed
 * guest address: one that does nothing, a countdown on a 1-, 2- or 4-byte timer, a ground probe
 * run from a raised height, a reset of an object's fields to fixed values, and a rebuild of an
 * object's animation state, grid filing and rotation matrix. Each routine reads its arguments from
 * a0 and a1 and leaves its results in v0 and v1. The matrix rebuild runs its products on the
 * core's GTE, loading the matrix built so far before each product, and stores the result packed
 * into the object.
 */
#include "titles/zolte1/core/mobile/native_mobile_transform.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

constexpr std::uint32_t kGroundProbe = 0x8004D5EC;
constexpr std::uint32_t kGroundProbeReturn = 0x80038368;
constexpr std::uint32_t kProbeLift = 1500;

// Does nothing: no register or guest memory is touched.
void mobile_interpolation_check(Core&) {}

// Counts the timer at a0 down by the word at kFieldsPerFrame. v1 gets the old value and v0 the
// outcome: 0 while time is left, 2 on the step that reaches zero, and 1 when the timer was already
// zero or the width is not 1, 2 or 4. For example, value 5 with step 2 stores 3 and sets v0 to 0;
// value 2 with step 2 stores 0 and sets v0 to 2.
void tick_mobile_timer(Core& core) {
  const std::uint32_t timer = core.gpr[kA0];
  const std::uint32_t width = core.gpr[kA1];
  if (width != 1 && width != 2 && width != 4) {
    core.gpr[kV0] = 1;
    return;
  }
  const auto step = static_cast<std::int32_t>(core.mem_r32(kFieldsPerFrame));
  // A 1-byte timer is read unsigned and wider timers signed, so a negative 2- or 4-byte timer with
  // a step of zero or more is zeroed with v0 set to 2.
  const std::int32_t value = width == 1   ? core.mem_r8(timer)
                             : width == 2 ? loadSigned16(core, timer)
                                          : static_cast<std::int32_t>(core.mem_r32(timer));
  core.gpr[kV1] = static_cast<std::uint32_t>(value);
  const auto write = [&](std::uint32_t v) {
    if (width == 1) store8(core, timer, v);
    else if (width == 2) store16(core, timer, v);
    else store32(core, timer, v);
  };
  if (step < value) {
    write(static_cast<std::uint32_t>(value - step));
    core.gpr[kV0] = 0;
  } else if (value != 0) {
    write(0);
    core.gpr[kV0] = 2;
  } else {
    core.gpr[kV0] = 1;
  }
}

// The probe looks down from 1,500 units above the object.
void mobile_ground_height(Core& core) {
  const std::uint32_t object = core.gpr[kA0];
  // z is the third position word. The lift is taken off that word as it stands after the call, so
  // any height the probe writes there is kept.
  const std::uint32_t z = object + kPosition + 8;
  {
    // s0 holds the object and ra the fixed return address during the call. The frame closes at the
    // end of this block, before the lift comes off.
    GuestFrame frame(core, 24);
    core.gpr[kS0] = object;
    core.gpr[kRa] = kGroundProbeReturn;
    store32(core, z, core.mem_r32(z) + kProbeLift);
    if (!callGuest(core, kGroundProbe, {object + kPosition, 4096}, "mobile_ground_height")) return;
  }
  const std::uint32_t restored = core.mem_r32(z) - kProbeLift;
  store32(core, z, restored);
  core.gpr[kV1] = restored;
}

void reset_mobile_defaults(Core& core) {
  const std::uint32_t object = core.gpr[kA0];
  struct Byte {
    std::uint8_t offset, value;
  };
  constexpr Byte kBytes[] = {{80, 16}, {71, 4}, {63, 1}, {82, 255}, {65, 32},
                             {67, 255}, {74, 255}, {83, 255}, {75, 32}, {84, 127}};
  // The bytes, the half at 56 and the words at 76, 24 and 28 do not overlap, so the three passes
  // could run in any order.
  for (const Byte& b : kBytes) store8(core, object + b.offset, b.value);
  store16(core, object + 56, 0);
  for (const std::uint32_t offset : {76u, 24u, 28u}) store32(core, object + offset, 0);
  for (const std::uint32_t offset : {60u, 61u, 62u, 64u, 68u, 69u, 70u, 72u, 73u, 87u}) store8(core, object + offset, 0);
  core.gpr[kV0] = 0x7F;
  core.gpr[kV1] = 0xFF;
}

// R11 R12 R13 / R21 R22 R23 / R31 R32 R33.
using Matrix = std::array<std::array<std::int16_t, 3>, 3>;
using Column = std::array<std::int16_t, 3>;

// Packs the matrix row by row, two entries to a word with the earlier entry in the low half, and
// R33 alone in the fifth word; this is the layout of GTE control registers 0 to 4.
std::array<std::uint32_t, 5> packed(const Matrix& m) {
  const auto pair = [](std::int16_t low, std::int16_t high) {
    return static_cast<std::uint16_t>(low) | std::uint32_t{static_cast<std::uint16_t>(high)} << 16;
  };
  return {pair(m[0][0], m[0][1]), pair(m[0][2], m[1][0]), pair(m[1][1], m[1][2]), pair(m[2][0], m[2][1]),
          static_cast<std::uint32_t>(static_cast<std::uint16_t>(m[2][2]))};
}

void load(psx::cpu::Gte& gte, const Matrix& m) {
  const std::array<std::uint32_t, 5> words = packed(m);
  for (unsigned r = 0; r < 5; ++r) gte.writeControl(r, words[r]);
}

// The loaded matrix times the vector, as IR1 to IR3.
Column rotate(psx::cpu::Gte& gte, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  constexpr std::uint32_t kMvmvaRotation = 0x4A486012;
  // x is cut to its low 16 bits and y fills the high half. An input negated as 0u - s keeps its
  // two's-complement low half.
  gte.writeData(0, (x & 0xFFFF) | y << 16);
  gte.writeData(1, z);
  gte.execute(kMvmvaRotation);
  return {static_cast<std::int16_t>(gte.readData(9)), static_cast<std::int16_t>(gte.readData(10)),
          static_cast<std::int16_t>(gte.readData(11))};
}

void setColumn(Matrix& m, unsigned column, const Column& v) {
  for (unsigned row = 0; row < 3; ++row) m[row][column] = v[row];
}

void fileInGrid(Core& core, std::uint32_t object, std::uint32_t header) {
  const std::uint32_t parts = core.mem_r32(header + kClassParts);
  // The bucket is marked 0xFFFF first, so an object whose class has no parts joins no list.
  store16(core, object + kGridBucket, 0xFFFF);
  if (parts == 0) return;
  const std::uint32_t x = core.mem_r32(object + kPosition);
  const std::uint32_t y = core.mem_r32(object + kPosition + 4);
  // (y >> 8) & ~31 equals (y >> 13) * 32, so cells are 8192 units square in rows of 32. For
  // example, x 0x6000 and y 0x4100 give 3 + 64 = 67.
  std::uint32_t bucket = (x >> 13) + ((y >> 8) & ~31u);
  if ((parts >> 31) == 0) bucket += kSecondGridBank;
  store16(core, object + kGridBucket, bucket);
  const std::uint32_t head = core.mem_r32(kGridBase) + 4 * bucket;
  // Pushes the object onto the front of its bucket's list, with its link taking the old head.
  store32(core, object + kGridLink, core.mem_r32(head));
  store32(core, head, object);
}

void rebuild_mobile_transform(Core& core) {
  const std::uint32_t object = core.gpr[kA0];
  const std::uint32_t header = core.mem_r32(kClassTable + 4 * core.mem_r16(object + kClass));
  const std::uint32_t animation = core.mem_r32(header + kClassAnimations + 4 * core.mem_r8(object + kAnimation));
  store8(core, object + kSpeed, core.mem_r8(animation + kAnimationSpeed));
  const std::uint32_t frameWord = core.mem_r32(animation + kAnimationFrameWords + 8 * core.mem_r8(object + kFrame));
  // Bits 21 to 23 of the frame's word choose one of eight part-header words starting at
  // kClassParts.
  store32(core, object + kPartHeader, core.mem_r32(header + kClassParts + 4 * ((frameWord >> 21) & 7)));
  fileInGrid(core, object, header);

  const std::uint32_t angles = core.mem_r32(object + kAngles);
  const std::uint32_t ax = angles & 0xFF;
  const std::uint32_t ay = (angles >> 8) & 0xFF;
  const std::uint32_t ah = (angles >> 16) & 0xFF;
  core.gpr[kV0] = kSineTable;
  core.gpr[kV1] = kCosineTable;

  psx::cpu::Gte& gte = core.gte();
  // Starts from identity, where 4096 is 1.0. Each step writes M times two axis vectors into two
  // columns, so the ah, ay and ax turns are multiplied on the right, in that order.
  Matrix m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  load(gte, m);
  for (unsigned r = 5; r < 8; ++r) gte.writeControl(r, 0);
  const auto cosSin = [&](std::uint32_t angle) {
    return std::array<std::uint32_t, 2>{core.mem_r16(kCosineTable + 2 * angle), core.mem_r16(kSineTable + 2 * angle)};
  };
  if (ah != 0) {
    const auto [c, s] = cosSin(ah);
    const Column p = rotate(gte, c, 0, s);
    const Column q = rotate(gte, 0u - s, 0, c);
    // This is valid only because m is still identity here: the untouched column is written back as
    // 0, 4096, 0.
    m = {{{p[0], 0, q[0]}, {p[1], 4096, q[1]}, {p[2], 0, q[2]}}};
    load(gte, m);
  }
  if (ay != 0) {
    const auto [c, s] = cosSin(ay);
    const Column p = rotate(gte, 0, c, s);
    const Column q = rotate(gte, 0, 0u - s, c);
    setColumn(m, 1, p);
    setColumn(m, 2, q);
    load(gte, m);
  }
  if (ax != 0) {
    const auto [c, s] = cosSin(ax);
    const Column p = rotate(gte, c, s, 0);
    const Column q = rotate(gte, 0u - s, c, 0);
    setColumn(m, 0, p);
    setColumn(m, 1, q);
  }
  const std::array<std::uint32_t, 5> words = packed(m);
  for (std::uint32_t i = 0; i < 5; ++i) store32(core, object + kMatrix + 4 * i, words[i]);
}

}  // namespace

void registerMobileTransformOverrides(Core& core) {
  installNative(core, 0x80037E98, "mobile_interpolation_check", &mobile_interpolation_check);
  installNative(core, 0x80037F90, "tick_mobile_timer", &tick_mobile_timer);
  installNative(core, 0x80038340, "mobile_ground_height", &mobile_ground_height);
  installNative(core, 0x8003A720, "reset_mobile_defaults", &reset_mobile_defaults);
  installNative(core, 0x800526A8, "rebuild_mobile_transform", &rebuild_mobile_transform);
}

}  // namespace zolte1::native
