#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/frame/field_cadence.h"
#include "runtime/psx/game/host_identity.h"

class Core;
class Game;

namespace psx::cd {
struct StockReadLanding;
}
namespace psx::input {
struct PadDelivery;
}
namespace psx::present {
class OutlineGlyphs;
class ReplayFrame;
struct OutlineFont;
}  // namespace psx::present

namespace psx::game {

class FrameDriver;
class TitleDebugMenu;

// The interface a title implements. Stand-in: only the questions the machine
// core, the native BIOS, the pad service, the field loop and the frame
// presenter ask, with their neutral answers.
class GameRuntime {
 public:
  virtual ~GameRuntime() = default;
  // None by default.
  virtual std::unique_ptr<FrameDriver> createFrameDriver(Game& game);
  virtual void stockCdReadLanded(Core&, const psx::cd::StockReadLanding&) {}
  // The RAM offsets where the title loads code modules from the disc; empty
  // when it has none.
  virtual GuestAddressRange guestCodeModuleWindow() const { return {}; }
  // The title's in-between frame synthesizer, or null.
  virtual psx::present::ReplayFrame* replayFrame(Core&) { return nullptr; }
  // Whether the record just sealed starts a new scene.
  virtual bool sealedFrameIsCut(Core&) { return false; }
  // Steady-clock milliseconds to show a picture of this cadence at; none
  // shows it at once. By default the Game's pacer advances the machine's
  // clock by the cadence's share of fields and answers its deadline.
  virtual std::optional<double> presentDeadline(Core& core, psx::frame::FieldCadence cadence);
  virtual std::span<const psx::present::OutlineFont> outlineFonts(Core&) { return {}; }
  virtual const psx::present::OutlineGlyphs* outlineGlyphs(Core&) { return nullptr; }
  // Every title supplies one. Stand-in: a runtime that does not answers an
  // empty menu.
  virtual TitleDebugMenu& debugMenu();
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
};

}  // namespace psx::game
