#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// The 88-byte record of one game object ("mobile") as in-between frames
// blend it: positions on a straight line, the three angles the short way
// round with a sixteenth-step fraction.
namespace zolte::mobile_record {

inline constexpr std::size_t kRecordBytes = 88;
using Record = std::array<std::uint8_t, kRecordBytes>;

// The blended record and the fractions of its angles: bits 0-3, 8-11 and
// 16-19 for the angle bytes at 68, 69 and 70.
struct Between {
  Record record{};
  std::uint32_t fractions = 0;
};

// The blended angle bytes (bits 0-23) and their fraction word.
struct Angles {
  std::uint32_t bytes = 0;
  std::uint32_t fractions = 0;
};

// nearbyint(a + (b - a) * t) in double precision: the rounding the games'
// blends share.
std::int64_t lerpExact(std::int64_t a, std::int64_t b, float t);
// The value `to` stands for when walked from `from` the short way round a
// ring of `turn` steps; an exact half turn goes forward.
std::int64_t ringStep(std::int64_t from, std::int64_t to, std::int64_t turn);

std::uint32_t wordAt(const Record& record, std::size_t offset);
void setWordAt(Record& record, std::size_t offset, std::uint32_t value);

// The same kind of object: the class halfwords at 54 agree.
bool sameObject(const Record& a, const Record& b);
// The record at fraction t from a (earlier) to b (later).
Between between(const Record& a, const Record& b, float t);
// The low three bytes of two angle words blended as `between` blends them.
Angles anglesBetween(std::uint32_t a, std::uint32_t b, float t);
// The blended record with each angle rounded to the nearer whole step.
Record nearest(const Between& between);

}  // namespace zolte::mobile_record
