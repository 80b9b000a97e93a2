#include "runtime/psx/input/pad.h"

#include <utility>

#include <fmt/format.h>

#include "runtime/psx/config/pad_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/pad_frame_probes.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/psx/input/pad_delivery.h"
#include "runtime/psx/render/render_device.h"

void Pad::init() {
  port1_ = psx::input::kPadReleased;
  starting_ = true;
}

void Pad::restoreButtons(std::uint16_t mask) {
  port1_ = mask;
  servicedPortOne_ = mask;
  pressedEdges_ = 0;
  releasedEdges_ = 0;
  starting_ = true;
}

void Pad::setPlayerInputSuppressed(bool suppressed) {
  suppressed_ = suppressed;
  game_.hostInput().setOverlayLive(&game_.menuOverlay(), !suppressed);
}

void Pad::pollHostInput() {
  psx::input::HostInput& host = game_.hostInput();
  const psx::input::HostPoll poll = host.poll(game_.renderDevice.shown(), game_.core->runtime.padPorts());
  port1_ = poll.port1;
  port2_ = poll.port2;
  port2HasPad_ = poll.port2HasPad;
  if (suppressed_) {
    // The hotkey edges stay latched until this Game holds the input again.
    stick1_ = {};
    return;
  }
  stick1_ = recordReplay_.replayDriving() ? psx::input::StickAxes{} : poll.stick1;
  host.injection().afterInputTurn();
  DbgServer& debug = game_.dbgServer();
  if (host.takePausePressed()) {
    debug.paused = !debug.paused;
    debug.stepFrames = 0;
  }
  if (host.takeStepPressed()) {
    debug.paused = true;
    ++debug.stepFrames;
  }
  if (host.takeBugReportPressed()) game_.bugReport().request();
}

std::uint16_t Pad::forcedPortOne(std::uint16_t live) {
  const psx::config::ForcedInput& forced = *forced_;
  const std::uint32_t frame = forcedFrames_++;
  const bool inForce = (forced.stopFrame < 0 || forced.stopFrame > frame) && (forced.buttons || forced.hold);
  if (!inForce) return live;
  if (forced.hold && *forced.hold != psx::input::kPadReleased && frame >= forced.holdStart) return *forced.hold;
  // Pulsed: pressed for 8 fields, released for 24, from field 0 on.
  return (frame & 0x18) == 0 ? forced.buttons.value_or(psx::input::kPadReleased) : psx::input::kPadReleased;
}

void Pad::serviceFrame() {
  pollHostInput();
  if (!forced_) forced_ = psx::config::forced_input();
  port1_ = forcedPortOne(port1_);
  if (suppressed_) {
    port1_ = psx::input::kPadReleased;
    port2_ = psx::input::kPadReleased;
  }
  Core& core = *game_.core;
  if (!recordReplay_.configured()) {
    recordReplay_.configure({psx::config::pad_record_path(), psx::config::pad_replay_path(),
                             psx::config::pad_resume_path(), game_.renderDevice.shown(), liveInputOnly_,
                             [&card = game_.memcard()] { return card.snapshot(); }});
  }
  port1_ = recordReplay_.service(core.runtime.inputPhase(core), port1_);
  // Against the last serviced field, not the last poll: the debug server
  // also polls between fields. The masks hold a pressed button as a clear bit.
  // A button held as the pad starts was pressed before it: the key that
  // left one game or selector must not start the next.
  if (std::exchange(starting_, false)) servicedPortOne_ = port1_;
  pressedEdges_ = static_cast<std::uint16_t>(servicedPortOne_ & ~port1_);
  releasedEdges_ = static_cast<std::uint16_t>(port1_ & ~servicedPortOne_);
  servicedPortOne_ = port1_;
  paceGate_.paced = !recordReplay_.resuming();
  game_.hostInput().injection().afterPadFrame();
  const std::uint32_t serviced = recordReplay_.serviced();
  game_.padFrameProbes().service(game_, serviced == 0 ? 0 : serviced - 1);
  if (game_.hle().biosPadShouldService()) {
    const auto delivery = psx::input::PadDelivery::of(port1_, port2_, port2HasPad_);
    core.runtime.deliverPad(core, delivery);
    psx::input::BiosPadBuffers{game_.hle().padBuffers[0], game_.hle().padBuffers[1]}.deliver(core, delivery);
  }
}

std::string Pad::injectButtons(std::uint16_t mask, psx::input::InjectedPress press, int count, unsigned port) {
  const unsigned ports = game_.core->runtime.padPorts();
  if (port >= ports) {
    return fmt::format("pad: this title reads {} controller port(s); port {} was not pressed", ports, port + 1);
  }
  // A release always goes through, so a held button can be let go in any state.
  if (press != psx::input::InjectedPress::kUp) {
    if (recordReplay_.replayDriving()) return "pad: a pad replay owns the guest's input; nothing was pressed";
    if (suppressed_) return "pad: this Game does not hold the player's input; nothing was pressed";
  }
  return game_.hostInput().padButtons(mask, press, count, port);
}
