#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "game/core/session.h"
#include "titles/zolte1/core/particle_lives.h"
#include "titles/zolte1/core/replay_angles.h"
#include "titles/zolte1/render/drawn_records.h"
#include "titles/zolte1/render/replay_notes.h"

class Core;

namespace zolte1 {

// The camera angles of an in-between, in 1/16 units, when they fall between
// whole guest angles: the redraw then builds the camera matrices from them.
struct BlendedCameraAngles {
  std::array<std::int32_t, 3> angles{};
  bool present = false;
};

// What the first title keeps natively per run beside guest memory: the
// in-between redraw's object angle fractions, the log of the records the
// draws rebuild, the particle slot lives and the blended camera angles.
// Made zero-filled with the session. The renderers read the redraw's notes
// through ReplayNotes.
class NativeState final : public zolte::TitleState, public actors::ReplayNotes {
 public:
  std::uint32_t replayFractions(std::uint32_t record) const override { return replayAngles.at(record); }
  std::optional<zolte::guest_camera::Angles> replayCameraAngles() const override;
  actors::DrawnRecords& drawnRecordLog() override { return drawnRecords; }

  actors::ReplayAngles replayAngles;
  actors::DrawnRecords drawnRecords;
  ParticleLives particleLives;
  BlendedCameraAngles cameraAngles;
};

// The session's native state; a session without one is a broken contract.
NativeState& nativeState(Core& core);

}  // namespace zolte1
