/*
 * Tests a probe sphere against the collision primitives of objects filed in the grid, and clears
 * an object's collision fields. mobile_collision_walk writes the probe's bucket and up to three
 * neighbours into a zero-ended scratchpad list, then follows each bucket's object chain. For each
 * object, testObject applies a bounding-radius test, then runs testPrimitive over the object's
 * primitive list. A blocking hit either stops the walk or, in push mode, has pushOut move the
 * probe clear and write the position back; every-hit mode goes on. Squares and rotations run on
 * the GTE, and hi, lo and some general registers are left holding intermediate values.
 */
#include "titles/zolte1/core/mobile/native_mobile_collision.h"

#include <array>
#include <atomic>

#include "game/core/guest_magnitude.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

constexpr std::uint32_t kClearRoutine = 0x800529CC;
constexpr std::uint32_t kWalkRoutine = 0x8004E3C8;

// The walk keeps s0-s7, gp, sp, fp and ra here while it uses them.
constexpr std::uint32_t kSaveArea = 0x80077DD8;
constexpr std::array<unsigned, 12> kSavedRegisters = {16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31};
// Scratchpad words holding the bucket list that fileBuckets writes and the walk reads.
constexpr std::uint32_t kBucketList = 0x1F800000;
// Table passed to the magnitude routine in pushOut.
constexpr std::uint32_t kRootTable = 0x80074B84;

// Mode bits from the walk's sixth argument. Push mode pushes the probe out of the first blocking
// hit; every-hit mode keeps going past blocking hits.
constexpr std::uint32_t kModePush = 1;
constexpr std::uint32_t kModeEveryHit = 2;

// Primitive header bits.
constexpr std::uint32_t kLastPrimitive = 1;
// A non-blocking hit is recorded but never stops the walk; an unmarked primitive leaves the
// object's hit flags alone.
constexpr std::uint32_t kNonBlocking = 2;
constexpr std::uint32_t kUnmarked = 4;

// GTE command words: SQR squares IR1-3, RTPS transforms V0 through the loaded matrix, and GPF
// scales IR1-3 by IR0.
constexpr std::uint32_t kSqr = 0x4AA00428;
constexpr std::uint32_t kRtps = 0x4A180001;
constexpr std::uint32_t kGpf = 0x4B90003D;
enum GteData : unsigned { kVxy0 = 0, kVz0 = 1, kIr0 = 8, kIr1 = 9, kIr2 = 10, kIr3 = 11, kMac1 = 25, kLzcs = 30, kLzcr = 31 };

// A primitive list longer than this runs through memory that is not one;
// a push that has not cleared the primitive after this many steps never will.
constexpr std::uint32_t kMostPrimitives = 1024;
constexpr std::uint32_t kMostPushSteps = 64;

std::atomic<bool> chainLogged{false};
std::atomic<bool> primitivesLogged{false};
std::atomic<bool> pushLogged{false};

using Vector = std::array<std::int32_t, 3>;

// Keeps the low 32 bits, so sums wrap as 32-bit guest arithmetic does instead of overflowing a
// signed int.
std::int32_t wrapping(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The product's low word, which the routine compares, with both halves left
// in hi and lo.
std::int32_t square(Core& core, std::int32_t value) {
  leaveProduct(core, static_cast<std::int64_t>(value) * value);
  return static_cast<std::int32_t>(core.lo);
}

// horizontal sums the squares of the first two components, the grid axes; whole adds the third,
// vertical one.
struct Squares {
  std::int32_t horizontal;  // MAC1 + MAC2
  std::int32_t whole;
};

// The MAC sums are added as unsigned words, so they wrap rather than saturate.
Squares squares(psx::cpu::Gte& gte, const Vector& v) {
  for (unsigned i = 0; i < 3; ++i) gte.writeData(kIr1 + i, static_cast<std::uint32_t>(v[i]));
  gte.execute(kSqr);
  const std::uint32_t h = gte.readData(kMac1) + gte.readData(kMac1 + 1);
  return {static_cast<std::int32_t>(h), static_cast<std::int32_t>(h + gte.readData(kMac1 + 2))};
}

// Resets the collision fields of the object in a0. The bucket written as 0xFFFF reads back as -1,
// which release_mobile treats as unfiled.
void clear_mobile_collision_state(Core& core) {
  const std::uint32_t object = core.gpr[kA0];
  store8(core, object + 75, 0);
  store8(core, object + kSpeed, 0);
  store32(core, object + kPartHeader, 0);
  store16(core, object + kGridBucket, 0xFFFF);
  core.gpr[kAt] = 0xFFFFFFFF;
}

// The walk's arguments, plus the probe position that push mode moves.
struct Probe {
  Vector position{};
  std::int32_t radius = 0;
  // Address of a word that gathers the last word of every hit primitive; 0 turns this off.
  std::uint32_t flagsWord = 0;
  // Bits ORed into a hit object's kHitFlags.
  std::uint32_t marks = 0;
  // An object the walk passes over.
  std::uint32_t skip = 0;
  std::uint32_t mode = 0;
};

// What a primitive's test found: the separation to push along and its
// square, against the square of the reach that counts as touching.
struct Contact {
  bool hit = false;
  Vector separation{};
  std::int32_t square = 0;
  std::int32_t reach = 0;
};

// Words per primitive, header included, by type byte. An unknown type gives 0, which ends that
// object's list.
std::uint32_t primitiveWords(std::uint32_t type) {
  switch (type) {
    case 0x00: case 0x04: return 2;
    case 0x01: case 0x16: return 3;
    case 0x02: case 0x2C: return 5;
    case 0x03: case 0x4F: return 3;
    default: return 0;
  }
}

// The offset of a point of the object's current animation frame, carried
// through the object's rotation.
Vector vertexOffset(Core& core, std::uint32_t object, std::uint32_t vertex) {
  psx::cpu::Gte& gte = core.gte();
  // Loads the object's rotation matrix into control registers 0-4 and zeroes the translation in
  // 5-7, so RTPS yields the rotated point alone.
  for (unsigned r = 0; r < 5; ++r) gte.writeControl(r, core.mem_r32(object + kMatrix + 4 * r));
  for (unsigned r = 5; r < 8; ++r) gte.writeControl(r, 0);
  // The class header, by class index, gives the animation record. Its frame word, 8 bytes per
  // frame, holds in its low 21 bits the offset of the packed vertex table.
  const std::uint32_t header = core.mem_r32(kClassTable + 4 * core.mem_r16(object + kClass));
  const std::uint32_t animation = core.mem_r32(header + kClassAnimations + 4 * core.mem_r8(object + kAnimation));
  const std::uint32_t frameWord = core.mem_r32(animation + kAnimationFrameWords + 8 * core.mem_r8(object + kFrame));
  // Each vertex is one packed word. Three signed fields come out of it, each shifted left by k,
  // the low five bits of the animation's byte 5.
  const auto packed = static_cast<std::int32_t>(core.mem_r32(0x80000000 + (frameWord & 0x1FFFFF) + 4 * vertex));
  const std::uint32_t k = core.mem_r8(animation + 5) & 31;
  const auto vx = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(packed) << 10) >> 21) << k;
  const auto vy = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(packed) << 20) >> 19) << k;
  const auto vz = static_cast<std::uint32_t>(packed >> 21) << k;
  gte.writeData(kVz0, vz);
  gte.writeData(kVxy0, vx + (vy << 16));
  gte.execute(kRtps);
  // The result is reordered and negated so it can be added to d directly.
  return {static_cast<std::int32_t>(gte.readData(kIr3)), -static_cast<std::int32_t>(gte.readData(kIr1)),
          -static_cast<std::int32_t>(gte.readData(kIr2))};
}

// Seeds the separation with d, the offset from probe to object. reach is (probe radius + the
// header's high half) squared, so radius 30 and 10 give 1600. Each type adjusts these, and a hit
// is square < reach.
Contact testPrimitive(Core& core, std::uint32_t primitive, std::uint32_t type, const Probe& probe,
                      std::uint32_t object, const Vector& d, const Squares& s) {
  const std::int32_t j = probe.radius;
  const auto r = static_cast<std::int32_t>(core.mem_r32(primitive) >> 16);
  Contact c;
  c.separation = d;
  c.square = s.whole;
  c.reach = square(core, wrapping(static_cast<std::int64_t>(j) + r));
  switch (type) {
    // A sphere at the object's position.
    case 0x00: case 0x04:
      break;
    // A sphere shifted vertically by the signed high half of the second word.
    case 0x01: case 0x16: {
      const std::int32_t a = wrapping(static_cast<std::int64_t>(static_cast<std::int32_t>(core.mem_r32(primitive + 4)) >> 16) + d[2]);
      c.separation[2] = a;
      c.square = wrapping(static_cast<std::int64_t>(square(core, a)) + s.horizontal);
      break;
    }
    // Tested first on horizontal distance alone, then by height. Between top and bottom the
    // contact is purely horizontal and counts as a hit.
    case 0x02: case 0x2C: {
      // Out of reach horizontally: returns with hit still false.
      if (s.horizontal >= c.reach) return c;
      const std::uint32_t span = core.mem_r32(primitive + 4);
      const std::int32_t top = wrapping(static_cast<std::int64_t>(static_cast<std::int32_t>(span) >> 16) + d[2]);
      const std::int32_t bottom = wrapping(static_cast<std::int64_t>(static_cast<std::int16_t>(span)) + d[2]);
      c.separation[2] = 0;
      c.square = s.horizontal;
      if (top >= 0 && bottom <= 0) {
        c.hit = true;
        return c;
      }
      // Above or below the span, a sphere is tested instead: its height is the halfword at +10
      // when top is negative and at +8 otherwise, and its radius is the word at +12.
      const std::int32_t cap = loadSigned16(core, primitive + (top < 0 ? 10 : 8));
      const std::int32_t a = wrapping(static_cast<std::int64_t>(d[2]) + cap);
      c.separation[2] = a;
      c.square = wrapping(static_cast<std::int64_t>(square(core, a)) + s.horizontal);
      const auto capRadius = static_cast<std::int32_t>(core.mem_r32(primitive + 12));
      c.reach = square(core, wrapping(static_cast<std::int64_t>(j) + capRadius));
      break;
    }
    // Reached only by types 0x03 and 0x4F, since unknown types never get here. It is a sphere
    // around a point of the current animation frame, indexed by the halfword at +4.
    default: {
      const Vector v = vertexOffset(core, object, core.mem_r16(primitive + 4));
      for (unsigned i = 0; i < 3; ++i) c.separation[i] = wrapping(static_cast<std::int64_t>(d[i]) + v[i]);
      core.gpr[kV1] = static_cast<std::uint32_t>(c.separation[0]);
      c.square = squares(core.gte(), c.separation).whole;
      c.reach = square(core, wrapping(static_cast<std::int64_t>(j) + r));
      break;
    }
  }
  c.hit = c.square < c.reach;
  return c;
}

// Moves the probe out along the separation, a step at a time, until it no
// longer reaches into the primitive.
void pushOut(Core& core, Probe& probe, Contact c) {
  psx::cpu::Gte& gte = core.gte();
  Vector p = c.separation;
  std::int32_t f = c.square;
  for (std::uint32_t steps = 1;; ++steps) {
    core.gpr[kV1] = static_cast<std::uint32_t>(p[0]);
    // LZCR counts reach's leading sign bits. n normalises the division so q is about reach / f
    // scaled by 2^16. For reach 400 and f 100, n is 23, the numerator 400 << 21, the denominator
    // 100 << 5, and q 4 << 16.
    gte.writeData(kLzcs, static_cast<std::uint32_t>(c.reach));
    const std::uint32_t n = gte.readData(kLzcr);
    // A zero or negative square gives the push a vertical direction and keeps the divisor nonzero.
    if (f <= 0) p[2] = -1;
    if (f < 2) f = 1;
    const std::uint32_t numerator = static_cast<std::uint32_t>(c.reach) << ((n + 30) & 31);
    std::uint32_t denominator = 0;
    if (n < 18) {
      denominator = static_cast<std::uint32_t>(f) >> (18 - n);
      if (denominator == 0) denominator = 1;
    } else {
      denominator = static_cast<std::uint32_t>(f) << ((n + 14) & 31);
    }
    psx::cpu::divide(core, {numerator, denominator});
    const std::uint32_t q = core.lo;
    const zolte::guest_magnitude::Magnitude root =
        zolte::guest_magnitude::magnitude(gte, psx::present::EmitMemory{core}, kRootTable, q);
    // The magnitude of q through the root table, shifted down 12 and plus one, is the scale g; a q
    // of 0 gives g 1.
    const std::uint32_t g = q == 0 ? 1 : (root.result >> 12) + 1;
    for (unsigned i = 0; i < 3; ++i) gte.writeData(kIr1 + i, static_cast<std::uint32_t>(p[i]));
    gte.writeData(kIr0, g);
    // GPF multiplies p by g; the MAC results are shifted down a further 8 to give the next
    // separation.
    gte.execute(kGpf);
    Vector next{};
    for (unsigned i = 0; i < 3; ++i) next[i] = static_cast<std::int32_t>(gte.readData(kMac1 + i)) >> 8;
    const std::int32_t after = squares(gte, next).whole;
    // The probe moves by p - next, so its separation from the primitive becomes next.
    for (unsigned i = 0; i < 3; ++i) probe.position[i] = wrapping(static_cast<std::int64_t>(probe.position[i]) + p[i] - next[i]);
    p = next;
    f = after;
    if (after >= c.reach) break;
    if (steps == kMostPushSteps) {
      guestDataFault(pushLogged, "mobile_collision_walk: the probe is still inside after {} push steps", steps);
      break;
    }
  }
}

enum class Outcome { kNextObject, kStop };

// Tests the object's primitives in order; on a hit marks the object and the
// caller's flags, and answers whether the walk ends here.
Outcome testObject(Core& core, Probe& probe, std::uint32_t object, std::uint32_t& lastHit) {
  psx::cpu::Gte& gte = core.gte();
  Vector d{};
  // d is the object's position minus the probe's, per component.
  for (unsigned i = 0; i < 3; ++i) {
    d[i] = wrapping(static_cast<std::int64_t>(static_cast<std::int32_t>(core.mem_r32(object + kPosition + 4 * i))) -
                    probe.position[i]);
  }
  core.gpr[kV1] = static_cast<std::uint32_t>(d[0]);
  const Squares s = squares(gte, d);
  const std::uint32_t header = core.mem_r32(object + kPartHeader);
  // An object with no part header has nothing to collide with.
  if (header == 0) return Outcome::kNextObject;
  // Bounding test: the header's first halfword plus the probe radius, squared, must exceed the
  // whole square before any primitive is read.
  const std::int32_t bound = square(core, wrapping(static_cast<std::int64_t>(probe.radius) + core.mem_r16(header)));
  if (s.whole >= bound) return Outcome::kNextObject;
  std::uint32_t primitive = header + 4;
  for (std::uint32_t n = 0;; ++n) {
    if (n == kMostPrimitives) {
      guestDataFault(primitivesLogged, "mobile_collision_walk: object 0x{:08X} has no last collision primitive", object);
      return Outcome::kNextObject;
    }
    const std::uint32_t bits = core.mem_r32(primitive);
    const std::uint32_t type = (bits >> 8) & 0xFF;
    const std::uint32_t words = primitiveWords(type);
    if (words == 0) return Outcome::kNextObject;
    const Contact c = testPrimitive(core, primitive, type, probe, object, d, s);
    if (c.hit) {
      if ((bits & kUnmarked) == 0) store32(core, object + kHitFlags, core.mem_r32(object + kHitFlags) | probe.marks);
      if (probe.flagsWord != 0) {
        // The primitive's last word is ORed into the caller's flags word.
        store32(core, probe.flagsWord, core.mem_r32(probe.flagsWord) | core.mem_r32(primitive + 4 * (words - 1)));
      }
      lastHit = object;
      // Only blocking hits can end the walk. Push mode pushes and stops, plain mode stops, and
      // every-hit mode goes on to the next primitive.
      if ((bits & kNonBlocking) == 0) {
        if ((probe.mode & kModePush) != 0) {
          pushOut(core, probe, c);
          return Outcome::kStop;
        }
        if ((probe.mode & kModeEveryHit) == 0) return Outcome::kStop;
      }
    }
    if ((bits & kLastPrimitive) != 0) return Outcome::kNextObject;
    primitive += 4 * words;
  }
}

// The probe's own bucket and the neighbours on the side of it the probe is
// nearer, in the grid's first bank; the list ends with 0.
void fileBuckets(Core& core, const Vector& position) {
  const std::uint32_t grid = core.mem_r32(kGridBase);
  const auto x = static_cast<std::uint32_t>(position[0]);
  const auto y = static_cast<std::uint32_t>(position[1]);
  // Cells are 0x2000 units on each axis. col is the x cell and row the y cell times 32, so a
  // bucket index is row + col. Bit 0x1000 tells which half of the cell the probe is in, and so
  // which neighbour is added.
  const auto col = static_cast<std::int32_t>(x >> 13);
  const auto row = static_cast<std::int32_t>((y >> 8) & ~31u);
  const std::int32_t sideCol = (x & 0x1000) != 0 ? col + 1 : col - 1;
  const std::int32_t sideRow = (y & 0x1000) != 0 ? row + 32 : row - 32;
  // Neighbours off the grid's edges are left out, so the list holds one to four buckets.
  const bool hasCol = sideCol >= 0 && sideCol <= 31;
  const bool hasRow = sideRow >= 0 && sideRow <= 992;
  const auto bucket = [grid](std::int32_t r, std::int32_t c) { return grid + 4 * static_cast<std::uint32_t>(r + c); };
  // For x 0x5800 and y 0x2000: col 2, row 32, sideCol 3, sideRow 0, giving buckets 34, 35, 2 and
  // 3, each at grid + 4 * index.
  std::uint32_t at = kBucketList;
  store32(core, at, bucket(row, col));
  if (hasCol) store32(core, at += 4, bucket(row, sideCol));
  if (hasRow) store32(core, at += 4, bucket(sideRow, col));
  if (hasCol && hasRow) store32(core, at += 4, bucket(sideRow, sideCol));
  store32(core, at + 4, 0);
}

void mobile_collision_walk(Core& core) {
  // The registers are saved on every call, the early return included.
  for (std::uint32_t i = 0; i < kSavedRegisters.size(); ++i) store32(core, kSaveArea + 4 * i, core.gpr[kSavedRegisters[i]]);
  Probe probe;
  const std::uint32_t position = core.gpr[kA0];
  probe.radius = static_cast<std::int32_t>(core.gpr[kA1]);
  probe.flagsWord = core.gpr[kA2];
  probe.marks = core.gpr[kA3];
  // Fifth and sixth arguments: the object to skip and the mode bits.
  probe.skip = argument(core, 4);
  probe.mode = argument(core, 5);
  for (unsigned i = 0; i < 3; ++i) probe.position[i] = static_cast<std::int32_t>(core.mem_r32(position + 4 * i));
  // A negative coordinate ends the walk with 0 before any bucket is filed.
  if (probe.position[0] < 0 || probe.position[1] < 0 || probe.position[2] < 0) {
    core.gpr[kV0] = 0;
    return;
  }
  fileBuckets(core, probe.position);
  // Returned in v0: the last object that had a hit primitive, or 0 if none did.
  std::uint32_t lastHit = 0;
  bool stopped = false;
  // At most four buckets and the end: the list cannot run on.
  for (std::uint32_t entry = kBucketList; !stopped && entry < kBucketList + 20; entry += 4) {
    const std::uint32_t bucket = core.mem_r32(entry);
    if (bucket == 0) break;
    // Each bucket word heads a chain linked through kGridLink and ended by 0.
    std::uint32_t object = core.mem_r32(bucket);
    for (std::uint32_t n = 0;; ++n) {
      // The routine loads the x word before it tests the link for the end.
      core.gpr[kV1] = core.mem_r32(object + kPosition);
      if (object == 0) break;
      if (n == kMostRecords) {
        guestDataFault(chainLogged, "mobile_collision_walk: the chain of bucket 0x{:08X} does not end", bucket);
        break;
      }
      if (object != probe.skip && testObject(core, probe, object, lastHit) == Outcome::kStop) {
        stopped = true;
        break;
      }
      object = core.mem_r32(object + kGridLink);
    }
  }
  // Only a push changes the caller's position, and a push always stops the walk.
  if (stopped && (probe.mode & kModePush) != 0) {
    for (unsigned i = 0; i < 3; ++i) store32(core, position + 4 * i, static_cast<std::uint32_t>(probe.position[i]));
  }
  core.gpr[kV0] = lastHit;
}

}  // namespace

void registerMobileCollisionOverrides(Core& core) {
  installNative(core, kClearRoutine, "clear_mobile_collision_state", &clear_mobile_collision_state);
  installNative(core, kWalkRoutine, "mobile_collision_walk", &mobile_collision_walk);
}

}  // namespace zolte1::native
