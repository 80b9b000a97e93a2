/*
 * Native vector and angle helpers. A vector is three consecutive 32-bit words in guest RAM; add,
 * subtract and shift compute each component with 32-bit wraparound, store the result and leave it
 * in at, v0 and v1. Angles run on a 4096-step circle: they are read from 16-bit sine and cosine
 * tables, or two angles are folded into their shortest distance.
 */
#include "titles/zolte1/core/execution/native_vec.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {

namespace {

using namespace guest;

using Vector = std::array<std::uint32_t, 3>;

constexpr std::uint32_t kSineTable = 0x8006CBF8;
constexpr std::uint32_t kCosineTable = 0x8006CC78;

Vector readVector(Core& core, std::uint32_t address) {
  return {core.mem_r32(address), core.mem_r32(address + 4), core.mem_r32(address + 8)};
}

void writeResult(Core& core, std::uint32_t address, const Vector& v) {
  for (std::uint32_t i = 0; i < 3; ++i) store32(core, address + 4 * i, v[i]);
  core.gpr[kAt] = v[0];
  core.gpr[kV0] = v[1];
  core.gpr[kV1] = v[2];
}

template <bool kSubtract>
void combine(Core& core) {
  // Both operands are read before anything is stored to a0, so the destination may be one of them.
  const Vector a = readVector(core, core.gpr[kA1]);
  const Vector b = readVector(core, core.gpr[kA2]);
  Vector out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = kSubtract ? a[i] - b[i] : a[i] + b[i];
  writeResult(core, core.gpr[kA0], out);
  core.gpr[kA3] = b[0];
  core.gpr[kT0] = b[1];
  core.gpr[kT1] = b[2];
}

void vadd(Core& core) { combine<false>(core); }
void vsub(Core& core) { combine<true>(core); }

// A 4096-step angle: the table holds every sixteenth step, the rest is
// interpolated linearly.
template <std::uint32_t kTable>
void interpolatedTable(Core& core) {
  const std::uint32_t angle = core.gpr[kA0];
  // Bits 4 to 11 pick one of 256 halfword entries, so angles wrap at 4096; angle 0x123 reads entry
  // 0x12 with step 3.
  const std::uint32_t entry = kTable + 2 * ((angle >> 4) & 0xFF);
  const std::uint32_t step = angle & 0xF;
  core.gpr[kA0] = entry;
  const std::int32_t t0 = loadSigned16(core, entry);
  if (step == 0) {
    core.gpr[kAt] = kTable;
    core.gpr[kV1] = 0;
    core.gpr[kV0] = static_cast<std::uint32_t>(t0);
    return;
  }
  const std::int32_t t1 = loadSigned16(core, entry + 2);
  leaveProduct(core, std::int64_t{t1 - t0} * std::int64_t{step});
  core.gpr[kAt] = static_cast<std::uint32_t>(t0);
  core.gpr[kV1] = step;
  // Adds (t1-t0)*step/16 using an arithmetic shift: t0 100, t1 116 and step 4 give 104.
  core.gpr[kV0] = static_cast<std::uint32_t>(t0 + (static_cast<std::int32_t>(core.lo) >> 4));
}

void angtblA(Core& core) { interpolatedTable<kCosineTable>(core); }
void angtblB(Core& core) { interpolatedTable<kSineTable>(core); }

void angdist(Core& core) {
  // Folds the wrapped difference into 0..2048, so argument order does not matter: a0 100 and a1
  // 4000 give 196.
  const std::uint32_t d = (core.gpr[kA0] - core.gpr[kA1]) & 0xFFF;
  const std::uint32_t r = d < 2048 ? d : 4096 - d;
  core.gpr[kA0] = r;
  core.gpr[kA1] = 4096;
  core.gpr[kV0] = r;
}

void vsra(Core& core) {
  const std::uint32_t address = core.gpr[kA0];
  // Masking to 0..31 keeps the shift defined; an a1 of 33 shifts by 1.
  const std::uint32_t shift = core.gpr[kA1] & 31;
  Vector v = readVector(core, address);
  // The shift is arithmetic, so -5 shifted by 1 gives -3.
  for (std::uint32_t& word : v) word = static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> shift);
  writeResult(core, address, v);
}

}  // namespace

void registerNativeVec(Core& core) {
  installNative(core, 0x80017758, "vadd", &vadd);
  installNative(core, 0x8001778C, "vsub", &vsub);
  installNative(core, 0x80016CB0, "angtblA", &angtblA);
  installNative(core, 0x80016C58, "angtblB", &angtblB);
  installNative(core, 0x80017928, "angdist", &angdist);
  installNative(core, 0x800176C8, "vsra", &vsra);
}

}  // namespace zolte1
