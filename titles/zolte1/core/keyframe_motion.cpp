/*
 * Supplies the title's blend between two recorded frames. ZoltePoses copies the current sample,
 * then blends each of three pose channels byte by byte, with the loop range taken from a guest
 * table. MobileMotion hooks the shared object-record blend: sharesLayout and loopOf read animation
 * headers found through the class table, and finish overwrites the packed word at 0x1C, passes the
 * angle fractions to ReplayAngles and blends byte 0x57.
 */
#include "titles/zolte1/core/keyframe_motion.h"

#include <algorithm>

#include "game/render/keyframe_blend.h"
#include "game/render/mobile_record.h"
#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/replay_angles.h"

namespace zolte1 {
namespace {

namespace keyframe_blend = zolte::keyframe_blend;
namespace mobile_record = zolte::mobile_record;

// The player's animation loops: per animation its first and end frame.
constexpr std::uint32_t kPoseLoops = 0x8006C4A0;
constexpr keyframe_blend::Progress kPoseProgress{16};
constexpr keyframe_blend::Progress kMobileProgress{64};
// One word per class: the address of its model, whose animation headers start 56 bytes in.
constexpr std::uint32_t kClassTable = 0x80076378;

// Bytes are numbered low end first across the words: index 13 is bits 8-15 of word 3.
std::uint8_t byteOf(std::span<const std::uint32_t> words, unsigned index) {
  return static_cast<std::uint8_t>(words[index / 4] >> (8 * (index % 4)));
}

void setByte(std::span<std::uint32_t> words, unsigned index, std::uint8_t value) {
  const unsigned shift = 8 * (index % 4);
  words[index / 4] = (words[index / 4] & ~(0xFFu << shift)) | (std::uint32_t{value} << shift);
}

// The short way round a ring of 64 steps.
std::uint32_t angle6(std::uint32_t older, std::uint32_t newer, float t) {
  // The masked difference is folded to -31..32, so older 62 and newer 1 give delta 3, and after
  // the final mask the blend runs 62, 63, 0, 1.
  std::int64_t delta = (newer - older) & 63;
  if (delta > 32) delta -= 64;
  return static_cast<std::uint32_t>(mobile_record::lerpExact(older, older + delta, t)) & 63;
}

// The packed word at 0x1C: a signed length in the low half, two 6-bit
// angles, and flags from the later record.
std::uint32_t packedWord(std::uint32_t a, std::uint32_t b, float t) {
  // Records whose top bits differ are not blended; the later one is taken whole.
  if ((a >> 31) != (b >> 31)) return b;
  const auto lowA = static_cast<std::int16_t>(a);
  const auto lowB = static_cast<std::int16_t>(b);
  // A zero length on either side is not blended toward; the later record's low half is kept.
  const std::uint32_t low = lowA != 0 && lowB != 0
                                ? static_cast<std::uint32_t>(mobile_record::lerpExact(lowA, lowB, t)) & 0xFFFF
                                : b & 0xFFFF;
  const std::uint32_t first = angle6((a >> 16) & 63, (b >> 16) & 63, t);
  const std::uint32_t second = angle6((a >> 22) & 63, (b >> 22) & 63, t);
  return (b & 0xF0000000u) | second << 22 | first << 16 | low;
}

}  // namespace

void ZoltePoses::blend(const Samples& samples, float t, std::span<std::uint32_t> out) const {
  // Words the channels do not touch keep the current sample's values; only as many words as both
  // spans hold are copied.
  std::copy_n(samples.current.begin(), std::min(samples.current.size(), out.size()), out.begin());
  for (unsigned k = 0; k < 3; ++k) {
    // Channel k = 1 reads bytes 2, 3, 8 and 9, and its tween byte is 13.
    const unsigned places[4] = {2 * k, 2 * k + 1, 6 + 2 * k, 7 + 2 * k};
    const auto poseOf = [&](std::span<const std::uint32_t> words) {
      keyframe_blend::Pose pose;
      for (unsigned i = 0; i < 4; ++i) pose.word |= std::uint32_t{byteOf(words, places[i])} << (8 * i);
      pose.tween = byteOf(words, 12 + k);
      return pose;
    };
    // Four-byte entries, first frame then end frame, picked by the previous sample's byte 2k;
    // first not below end gives no loop.
    const std::uint32_t loopAt = kPoseLoops + 4 * byteOf(samples.previous, 2 * k);
    const std::uint32_t first = core_.mem_r8(loopAt);
    const std::uint32_t end = core_.mem_r8(loopAt + 1);
    std::optional<keyframe_blend::Loop> loop;
    if (first < end) loop = keyframe_blend::Loop{first, end};
    const keyframe_blend::Pose pose =
        keyframe_blend::between(poseOf(samples.previous), poseOf(samples.current), t, kPoseProgress, loop);
    for (unsigned i = 0; i < 4; ++i) setByte(out, places[i], static_cast<std::uint8_t>(pose.word >> (8 * i)));
    setByte(out, 12 + k, pose.tween);
  }
}

MobileMotion::MobileMotion(Core& core, actors::ReplayAngles& angles)
    : zolte::MobileRecordMotion(kFields, kMobileProgress), core_(core), angles_(angles) {}

std::uint32_t MobileMotion::animation(std::uint32_t mobileClass, std::uint32_t slot) const {
  const std::uint32_t model = core_.mem_r32(kClassTable + 4 * mobileClass);
  return core_.mem_r32(model + 56 + 4 * slot);
}

bool MobileMotion::sharesLayout(std::uint32_t mobileClass, keyframe_blend::Pose pose) const {
  const std::uint32_t a = animation(mobileClass, pose.word & 0xFF);
  const std::uint32_t b = animation(mobileClass, (pose.word >> 8) & 0xFF);
  return core_.mem_r16(a + 8) == core_.mem_r16(b + 8) && core_.mem_r8(a + 5) == core_.mem_r8(b + 5) &&
         core_.mem_r8(a + 6) == core_.mem_r8(b + 6);
}

std::optional<keyframe_blend::Loop> MobileMotion::loopOf(std::uint32_t mobileClass, std::uint32_t slot) const {
  // The first halfword, read signed, is the last frame: below 1 means no loop, otherwise the loop
  // is 0..last.
  const auto last = static_cast<std::int16_t>(core_.mem_r16(animation(mobileClass, slot)));
  if (last < 1) return std::nullopt;
  return keyframe_blend::Loop{0, static_cast<std::uint32_t>(last)};
}

void MobileMotion::finish(const Samples& samples, const Record& from, const Record& to,
                          const mobile_record::Between& between, float t, Record& out) const {
  mobile_record::setWordAt(out, 0x1C, packedWord(mobile_record::wordAt(from, 0x1C), mobile_record::wordAt(to, 0x1C), t));
  angles_.note(samples.record, between.fractions);
  // Blended only when both records have it nonzero; otherwise out keeps what it held on entry.
  if (from[0x57] != 0 && to[0x57] != 0) out[0x57] = static_cast<std::uint8_t>(mobile_record::lerpExact(from[0x57], to[0x57], t));
}

}  // namespace zolte1
