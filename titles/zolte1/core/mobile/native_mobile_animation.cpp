/*
 * Provides a native handler that turns an object's heading byte toward a target angle. It calls
 * two guest routines at fixed addresses: one for the angle difference and one for the approach
 * step. The turn per call is scaled by the fields-per-frame count and capped by the remaining
 * difference. v0 answers whether the heading was already within the threshold.
 */
#include "titles/zolte1/core/mobile/native_mobile_animation.h"

#include <algorithm>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

constexpr std::uint32_t kAngdiff8 = 0x80017908;
constexpr std::uint32_t kApproachAngle = 0x800179F0;
constexpr std::uint32_t kHeading = kAngles + 2;

// Turns the heading toward the target by at most the step, scaled up when
// the frame spans three or four fields.
void advance_mobile_animation(Core& core) {
  constexpr std::string_view kLabel = "advance_mobile_animation";
  const std::uint32_t object = core.gpr[kA0];
  const std::uint32_t target = core.gpr[kA1];
  const auto turn = static_cast<std::int32_t>(core.gpr[kA2]);
  const auto threshold = static_cast<std::int32_t>(core.gpr[kA3]);
  // The fifth argument, taken from the stack at sp + 16. When it is zero, a heading already within
  // the threshold is not turned further.
  const std::uint32_t keepTurning = core.mem_r32(core.gpr[kSp] + 16);
  // A failed guest call ends the handler at once, with the heading unchanged.
  if (!callGuest(core, kAngdiff8, {target, core.mem_r8(object + kHeading)}, kLabel)) return;
  const auto d = static_cast<std::int32_t>(core.gpr[kV0]);
  const std::uint32_t fields = core.mem_r32(kFieldsPerFrame);
  core.gpr[kV1] = fields;
  // With turn 10 the step is 20 at four fields, 15 at three and 10 otherwise.
  const std::int32_t step = fields == 4 ? 2 * turn : fields == 3 ? turn + (turn >> 1) : turn;
  const bool within = d < threshold;
  if (within && keepTurning == 0) {
    core.gpr[kV0] = 1;
    return;
  }
  // The approach gets no more than the difference, plus half of it plus one. A difference of 6
  // against a step of 15 passes 6 and 4.
  const std::int32_t amount = std::min(d, step);
  if (!callGuest(core, kApproachAngle,
                 {target, core.mem_r8(object + kHeading), static_cast<std::uint32_t>(amount),
                  static_cast<std::uint32_t>((amount >> 1) + 1)},
                 kLabel)) {
    return;
  }
  // Only the approach routine's result as a byte is stored as the new heading.
  store8(core, object + kHeading, core.gpr[kV0]);
  core.gpr[kV0] = within ? 1 : 0;
  core.gpr[kV1] = core.mem_r32(kFieldsPerFrame);
}

}  // namespace

void registerMobileAnimationOverrides(Core& core) {
  installNative(core, 0x80038EE0, "advance_mobile_animation", &advance_mobile_animation);
}

}  // namespace zolte1::native
