/*
 * Blends two 88-byte mobile records for an in-between frame. The three position words at 12, 16
 * and 20 move on a straight line through lerpExact. The angle bytes at 68-70 go the short way
 * round a ring of 4096 sub-steps through ringStep, and each keeps a 4-bit fraction. between copies
 * the later record, overwrites those fields and returns the fractions beside it; nearest then
 * rounds each angle from its fraction. Words are moved with memcpy, so offsets need no alignment.
 */
#include "game/render/mobile_record.h"

#include <cmath>
#include <cstring>

namespace zolte::mobile_record {

namespace {

constexpr std::size_t kPositions[] = {12, 16, 20};
constexpr std::size_t kAngles = 68;
constexpr std::size_t kClass = 54;
// Angles blend as 12-bit values: the byte's 256 steps, each in sixteenths.
constexpr std::int64_t kSubStepsPerTurn = 4096;

}  // namespace

// Computed in double so 32-bit positions and 12-bit angles blend without float rounding. nearbyint
// follows the current rounding mode, which by default sends ties to even: 0 to 1 at t = 0.5 gives
// 0.
std::int64_t lerpExact(std::int64_t a, std::int64_t b, float t) {
  const double from = static_cast<double>(a);
  return static_cast<std::int64_t>(std::nearbyint(from + (static_cast<double>(b) - from) * static_cast<double>(t)));
}

// C++ % keeps the dividend's sign, so a negative remainder is raised into 0..turn-1. Example with
// turn 4096: from 4000 to 16 gives d = -3984, raised to 112, and the result 4112 lies past the
// turn. From 0 to 2048 keeps d = 2048 (not above half), so it goes forward.
std::int64_t ringStep(std::int64_t from, std::int64_t to, std::int64_t turn) {
  std::int64_t d = (to - from) % turn;
  if (d < 0) d += turn;
  if (d > turn / 2) d -= turn;
  return from + d;
}

std::uint32_t wordAt(const Record& record, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

void setWordAt(Record& record, std::size_t offset, std::uint32_t value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

bool sameObject(const Record& a, const Record& b) {
  return a[kClass] == b[kClass] && a[kClass + 1] == b[kClass + 1];
}

Angles anglesBetween(std::uint32_t a, std::uint32_t b, float t) {
  Angles angles;
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned shift = 8 * i;
    // Each byte becomes sixteenths on the 4096 ring: byte 255 is 4080.
    const std::int64_t from = static_cast<std::int64_t>((a >> shift) & 0xFF) * 16;
    const std::int64_t to = static_cast<std::int64_t>((b >> shift) & 0xFF) * 16;
    // The blend may leave the turn on either side; only bits 4-11 of the
    // two's-complement value count.
    const auto v = static_cast<std::uint64_t>(lerpExact(from, ringStep(from, to, kSubStepsPerTurn), t));
    // Example: byte 250 (4000) toward 2 (32) walks to 4128. At t = 0.9 it blends to 4115, which
    // gives byte 257 & 0xFF = 1 and fraction 3.
    angles.bytes |= static_cast<std::uint32_t>((v >> 4) & 0xFF) << shift;
    angles.fractions |= static_cast<std::uint32_t>(v & 0xF) << shift;
  }
  return angles;
}

Between between(const Record& a, const Record& b, float t) {
  Between result;
  // Starting from the later record keeps every field that is not blended.
  result.record = b;
  for (const std::size_t offset : kPositions) {
    // Read as signed so that negative coordinates blend correctly.
    const auto from = static_cast<std::int32_t>(wordAt(a, offset));
    const auto to = static_cast<std::int32_t>(wordAt(b, offset));
    setWordAt(result.record, offset, static_cast<std::uint32_t>(lerpExact(from, to, t)));
  }
  const Angles angles = anglesBetween(wordAt(a, kAngles), wordAt(b, kAngles), t);
  // The angle word's top byte (offset 71) is taken unblended from the later record.
  setWordAt(result.record, kAngles, (wordAt(b, kAngles) & 0xFF000000u) | angles.bytes);
  result.fractions = angles.fractions;
  return result;
}

Record nearest(const Between& between) {
  Record record = between.record;
  for (unsigned i = 0; i < 3; ++i) {
    // Bit 3 of a fraction nibble means half a step or more: fraction 8 rounds up, 7 stays. A byte
    // of 255 wraps to 0.
    if ((between.fractions >> (8 * i + 3)) & 1) ++record[kAngles + i];
  }
  return record;
}

}  // namespace zolte::mobile_record
