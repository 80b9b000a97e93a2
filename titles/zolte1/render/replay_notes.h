#pragma once
#include <cstdint>
#include <optional>

#include "game/render/guest_camera.h"

class Core;

// What an in-between redraw noted for the renderers: the angle fractions of
// the object records it moves and the camera angles between whole guest
// angles. The title's native state keeps them, above the renderers: it
// offers them through this interface, and the renderers ask the session's
// title state for it.
namespace zolte1::actors {

class DrawnRecords;

class ReplayNotes {
 public:
  // 0 when the record was not noted.
  virtual std::uint32_t replayFractions(std::uint32_t record) const = 0;
  // In 1/16 units; none when the redraw blends no camera.
  virtual std::optional<zolte::guest_camera::Angles> replayCameraAngles() const = 0;
  // The log of the records the draws rebuild, which the sprite queue feeds.
  virtual DrawnRecords& drawnRecordLog() = 0;

 protected:
  ~ReplayNotes() = default;
};

// The fractions noted for the record; 0 when none, or when the run's title
// state offers none (a machine without the title's session).
std::uint32_t replayFractionsOf(Core& core, std::uint32_t record);
// The redraw's camera angles; none likewise.
std::optional<zolte::guest_camera::Angles> replayCameraAnglesOf(Core& core);
// The run's log of rebuilt records; none likewise.
DrawnRecords* drawnRecordsOf(Core& core);

}  // namespace zolte1::actors
