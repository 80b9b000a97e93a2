#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/frame/field_cadence.h"
#include "runtime/psx/frame/pacer_clock.h"

class Core;

namespace psx::frame {

// What one pacing call is asked to do.
struct PaceInputs {
  bool unpaced = false;
  std::int32_t fields = 0;
  std::int32_t parts = 0;
  // 0 when unknown.
  std::uint32_t rateMilliHertz = 0;
  // Milliseconds of the pacer's clock.
  double now = 0;
};

struct PacePlan {
  bool paced = false;
  bool noFieldCount = false;
  bool noRate = false;
  std::int32_t quota = 0;
  std::int32_t parts = 0;
  double interval = 0;
  double sleep = 0;
  double deadline = 0;
  bool resynced = false;
};

// Turns display fields into host deadlines and sleeps until them. It keeps
// one running deadline: a short delay is caught up by not sleeping, a delay
// of more than one interval jumps the deadline forward instead.
class FramePacer {
 public:
  explicit FramePacer(PacerClock& clock = steadyPacerClock()) : clock_(clock) {}

  PacePlan plan(const PaceInputs& inputs);
  // Plans at the clock's present time; with advance set the machine's clock
  // delivers the planned fields. None when the call is not paced.
  std::optional<double> deadline(Core& core, PaceInputs inputs, bool advance);
  void wait(std::optional<double> deadline);

  std::optional<double> subframeDeadline(Core& core, FieldCadence cadence);
  std::optional<double> presentedFieldsDeadline(Core& core, FieldCadence cadence);
  void paceSubframeFields(Core& core, FieldCadence cadence);
  void waitPresentedFields(Core& core, FieldCadence cadence);
  // The title selector's screens: one NTSC field per call.
  void hostScreenPace(Core& core);

  std::uint64_t pacedFields() const { return pacedFields_; }

 private:
  PaceInputs inputsFor(Core& core, FieldCadence cadence) const;

  PacerClock& clock_;
  double runningDeadline_ = 0;
  bool deadlineSet_ = false;
  bool warnedNoFieldCount_ = false;
  bool warnedNoRate_ = false;
  std::uint64_t pacedFields_ = 0;
};

}  // namespace psx::frame
