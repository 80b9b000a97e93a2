#pragma once
#include <cstdint>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/game/host_identity.h"

class Core;
namespace psx::cd {
struct StockReadLanding;
}
namespace psx::input {
struct PadDelivery;
}
namespace psx::state {
class NativeStatePort;
}

namespace psx::game {

// The interface a title implements. Stand-in: only the questions the machine
// core, the native BIOS and the pad service ask, with their neutral answers.
class GameRuntime {
 public:
  virtual ~GameRuntime() = default;
  virtual void stockCdReadLanded(Core&, const psx::cd::StockReadLanding&) {}
  // The RAM offsets where the title loads code modules from the disc; empty
  // when it has none.
  virtual GuestAddressRange guestCodeModuleWindow() const { return {}; }
  // None by default.
  virtual const HostIdentity* hostIdentity() const { return nullptr; }
  // The pad ports the title reads.
  virtual unsigned padPorts() const { return 1; }
  // The field's pad records; a title that keeps its own pad buffers writes
  // them there.
  virtual void deliverPad(Core&, const psx::input::PadDelivery&) {}
  // The screen or mode the game is in, which groups pad recordings; all bits
  // set: the title declares no phases.
  virtual std::uint64_t inputPhase(Core&) { return ~std::uint64_t{0}; }
  // What the title keeps natively beside the machine, carried in save states
  // as the "title" section; null when it keeps nothing.
  virtual psx::state::NativeStatePort* nativeState(Core&) { return nullptr; }
};

}  // namespace psx::game
