/*
 * Installs a native handler at 0x8001277C that stores three fixed words into guest RAM and leaves
 * 82 in v0. It then passes the caller's four argument registers on to the guest step at
 * kNewGameStep and drops that call's success flag.
 */
#include "titles/zolte1/core/execution/native_level_initialization.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kNewGameStep = 0x80012604;

void init_new_game_state(Core& core) {
  store32(core, 0x8007596C, 10);
  store32(core, 0x800757A4, 1);
  store32(core, 0x80075914, 82);
  core.gpr[kV0] = 82;
  static_cast<void>(
      callGuest(core, kNewGameStep, {core.gpr[kA0], core.gpr[kA1], core.gpr[kA2], core.gpr[kA3]}, "init_new_game_state"));
}

}  // namespace

void registerLevelInitializationOverrides(Core& core) {
  installNative(core, 0x8001277C, "init_new_game_state", &init_new_game_state);
}

}  // namespace zolte1::native
