/*
 * Rebuilds the earlier and later mobile records from the sampled words and blends them with
 * mobile_record::between. It lets the subclass finish the blended record, chooses the animation
 * pose through keyframe_blend, writes it in, and reads the sampled fields back out. The subclass
 * supplies the title's rules through finish, loopOf and sharesLayout, which blend calls in that
 * order when it needs them.
 */
#include "game/render/mobile_record_motion.h"

#include <cstdlib>

#include "quorin/log.h"

namespace zolte {

namespace {

constexpr std::size_t kClass = 54;

std::uint32_t classOf(const mobile_record::Record& record) {
  // The class halfword is stored low byte first at 54-55.
  return record[kClass] | static_cast<std::uint32_t>(record[kClass + 1]) << 8;
}

}  // namespace

void MobileRecordMotion::blend(const Samples& samples, float t, std::span<std::uint32_t> values) const {
  const std::size_t count = fields_.size();
  // Fields, samples and values are indexed together, so any count mismatch aborts.
  if (samples.previous.size() != count || samples.current.size() != count || values.size() != count) {
    quorin::error("motion", "FATAL: mobile record rule of {} fields given samples of {} and {} for {} values", count,
                  samples.previous.size(), samples.current.size(), values.size());
    std::abort();
  }
  // Bytes that no sampled field covers stay zero in both records.
  Record from{};
  Record to{};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t offset = fields_[i].offset;
    // The largest offset accepted is 84, so the four-byte word still ends inside the record.
    if (offset > mobile_record::kRecordBytes - 4) {
      quorin::error("motion", "FATAL: mobile record field at {} lies outside the {}-byte record", offset,
                    mobile_record::kRecordBytes);
      std::abort();
    }
    mobile_record::setWordAt(from, offset, samples.previous[i]);
    mobile_record::setWordAt(to, offset, samples.current[i]);
  }

  const mobile_record::Between between = mobile_record::between(from, to, t);
  Record out = between.record;
  finish(samples, from, to, between, t, out);

  const keyframe_blend::Pose a = keyframe_blend::poseOf(from);
  const keyframe_blend::Pose b = keyframe_blend::poseOf(to);
  const std::uint32_t mobileClass = classOf(to);
  // No loop is looked up when both records hold the same pose word. Otherwise the loop comes from
  // the earlier pose's slot, the word's low byte.
  const std::optional<keyframe_blend::Loop> loop =
      a.word == b.word ? std::nullopt : loopOf(mobileClass, a.word & 0xFF);
  keyframe_blend::Pose pose = keyframe_blend::between(a, b, t, progress_, loop);
  // When the blend cannot continue within the animation, the crossing pose replaces it only if the
  // class's meshes for its two slots share a vertex layout.
  if (!keyframe_blend::continues(a, b, progress_, loop)) {
    const keyframe_blend::Pose q = keyframe_blend::across(a, b, t, progress_);
    if (sharesLayout(mobileClass, q)) pose = q;
  }
  keyframe_blend::setPose(out, pose);

  // Read back at the same offsets, in sample order.
  for (std::size_t i = 0; i < count; ++i) values[i] = mobile_record::wordAt(out, fields_[i].offset);
}

}  // namespace zolte
