/*
 * Runs one title as a session, either in the product window or as a selector panel. boot builds
 * the Game from the catalog's runtime, binds the disc, admits the executable and starts the
 * program; step then drives one field through the frame loop shell and checks for an end before
 * and after it. Presentation route, pane host, player input and sound may be set before boot; they
 * are held here and handed to the Game when it is made. An end is kept as endCode_, and a window's
 * end line is held until teardown, where the run-end report is logged first.
 */
#include "runtime/psx/host/title_session.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/boot/own_disc.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/config/env_audit.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/store_observer.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/repl.h"
#include "runtime/psx/frame/field_turn.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/host/run_budget.h"
#include "runtime/psx/host/run_end_report.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/host/session_services.h"
#include "runtime/psx/host/title_catalog.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/state/machine_state.h"

namespace psx::host {

// Made in the constructor, so parts_ is never null; game stays null until boot constructs it, and
// booted turns true once startProgram has been called, whether or not the program started.
struct TitleSession::Parts {
  std::unique_ptr<Game> game;
  bool booted = false;
  // Why a window's run ended, said once its statistics and the machine's
  // teardown are logged, or by the host later still.
  std::optional<EndLine> endLine;
};

TitleSession::TitleSession(TitleCatalog& catalog, const TitleAvailability& availability, Role role,
                           bool hostedBySelector, SessionServices& services)
    : catalog_(catalog),
      availability_(availability),
      role_(role),
      hostedBySelector_(hostedBySelector),
      services_(services),
      parts_(std::make_unique<Parts>()) {}

// The run-end report and forgetting the core need the live Game, so they come before game.reset();
// the end line is said last, after the teardown's own log lines.
TitleSession::~TitleSession() {
  if (parts_->booted) {
    Core& machine = *parts_->game->core;
    machine.hostTurnClock().reset();
    if (role_ == Role::kWindow) psx::RunEndReport{*parts_->game}.emit(steps_);
    services_.frameLoopShell.forgetCore(machine);
  }
  // Callbacks never handed over end before the game they were meant for.
  paneHost_ = {};
  parts_->game.reset();
  if (parts_->endLine) parts_->endLine->say();
}

// Moves the line out, so the destructor then says nothing and the caller chooses when it is said.
std::optional<EndLine> TitleSession::takeEndLine() { return std::exchange(parts_->endLine, std::nullopt); }

const TitleIdentity& TitleSession::title() const { return *availability_.title; }

bool TitleSession::booted() const { return parts_->booted; }

// False before boot, since the flag lives in the Game's SessionRun.
bool TitleSession::returnRequested() const { return parts_->booted && parts_->game->sessionRun().returnToSelector; }

// Checks for the Game rather than for booted, so after a boot that failed past building the Game
// this still returns its Core; with no Game at all it aborts.
Core& TitleSession::core() {
  if (!parts_->game) {
    quorin::error("session", "{} asked for its Core before boot() — a session has no machine until it has booted",
                  availability_.title->slug);
    std::abort();
  }
  return *parts_->game->core;
}

// An empty picture until the Game exists.
psx::render::PresentedPicture TitleSession::presentedPicture() const {
  return parts_->game ? parts_->game->renderState().lastPresented() : psx::render::PresentedPicture{};
}

void TitleSession::presentToPane(psx::present::PixelSize size) {
  presentToPane_ = true;
  paneSize_ = size;
  applyPresentRoute();
}

void TitleSession::presentToWindow() {
  presentToPane_ = false;
  paneSize_ = {};
  applyPresentRoute();
}

// Before the Game exists the host is held in paneHost_, and boot hands it over only in a session
// hosted by the selector.
void TitleSession::setPaneHost(psx::present::PaneHost host) {
  if (parts_->game) {
    parts_->game->renderState().setPaneHost(std::move(host));
  } else {
    paneHost_ = std::move(host);
  }
}

// Does nothing before the Game exists; boot calls it again in a selector-hosted session so a route
// chosen earlier takes effect.
void TitleSession::applyPresentRoute() {
  if (!parts_->game) return;
  psx::render::RenderState& render = parts_->game->renderState();
  if (presentToPane_) {
    render.presentToPane(paneSize_);
  } else {
    render.presentToWindow();
  }
}

// The value is kept for boot, which applies it only in a selector-hosted session; once booted it
// goes straight to the pad.
void TitleSession::setPlayerInput(bool on) {
  playerInput_ = on;
  if (parts_->booted) parts_->game->pad().setPlayerInputSuppressed(!on);
}

// Same pattern as setPlayerInput, for the sound output's claim.
void TitleSession::setAudible(bool on) {
  audible_ = on;
  if (parts_->booted) parts_->game->spuAudio().output().setClaimed(on);
}

// Returns false when the title cannot run at all: no runtime, no authenticated executable, or a
// refused executable. A program that fails in its start-up code still returns true, with endCode_
// set to kGuestFailed. A call after booting returns true at once.
bool TitleSession::boot() {
  if (parts_->booted) return true;
  const TitleIdentity& title = *availability_.title;
  std::string error;
  psx::game::GameRuntime* runtime = catalog_.runtime(availability_.index, error);
  if (runtime == nullptr) {
    quorin::error("boot", "{} has no runtime: {}", title.displayTitle, error);
    return false;
  }
  if (!availability_.available()) {
    quorin::error("boot", "{} has no authenticated executable", title.displayTitle);
    return false;
  }
  parts_->game = std::make_unique<Game>(*runtime, services_.renderDevice, services_.hostInput, services_.config);
  Game& game = *parts_->game;
  // With no desktop to draw on, a run without a shown window draws nothing
  // and the game keeps running; bringing the renderer up would end it.
  if (!psx::config::show_window() && !psx::config::displayAvailable()) game.disablePresentation();
  // A selector-hosted session may return to the selector; a panel runs as a preview.
  game.returnAvailable = hostedBySelector_;
  game.preview = role_ == Role::kPanel;
  game.productName = catalog_.productName();
  game.title = &title;
  game.executablePath = availability_.executablePath.string();
  // Only here are the held route, pane host, input and sound settings applied; other sessions keep
  // the Game's own defaults.
  if (hostedBySelector_) {
    applyPresentRoute();
    game.renderState().setPaneHost(std::exchange(paneHost_, {}));
    game.pad().setPlayerInputSuppressed(!playerInput_);
    game.spuAudio().output().setClaimed(audible_);
  }
  // The remembered disc is bound before the open check below looks at the drive.
  SavedDisc(title).bind(game.disc());
  keepToOwnDisc(game.disc(), title, catalog_.titles());
  // The game's data is on its disc: here, unlike while an executable is
  // provisioned, a drive without media is a fault.
  if (!game.disc().open()) {
    // A failed open only warns: the run goes on with an empty drive.
    quorin::warn("disc", "{} runs with NO MEDIA in its drive: {}", title.displayTitle, game.disc().failure());
  }

  Core& machine = *game.core;
  const psx::cpu::PsxExeLoadResult admitted = runtime->admitExecutable(machine, availability_.bytes);
  if (!admitted.loaded) {
    quorin::error("boot", "{} refused its executable {}: {}", title.displayTitle, game.executablePath,
                  admitted.error);
    return false;
  }
  // Register 29 is the MIPS stack pointer, logged as the admitted executable left it.
  constexpr int kSp = 29;
  quorin::info("boot", "admitted {}: entry 0x{:08X} load 0x{:08X} text 0x{:X} sp 0x{:08X}", game.executablePath,
               admitted.image.entry, admitted.image.textAddress, admitted.image.textSize, machine.gpr[kSp]);
  psx::config::report_once();
  psx::audio::spu::init();
  services_.frameLoopShell.bindRunningCore(machine);
  game.spuAudio().init();
  game.pad().init();
  game.memcard().install();
  // Registers 4 and 5 are MIPS a0 and a1, set to 1 and 0 before startProgram runs the program.
  constexpr int kA0 = 4;
  constexpr int kA1 = 5;
  machine.gpr[kA0] = 1;
  machine.gpr[kA1] = 0;
  runtime->registerOverrides(game);
  game.nativeDepthOffered = machine.depthTest().marksAny();
  game.cropOffered = runtime->cropUiLayers(machine) != nullptr;
  services_.frameLoopShell.prepareProduct(game);
  const bool controlChannel = game.dbgServer().start();
  psx::cpu::configureStoreObserver(machine);
  // Three outcomes: no port configured or the server attached; a panel, whose verbs come through
  // the selector's server; or a window whose port is not listening, which is logged as an error
  // but does not stop the boot.
  if (psx::config::debug_server_port() == 0 || controlChannel) {
    quorin::info("boot", "live control channel {}, store observer armed",
                 controlChannel ? "attached" : "not requested");
  } else if (role_ == Role::kPanel) {
    // The selector's own server holds the endpoint and sends the focused
    // panel's verbs on to it.
    quorin::info("boot", "live control channel through the selector's, store observer armed");
  } else {
    quorin::error("boot", "live control channel NOT attached (its port is not listening for this session), store observer armed");
  }
  if (role_ == Role::kWindow) {
    // The window shows a picture before the program's start-up code runs,
    // which may take long enough to look like a hang; the watchdog hears of
    // it as progress.
    game.displayPresenter().build(psx::present::PresentCompletion::kProgress);
    game.displayPresenter().show();
  }
  const bool started = runtime->startProgram(machine);
  // Only the first window session loads the configured state; the flag is cleared before the
  // attempt, so no later session retries, and a failure exits the process with status 1.
  if (role_ == Role::kWindow && services_.loadStatePending) {
    services_.loadStatePending = false;
    std::string stateError;
    if (!psx::state::applyConfiguredState(machine, stateError)) {
      quorin::error("boot", "{}", stateError);
      std::exit(1);
    }
  }
  game.gpuPerf().restartPresentSeries();
  // Set even when the start failed, so the destructor still logs the run-end report and forgets
  // the core.
  parts_->booted = true;
  if (!started) {
    // Over before its first step: said so once, and never called booted.
    tellEnd(true, fmt::format("{} stopped in its start-up code (the first error above says where)",
                              title.displayTitle));
    // endWith always returns true, so boot reports success with the end code set, and step then
    // does nothing.
    return endWith(kGuestFailed);
  }
  quorin::info("session", "{} ({}) booted{}", title.displayTitle, title.serial,
               paused_ ? " — paused, waiting in its picker panel" : "");
  return true;
}

// Always returns true, so endRequested and boot can return its result directly.
bool TitleSession::endWith(std::uint8_t code) {
  endCode_ = code;
  // A panel's run that is over is never stepped again: nothing would feed
  // its sound, and an open stream keeps the host's device running.
  if (role_ == Role::kPanel) parts_->game->spuAudio().closeHostOutput();
  return true;
}

// A window's line is held for the destructor or takeEndLine; a panel's is said at once.
void TitleSession::tellEnd(bool failed, std::string line) {
  EndLine end{"session", failed, std::move(line)};
  if (role_ == Role::kWindow) {
    parts_->endLine = std::move(end);
  } else {
    end.say();
  }
}

// Checked in a fixed order: a latched draw fault, a return to the selector, the guest's own end,
// then, for a window only, a quit request and the run budget. The first match sets endCode_ and
// returns true; false means keep running.
bool TitleSession::endRequested() {
  Game& game = *parts_->game;
  const TitleIdentity& title = *availability_.title;
  if (services_.renderDevice.faultLatched()) return endWith(kDrawFault);
  if (game.sessionRun().returnToSelector) return endWith(kReturnToSelector);
  if (game.sessionRun().runEnded) {
    if (game.sessionRun().guestFailed) {
      tellEnd(true, fmt::format("{} stopped after {} step(s): the game's code failed "
                                "(the first error above says where)",
                                title.displayTitle, steps_));
      return endWith(kGuestFailed);
    }
    tellEnd(false, fmt::format("{} ended its run after {} step(s)", title.displayTitle, steps_));
    return endWith(kRunEnded);
  }
  // Panels never quit here or spend the budget; only window steps count against it.
  if (role_ == Role::kPanel) return false;
  // The || stops at the first source found set, so only that one is cleared and any other stays
  // pending for the next check.
  const bool quit = std::exchange(services_.quit.requested, false) || game.dbgServer().quitRequested.exchange(false) ||
                    psx::platform::Watchdog::takeInterrupt();
  if (quit) {
    // An interrupt or a hangup, which the status reports, is named as such.
    const std::string_view signal = psx::platform::Watchdog::endCause();
    tellEnd(false, signal.empty()
                       ? fmt::format("{} was asked to quit after {} step(s)", title.displayTitle, steps_)
                       : fmt::format("{} was ended by {} after {} step(s)", title.displayTitle, signal, steps_));
    return endWith(kQuit);
  }
  // With the unattended limit of 120, the window's 120th step raises used to 120, and the check
  // right after that step ends the run with kBudgetReached.
  if (services_.runBudget.exhausted()) {
    tellEnd(false, fmt::format("{} reached its run budget of {} step(s)", title.displayTitle, steps_));
    return endWith(kBudgetReached);
  }
  return false;
}

// Does nothing before boot, while paused, or once an end code is set; the check before stepping
// catches a request raised between steps, and the one after keeps a run that ended during a step
// from being stepped again.
void TitleSession::step() {
  if (!parts_->booted || paused_ || endCode_ != kRunning) return;
  if (endRequested()) return;
  Game& game = *parts_->game;
  Core& machine = *game.core;
  // A REPL that refuses the step ends the window with kQuit directly, without an end line.
  if (role_ == Role::kWindow && services_.config.repl &&
      !game.repl().beforeStep(machine, static_cast<std::uint32_t>(steps_), Repl::readStdinLine)) {
    endCode_ = kQuit;
    return;
  }
  psx::frame::FieldTurn::beginField(machine);
  // Bumped before the frame loop runs, so the first field is frame 1.
  ++steps_;
  const auto frame = static_cast<std::uint32_t>(steps_);
  const std::uint64_t pacedBefore = game.pacer().pacedFields();
  const bool pastBootPrefix = game.requireFrameDriver().pastBootPrefix();
  const std::uint64_t builtBefore = game.renderState().buildCount();
  services_.frameLoopShell.step(machine, frame);
  // Latches true once, after the boot prefix, on the first step where the display area is enabled
  // and the render state built a new picture during that step.
  if (!showsTitlePicture_ && pastBootPrefix) {
    // Every presented picture is built by the render state; the presenter's
    // shown sequence moves only for in-between frames.
    showsTitlePicture_ = machine.gpu().displayArea().enabled && game.renderState().buildCount() != builtBefore;
  }
  if (role_ == Role::kWindow) {
    ++services_.runBudget.used;
    game.repl().afterStep();
  }
  psx::frame::FieldTurn::endField(machine, frame);
  // Counts only the fields the pacer paced during this one step.
  lastStepPacedFields_ = game.pacer().pacedFields() - pacedBefore;
  // The result is not used here: endCode_ is what callers read.
  endRequested();
}

// Does nothing before boot or when the claim succeeds; only a refused claim warns.
void TitleSession::claimDebugEndpoint() {
  if (!parts_->booted || parts_->game->dbgServer().claimEndpoint()) return;
  quorin::warn("host", "another session still holds the debug endpoint; {} cannot claim it",
               availability_.title->displayTitle);
}

}  // namespace psx::host
