#include "titles/zolte1/core/execution/native_angle.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {

namespace {

using namespace guest;

// The unsigned distance between two 8-bit angles, at most half a turn.
void angdiff8(Core& core) {
  const std::uint32_t d = (core.gpr[kA0] - core.gpr[kA1]) & 0xFF;
  const std::uint32_t r = d < 128 ? d : 256 - d;
  core.gpr[kA0] = r;
  core.gpr[kA1] = 256;
  core.gpr[kV0] = r;
}

// A delay loop of 60 passes; the pause itself means nothing to a modelled
// console, but its counters stay on the stack where the guest leaves them.
void spin60(Core& core) {
  const std::uint32_t sp = core.gpr[kSp];
  store32(core, sp - 4, 0x890E6FBD);
  store32(core, sp - 8, 60);
  core.gpr[kV0] = 0;
  core.gpr[kV1] = 0x94639271;
}

}  // namespace

void registerNativeAngle(Core& core) {
  installNative(core, 0x80017908, "angdiff8", &angdiff8);
  installNative(core, 0x8005C720, "spin60", &spin60);
}

}  // namespace zolte1
