#pragma once
#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/game/host_identity.h"

namespace psx::game {

// The interface a title implements. Stand-in: only the questions the machine
// core and the native BIOS ask, with their neutral answers.
class GameRuntime {
 public:
  virtual ~GameRuntime() = default;
  // The RAM offsets where the title loads code modules from the disc; empty
  // when it has none.
  virtual GuestAddressRange guestCodeModuleWindow() const { return {}; }
  // None by default.
  virtual const HostIdentity* hostIdentity() const { return nullptr; }
};

}  // namespace psx::game
