#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/frame/field_cadence.h"

class Core;
class Game;
namespace psx::cd {
struct StockReadLanding;
}
namespace psx::cpu {
struct PsxExeLoadResult;
}
namespace psx::gpu {
struct PacketPoolExtent;
}
namespace psx::host {
struct LogoImage;
}
namespace psx::input {
struct PadDelivery;
}
namespace psx::present {
class CropUiLayers;
class GuestWidescreenProjection;
class OutlineGlyphs;
class ReplayFrame;
struct LogoTexture;
struct OutlineFont;
}  // namespace psx::present
namespace psx::state {
class NativeStatePort;
}

namespace psx::game {

class AudioListener;
class FrameDriver;
class TitleDebugMenu;
class TitleSessionState;
struct HostIdentity;
struct TitleIntSetting;

// What a title plugs into the host. The host drives it at fixed points
// (boot, each field, presentation, save states, run end) and every other
// area asks it the few title-specific questions it has. Each question has a
// neutral answer, so a runtime states only what differs; only
// `registerOverrides` and `debugMenu` must be given. A runtime lives for the
// whole process and keeps no per-run state: that lives in the session object
// and the frame driver it creates for each Game.
class GameRuntime {
 public:
  virtual ~GameRuntime() = default;

  // Boot, in the order the title session calls them.
  // Loads the boot executable as the top-level PS-X EXE.
  virtual psx::cpu::PsxExeLoadResult admitExecutable(Core& core, std::span<const std::uint8_t> bytes);
  // False when the program's start-up code failed (logged where it did);
  // the run then ends before its first step.
  virtual bool startProgram(Core&) { return true; }
  virtual void registerOverrides(Game& game) = 0;

  // The per-run objects, made while the Game wires itself; the session
  // always exists before the frame driver is asked for.
  virtual std::unique_ptr<TitleSessionState> createSession(Game& game);
  virtual std::unique_ptr<FrameDriver> createFrameDriver(Game& game);

  // Pad service, each field.
  // The field's pad records; a title that keeps its own pad buffers writes
  // them there.
  virtual void deliverPad(Core&, const psx::input::PadDelivery&) {}
  virtual unsigned padPorts() const { return 1; }

  // Disc reads and code modules.
  virtual void stockCdReadLanded(Core&, const psx::cd::StockReadLanding&) {}
  // The RAM offsets where the title loads code modules from the disc; empty
  // when it has none.
  virtual GuestAddressRange guestCodeModuleWindow() const { return {}; }
  // Where the game keeps its GPU packet buffers, for draw-list diagnostics.
  virtual std::optional<psx::gpu::PacketPoolExtent> packetPool(Core& core);

  // Presentation and in-between frames.
  virtual bool interpolates() const { return false; }
  virtual psx::present::ReplayFrame* replayFrame(Core&) { return nullptr; }
  // Whether the record just sealed starts a new scene.
  virtual bool sealedFrameIsCut(Core&) { return false; }
  // Steady-clock milliseconds to show a picture of this cadence at; none
  // shows it at once. By default the Game's pacer schedules sub-frames.
  virtual std::optional<double> presentDeadline(Core& core, psx::frame::FieldCadence cadence);
  // Rows shown; 0 leaves the height to the GPU's display mode.
  virtual std::int32_t displayHeight() const { return 0; }
  virtual const psx::present::GuestWidescreenProjection* guestWidescreenProjection() const { return nullptr; }
  virtual const psx::present::CropUiLayers* cropUiLayers(Core&) { return nullptr; }
  virtual std::span<const psx::present::OutlineFont> outlineFonts(Core&) { return {}; }
  virtual const psx::present::OutlineGlyphs* outlineGlyphs(Core&) { return nullptr; }

  // The title selector's live panels.
  virtual bool showsOwnLogo(Core&) { return false; }
  virtual std::span<const psx::present::LogoTexture> logoTextures() const { return {}; }
  // By default the logo drawn in the frame presenter's current record, while
  // the title says it shows its logo and names the textures it is drawn from.
  virtual std::optional<psx::host::LogoImage> panelLogo(Core& core);
  virtual bool guestPictureIsNativeWidth(const Game&) const { return false; }

  virtual TitleDebugMenu& debugMenu() = 0;
  // Handed each field's rendered sound, when not null.
  virtual AudioListener* audio(Core&) const { return nullptr; }
  // The screen or mode the game is in, which keys pad recordings; all bits
  // set: the title declares no phases.
  virtual std::uint64_t inputPhase(Core&) { return ~std::uint64_t{0}; }
  // What the title keeps natively beside the machine, carried in save states
  // as the "title" section; null when it keeps nothing.
  virtual psx::state::NativeStatePort* nativeState(Core&) { return nullptr; }
  // The title's part of the run-end report, logged last.
  virtual void reportRun(Core&) {}
  virtual const HostIdentity* hostIdentity() const { return nullptr; }
  // The integer settings the menus show as title rows.
  virtual std::span<const TitleIntSetting> titleIntSettings() const { return {}; }
};

}  // namespace psx::game
