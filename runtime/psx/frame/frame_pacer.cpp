/*
 * Paces the host against display fields. plan advances one running deadline by quota/parts fields'
 * worth of milliseconds, and deadline runs plan at the clock's present time. With advance set, it
 * also moves the machine's field boundary by the same cadence step, and it always credits the
 * Game's field accumulators. wait then sleeps, while unpaced calls still credit fields but return
 * no deadline.
 */
#include "runtime/psx/frame/frame_pacer.h"

#include <cmath>
#include <limits>

#include "quorin/log.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/display_presenter.h"

namespace psx::frame {
namespace {

const quorin::Channel pacerLog{"pacer"};

// Equals kNtscFieldRate.milliHertz(): 53,693,175,000 / 897,619 rounds down to 59,817.
constexpr std::uint32_t kHostScreenRate = 59'817;

}  // namespace

PacePlan FramePacer::plan(const PaceInputs& inputs) {
  PacePlan plan;
  plan.deadline = runningDeadline_;
  // Parts below 2 become 1, and a field count of 0 or less paces one field, so interval never
  // divides by zero.
  plan.parts = inputs.parts < 2 ? 1 : inputs.parts;
  plan.noFieldCount = inputs.fields <= 0;
  plan.quota = plan.noFieldCount ? 1 : inputs.fields;
  plan.noRate = inputs.rateMilliHertz == 0;
  if (plan.noFieldCount && !warnedNoFieldCount_) {
    warnedNoFieldCount_ = true;
    quorin::warn("gpu", "no guest field count: pacing 1 display field per call; the title's frame driver must pass its "
                        "cadence");
  }
  if (plan.noRate && !warnedNoRate_) {
    warnedNoRate_ = true;
    quorin::warn("gpu", "no display field rate: not pacing");
  }
  // Unpaced or rateless calls return before the running deadline is touched, so after a long
  // unpaced stretch the next paced call may take the resync branch.
  if (inputs.unpaced || plan.noRate) return plan;

  plan.paced = true;
  // This is milliseconds per step. One field at 59,817 mHz in one part is about 16.718 ms, and two
  // fields in two parts give the same.
  plan.interval = plan.quota * 1'000'000.0 / inputs.rateMilliHertz / plan.parts;
  double next = (deadlineSet_ ? runningDeadline_ : inputs.now) + plan.interval;
  if (next > inputs.now) {
    plan.sleep = next - inputs.now;
  } else if (inputs.now - next > plan.interval) {
    // Example with a 16.7 ms interval and the clock 40 ms past next: ceil(40 / 16.7) = 3 intervals
    // move next 50.1 ms on, to 10.1 ms ahead, which is slept.
    next += std::ceil((inputs.now - next) / plan.interval) * plan.interval;
    plan.sleep = next - inputs.now;
    plan.resynced = true;
  }
  plan.deadline = next;
  runningDeadline_ = next;
  deadlineSet_ = true;
  return plan;
}

std::optional<double> FramePacer::deadline(Core& core, PaceInputs inputs, bool advance) {
  Game& game = core.requireGame();
  game.displayPresenter().finishShow();
  inputs.now = clock_.nowMs();
  const PacePlan paced = plan(inputs);
  // Without a rate, the machine's field boundary is left where it is.
  if (advance && !paced.noRate) {
    game.timing().advanceDisplayFields(
        {static_cast<std::uint32_t>(paced.quota), static_cast<std::uint32_t>(paced.parts)}, inputs.rateMilliHertz);
  }
  if (paced.paced) pacedFields_ += static_cast<std::uint64_t>(paced.quota);
  const double share = static_cast<double>(paced.quota) / paced.parts;
  // Each call adds quota/parts fields, such as 0.5 for one field in two parts, whether or not it
  // paced.
  for (double& accumulator : game.fieldAccumulators) accumulator += share;
  if (!paced.paced) return std::nullopt;
  quorin::debug(pacerLog, "interval={:.4f}ms sleep={:.4f}ms quota={} parts={} rate={}mHz{}", paced.interval,
                paced.sleep, paced.quota, paced.parts, inputs.rateMilliHertz, paced.resynced ? " RESYNC" : "");
  return paced.deadline;
}

void FramePacer::wait(std::optional<double> deadline) {
  if (!deadline) return;
  const double remainingMs = *deadline - clock_.nowMs();
  if (!(remainingMs > 0)) return;
  // Rounding up to whole nanoseconds keeps the requested sleep from being shorter than the time
  // left.
  const double nanoseconds = std::ceil(remainingMs * 1e6);
  constexpr auto kLongest = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  // 2^63 is the first double past the range.
  clock_.sleepFor(std::chrono::nanoseconds(nanoseconds >= 0x1p63 ? kLongest
                                                                   : static_cast<std::int64_t>(nanoseconds)));
}

PaceInputs FramePacer::inputsFor(Core& core, FieldCadence cadence) const {
  const Game& game = core.requireGame();
  return {
      .unpaced = game.config().nopace || pacingSuspended(game.paceGate),
      .fields = static_cast<std::int32_t>(cadence.fields),
      .parts = static_cast<std::int32_t>(cadence.divisor),
      .rateMilliHertz = game.timing().displayFieldRate().milliHertz(),
  };
}

std::optional<double> FramePacer::subframeDeadline(Core& core, FieldCadence cadence) {
  return deadline(core, inputsFor(core, cadence), true);
}

std::optional<double> FramePacer::presentedFieldsDeadline(Core& core, FieldCadence cadence) {
  return deadline(core, inputsFor(core, cadence), false);
}

void FramePacer::paceSubframeFields(Core& core, FieldCadence cadence) { wait(subframeDeadline(core, cadence)); }

void FramePacer::waitPresentedFields(Core& core, FieldCadence cadence) {
  wait(presentedFieldsDeadline(core, cadence));
}

void FramePacer::hostScreenPace(Core& core) {
  // Only the config's nopace turns this off, since the pace gate is not consulted. Advance is
  // false, so the machine's clock does not move.
  const PaceInputs inputs{
      .unpaced = core.requireGame().config().nopace, .fields = 1, .parts = 1, .rateMilliHertz = kHostScreenRate};
  wait(deadline(core, inputs, false));
}

}  // namespace psx::frame
