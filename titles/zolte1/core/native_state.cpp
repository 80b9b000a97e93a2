#include "titles/zolte1/core/native_state.h"

#include <cstdlib>

#include "quorin/log.h"

namespace zolte1 {

NativeState& nativeState(Core& core) {
  auto* state = dynamic_cast<NativeState*>(zolte::session(core).titleState.get());
  if (state == nullptr) {
    quorin::error("runtime", "FATAL: the session holds no first-title native state");
    std::abort();
  }
  return *state;
}

}  // namespace zolte1
