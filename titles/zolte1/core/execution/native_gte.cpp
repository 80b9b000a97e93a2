/*
 * Natives for the title's vector routines, built on the GTE. Lengths come from squaring components
 * with kSqr, summing the three MACs and taking a root through guest_magnitude with the guest table
 * at kRootTable. Rotations load a matrix into the GTE control registers and run kMvmva. The game's
 * axes are remapped on the way in and, for most callers, on the way out. Scaling runs kGpl with
 * the factor in IR0. Besides writing their output vectors, the natives set scratch registers such
 * as at, v0, v1 and a0 to a3 from the intermediate values.
 */
#include "titles/zolte1/core/execution/native_gte.h"

#include <array>

#include "game/core/guest_magnitude.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {

namespace {

using namespace guest;

using Vector = std::array<std::uint32_t, 3>;

constexpr std::uint32_t kRootTable = 0x80074B84;
constexpr std::uint32_t kCameraMatrix = 0x80076DE4;

constexpr std::uint32_t kSqr = 0x4AA00428;
constexpr std::uint32_t kMvmva = 0x4A49E012;
constexpr std::uint32_t kGpl = 0x4BA0003E;

// GTE data register numbers used with readData and writeData.
enum GteData : unsigned { kIr0 = 8, kIr1 = 9, kIr2 = 10, kIr3 = 11, kMac1 = 25, kMac2 = 26, kMac3 = 27 };

Vector readVector(Core& core, std::uint32_t address) {
  return {core.mem_r32(address), core.mem_r32(address + 4), core.mem_r32(address + 8)};
}

void writeVector(Core& core, std::uint32_t address, const Vector& v) {
  for (std::uint32_t i = 0; i < 3; ++i) store32(core, address + 4 * i, v[i]);
}

Vector macs(psx::cpu::Gte& gte) { return {gte.readData(kMac1), gte.readData(kMac2), gte.readData(kMac3)}; }

// The sum is taken in 32 bits, so a very long vector wraps.
std::uint32_t squaredLength(psx::cpu::Gte& gte, const Vector& v) {
  gte.writeData(kIr1, v[0]);
  gte.writeData(kIr2, v[1]);
  gte.writeData(kIr3, v[2]);
  gte.execute(kSqr);
  const Vector m = macs(gte);
  return m[0] + m[1] + m[2];
}

// The root table is read from guest memory through EmitMemory over this core.
zolte::guest_magnitude::Magnitude root(Core& core, std::uint32_t value) {
  return zolte::guest_magnitude::magnitude(core.gte(), psx::present::EmitMemory{core}, kRootTable, value);
}

// A zero a1 measures only x and y: IR3 is cleared first and gets z only when a1 is nonzero. The
// root's result carries 12 fraction bits, so a result of 0x5000 leaves 5 in v0. The a0 to a3
// registers take the root's intermediates only for a nonzero sum.
void veclen(Core& core) {
  psx::cpu::Gte& gte = core.gte();
  const Vector v = readVector(core, core.gpr[kA0]);
  gte.writeData(kIr1, v[0]);
  gte.writeData(kIr3, 0);
  gte.writeData(kIr2, v[1]);
  if (core.gpr[kA1] != 0) gte.writeData(kIr3, v[2]);
  gte.execute(kSqr);
  const Vector m = macs(gte);
  const std::uint32_t s = m[0] + m[1] + m[2];
  core.gpr[kAt] = s;
  core.gpr[kV1] = m[2];
  const zolte::guest_magnitude::Magnitude r = root(core, s);
  if (s != 0) {
    core.gpr[kA0] = static_cast<std::uint32_t>(r.resultShift);
    core.gpr[kA1] = r.z;
    core.gpr[kA2] = static_cast<std::uint32_t>(r.rightShift);
    core.gpr[kA3] = static_cast<std::uint32_t>(r.index);
  }
  core.gpr[kT0] = r.result;
  core.gpr[kV0] = r.result >> 12;
}

// The same root path as veclen, on a0 directly, with the result shift left in at instead of a0.
void isqrt(Core& core) {
  const std::uint32_t value = core.gpr[kA0];
  const zolte::guest_magnitude::Magnitude r = root(core, value);
  if (value != 0) {
    core.gpr[kAt] = static_cast<std::uint32_t>(r.resultShift);
    core.gpr[kA1] = r.z;
    core.gpr[kA2] = static_cast<std::uint32_t>(r.rightShift);
    core.gpr[kA3] = static_cast<std::uint32_t>(r.index);
  }
  core.gpr[kT0] = r.result;
  core.gpr[kV0] = r.result >> 12;
}

// The game's axes are not the GTE's: (x, y, z) goes in as (-y, -z, x).
Vector rotate(Core& core, std::uint32_t input) {
  psx::cpu::Gte& gte = core.gte();
  const Vector v = readVector(core, input);
  gte.writeData(kIr1, 0u - v[1]);
  gte.writeData(kIr2, 0u - v[2]);
  gte.writeData(kIr3, v[0]);
  gte.execute(kMvmva);
  return macs(gte);
}

// Five consecutive words of the matrix go into control registers 0 to 4.
void loadMatrix(Core& core, std::uint32_t matrix) {
  for (unsigned r = 0; r < 5; ++r) core.gte().writeControl(r, core.mem_r32(matrix + 4 * r));
}

void leaveRotated(Core& core, std::uint32_t output, const Vector& out) {
  writeVector(core, output, out);
  core.gpr[kAt] = out[0];
  core.gpr[kV0] = out[1];
  core.gpr[kV1] = out[2];
}

// Undoes rotate's mapping: GTE (a, b, c) comes back as game (c, -a, -b), so (1, 2, 3) leaves as
// (3, -1, -2).
void leaveGameAxes(Core& core, std::uint32_t output, const Vector& m) {
  leaveRotated(core, output, {m[2], 0u - m[0], 0u - m[1]});
}

void mvmva(Core& core) {
  const std::uint32_t input = core.gpr[kA1];
  const std::uint32_t output = core.gpr[kA2];
  loadMatrix(core, core.gpr[kA0]);
  leaveGameAxes(core, output, rotate(core, input));
}

// Uses whatever matrix the GTE control registers already hold.
void mvmva_resident(Core& core) {
  const std::uint32_t output = core.gpr[kA1];
  leaveGameAxes(core, output, rotate(core, core.gpr[kA0]));
}

// Unlike the other two rotations, the MACs are stored in GTE order without mapping back to game
// axes.
void mvmva_camera_matrix(Core& core) {
  const std::uint32_t input = core.gpr[kA0];
  const std::uint32_t output = core.gpr[kA1];
  loadMatrix(core, kCameraMatrix);
  leaveRotated(core, output, rotate(core, input));
}

// IR0 times the vector with MAC cleared first: the GTE's own multiply keeps
// the guest's 16-bit factor truncation.
Vector scaleByIr0(Core& core, const Vector& v, std::uint32_t factor) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(kIr1, v[0]);
  gte.writeData(kIr2, v[1]);
  gte.writeData(kIr3, v[2]);
  gte.writeData(kMac1, 0);
  gte.writeData(kMac2, 0);
  gte.writeData(kMac3, 0);
  gte.writeData(kIr0, factor);
  gte.execute(kGpl);
  return macs(gte);
}

// The shift is arithmetic, so -4096 (0xFFFFF000) becomes -1 (0xFFFFFFFF).
std::uint32_t shiftDown12(std::uint32_t value) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 12);
}

void vscale(Core& core) {
  const std::uint32_t address = core.gpr[kA0];
  // a2 is pre-shifted by 12 so the quotient left in lo has 12 fraction bits; the shiftDown12 after
  // the multiply removes them again.
  core.gpr[kA2] <<= 12;
  psx::cpu::divide(core, {core.gpr[kA2], core.gpr[kA1]});
  const std::uint32_t quotient = core.lo;
  core.gpr[kA1] = quotient;
  const Vector m = scaleByIr0(core, readVector(core, address), quotient);
  const Vector out = {shiftDown12(m[0]), shiftDown12(m[1]), shiftDown12(m[2])};
  leaveRotated(core, address, out);
}

// Scales the vector in place to the length in a1. A zero vector is written back as zeros and
// returns early, before any division by its length, with the old y and z in v0 and v1. Otherwise
// the factor is a1<<12 over the length with its fraction dropped.
void vec_scale_to_length(Core& core) {
  const std::uint32_t address = core.gpr[kA0];
  const Vector v = readVector(core, address);
  const std::uint32_t s = squaredLength(core.gte(), v);
  const zolte::guest_magnitude::Magnitude r = root(core, s);
  if (s == 0) {
    writeVector(core, address, {0, 0, 0});
    core.gpr[kV0] = v[1];
    core.gpr[kV1] = v[2];
    return;
  }
  psx::cpu::divide(core, {core.gpr[kA1] << 12, r.result >> 12});
  const auto c = static_cast<std::int32_t>(core.lo);
  const auto scale = [c](std::uint32_t word) { return word * static_cast<std::uint32_t>(c); };
  const std::uint32_t x = shiftDown12(scale(v[0]));
  const std::uint32_t y = shiftDown12(scale(v[1]));
  // x and y are multiplied in 32 bits and wrap, while z goes through a full 64-bit product so hi
  // and lo hold it; z is taken from lo.
  leaveProduct(core, std::int64_t{static_cast<std::int32_t>(v[2])} * std::int64_t{c});
  const std::uint32_t z = shiftDown12(core.lo);
  writeVector(core, address, {x, y, z});
  core.gpr[kV0] = y;
  core.gpr[kV1] = z;
}

// The MACs are stored as they come, with no 12-bit shift.
void vec_mul_scalar(Core& core) {
  const std::uint32_t output = core.gpr[kA0];
  writeVector(core, output, scaleByIr0(core, readVector(core, core.gpr[kA1]), core.gpr[kA2]));
}

}  // namespace

void registerNativeGte(Core& core) {
  installNative(core, 0x800171FC, "veclen", &veclen);
  installNative(core, 0x80017048, "mvmva", &mvmva);
  installNative(core, 0x800170C0, "mvmva_resident", &mvmva_resident);
  installNative(core, 0x80017110, "mvmva_camera_matrix", &mvmva_camera_matrix);
  installNative(core, 0x80017A38, "isqrt", &isqrt);
  installNative(core, 0x800175B8, "vscale", &vscale);
  installNative(core, 0x80017330, "vec_scale_to_length", &vec_scale_to_length);
  installNative(core, 0x800177C0, "vec_mul_scalar", &vec_mul_scalar);
}

}  // namespace zolte1
