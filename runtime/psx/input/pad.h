#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/psx/config/probe_knobs.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad_record_replay.h"

class Game;

// The per-machine pad of a Game. Once per delivered display field the
// title's field owner calls serviceFrame, which polls the host input, applies
// forced input from the environment, lets the record-and-replay layer record
// the field or substitute a recorded mask, advances the input injector's tap
// clocks, runs the pad probes and hands the title runtime the two pad records
// the BIOS pad service would have produced, which also go into the buffers
// the guest gave InitPad. The resulting port-1 mask is also what the SIO0
// port answers. Main thread only.
class Pad {
 public:
  explicit Pad(Game& game) : game_(game) {}

  // Nothing pressed; once per boot. A button already held then is held
  // from before the boot, not pressed in it.
  void init();
  // While suppressed the Game's menu overlay does not take host events and
  // the guest sees nothing pressed.
  void setPlayerInputSuppressed(bool suppressed);
  // The title selector's panels: no recording, replay or resume.
  void useLiveInputOnly() { liveInputOnly_ = true; }
  // One host poll with the hotkeys; the debug server also calls it while the
  // machine is paused, so that the hotkeys keep working.
  void pollHostInput();
  void serviceFrame();
  // The debug verbs "press", "release", "hold" and "tap"; a refusal begins
  // "pad: ".
  std::string injectButtons(std::uint16_t mask, psx::input::InjectedPress press, int count, unsigned port);

  std::uint16_t portOneMask() const { return port1_; }
  // Port 1's buttons newly pressed in the last serviced field, set when
  // pressed (0x0008 Start, 0x4000 Cross). The first field serviced since
  // the pad started (a new machine, a boot, a loaded state) presses nothing:
  // a button held then counts once it is released and pressed again.
  std::uint16_t pressedEdges() const { return pressedEdges_; }
  // Port 1's buttons let go in the last serviced field, set when released.
  std::uint16_t releasedEdges() const { return releasedEdges_; }
  // A loaded save state restores what the port answers, as the last
  // field's buttons too, so that the load itself presses nothing.
  void restoreButtons(std::uint16_t mask);
  std::uint16_t portTwoMask() const { return port2_; }
  bool portTwoHasPad() const { return port2HasPad_; }
  // Raw SDL axis values; 0 while suppressed or while a replay drives the pad.
  psx::input::StickAxes rightStick() const { return stick1_; }
  psx::input::PadRecordReplay& recordReplay() { return recordReplay_; }
  // Cleared while a resume fast-forwards, so fields run unpaced and muted.
  const psx::frame::PaceGate& paceGate() const { return paceGate_; }

 private:
  std::uint16_t forcedPortOne(std::uint16_t live);

  Game& game_;
  std::uint16_t port1_ = 0xFFFF;
  std::uint16_t servicedPortOne_ = 0xFFFF;
  std::uint16_t pressedEdges_ = 0;
  std::uint16_t releasedEdges_ = 0;
  // The next serviced field is the first since the pad started.
  bool starting_ = true;
  // Read once, on the first serviced field.
  std::optional<psx::config::ForcedInput> forced_;
  std::uint32_t forcedFrames_ = 0;
  std::uint16_t port2_ = 0xFFFF;
  psx::input::StickAxes stick1_;
  bool port2HasPad_ = false;
  psx::input::PadRecordReplay recordReplay_;
  bool liveInputOnly_ = false;
  bool suppressed_ = false;
  psx::frame::PaceGate paceGate_;
};
