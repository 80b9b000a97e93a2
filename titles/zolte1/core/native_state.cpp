/*
 * Serves the renderers' replay notes from the title's native state, which is fetched from the
 * session.
 */
#include "titles/zolte1/core/native_state.h"

#include <cstdlib>

#include "quorin/log.h"

namespace zolte1 {

std::optional<zolte::guest_camera::Angles> NativeState::replayCameraAngles() const {
  if (!cameraAngles.present) return std::nullopt;
  // Reinterprets each signed blended angle bit for bit as the guest's unsigned word; -16 becomes
  // 0xFFFFFFF0.
  const auto unsigned32 = [](std::int32_t angle) { return static_cast<std::uint32_t>(angle); };
  return zolte::guest_camera::Angles{unsigned32(cameraAngles.angles[0]), unsigned32(cameraAngles.angles[1]),
                                     unsigned32(cameraAngles.angles[2])};
}

NativeState& nativeState(Core& core) {
  auto* state = dynamic_cast<NativeState*>(zolte::session(core).titleState.get());
  if (state == nullptr) {
    quorin::error("runtime", "FATAL: the session holds no first-title native state");
    std::abort();
  }
  return *state;
}

}  // namespace zolte1
