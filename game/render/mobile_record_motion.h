#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "game/render/keyframe_blend.h"
#include "game/render/mobile_record.h"
#include "runtime/psx/present/motion_track.h"

namespace zolte {

// The in-between rule over sampled mobile records: rebuilds both records
// from the sampled words, blends them, lets the title finish the record and
// re-choose the pose, and hands the blended words back.
class MobileRecordMotion : public psx::present::MotionRule {
 public:
  using Record = mobile_record::Record;

  // The sampled fields in sample order; only their offsets are used.
  MobileRecordMotion(std::span<const psx::present::MotionField> fields, keyframe_blend::Progress progress)
      : fields_(fields), progress_(progress) {}

  void blend(const Samples& samples, float t, std::span<std::uint32_t> values) const override;

  // Whether the meshes of the pose's slot A and slot B share a vertex layout.
  virtual bool sharesLayout(std::uint32_t mobileClass, keyframe_blend::Pose pose) const = 0;
  virtual std::optional<keyframe_blend::Loop> loopOf(std::uint32_t mobileClass, std::uint32_t slot) const = 0;
  virtual void finish(const Samples& samples, const Record& from, const Record& to,
                      const mobile_record::Between& between, float t, Record& out) const = 0;

 private:
  std::span<const psx::present::MotionField> fields_;
  keyframe_blend::Progress progress_;
};

}  // namespace zolte
