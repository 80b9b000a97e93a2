#include "runtime/psx/host/picker_session.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/frame/field_turn.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/host/panel_logo.h"
#include "runtime/psx/host/panel_notice.h"
#include "runtime/psx/host/panel_sessions.h"
#include "runtime/psx/host/picker_content.h"
#include "runtime/psx/host/picker_layout.h"
#include "runtime/psx/host/picker_runtime.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/host/run_budget.h"
#include "runtime/psx/host/session_services.h"
#include "runtime/psx/host/title_catalog.h"
#include "runtime/psx/host/title_session.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/ui/menu_readouts.h"
#include "runtime/ui/rml_overlay.h"
#include "runtime/ui/rml_ui_library.h"

namespace psx::host {

namespace {

constexpr std::string_view kPicker = "picker";
// The pad's newly-pressed bits.
constexpr std::uint16_t kRight = 1u << 5;
constexpr std::uint16_t kLeft = 1u << 7;
constexpr std::uint16_t kConfirmButtons = 0x4008;  // Start, Cross
// The longest an idle selector waits for the player before its verbs and
// interrupts are looked at again.
constexpr int kIdleWaitMs = 100;

// How often the calling thread has given up its core to wait.
std::uint64_t threadSleeps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

}  // namespace

PickerSession::PickerSession(PickerRuntime& runtime, TitleCatalog& catalog, const PickerContent& content,
                             SessionServices& services)
    : runtime_(runtime), catalog_(catalog), content_(content), services_(services) {
  if (content_.panelCount() > kMaxPanels) {
    quorin::error(kPicker, "{} titles are available and the picker lays out at most {} panels", content_.panelCount(),
                  kMaxPanels);
    std::abort();
  }
  sessions_ = std::make_unique<PanelSessions>(catalog_, content_, services_);
  notices_.resize(static_cast<std::size_t>(sessions_->count()));
  runtime_.setContent(&content_);
}

PickerSession::~PickerSession() {
  sources_.clear();
  sessions_.reset();
  endMachine();
  if (endLine_) endLine_->say();
}

std::optional<EndLine> PickerSession::takeEndLine() { return std::exchange(endLine_, std::nullopt); }

void PickerSession::endMachine() {
  if (!game_) return;
  // The panel machines the verbs went to are gone by now.
  game_->dbgServer().focused = nullptr;
  game_.reset();
}

void PickerSession::routeVerbs() {
  DbgServer& server = game_->dbgServer();
  server.routesToFocus = true;
  server.focused = sessions_->focusedMachine();
}

PickerSession::Result PickerSession::run() {
  game_ = std::make_unique<Game>(runtime_, services_.renderDevice, services_.hostInput, services_.config);
  Game& game = *game_;
  game.productName = catalog_.productName();
  // With no desktop to draw on, the selector draws nothing and still runs.
  if (!psx::config::show_window() && !psx::config::displayAvailable()) game.disablePresentation();
  const Mods& mods = game.mods();
  layout_ = std::make_unique<PickerLayout>(content_.panelCount(),
                                           PickerLayout::Motion{mods.selectedShare, mods.slant, mods.widthResponse});
  PickerLayout& layout = *layout_;
  game.pad().useLiveInputOnly();
  game.dbgServer().start();
  routeVerbs();
  if (services_.renderDevice.shown()) game.renderState().bringUp();
  Core& machine = *game.core;

  std::uint32_t frames = 0;
  const auto exhausted = [&] {
    if (!services_.runBudget.exhausted()) return false;
    endLine_ = EndLine{kPicker, false,
                       fmt::format("selector ended after {} frame(s) with no choice; {}", frames, sessions_->summary())};
    return true;
  };
  if (exhausted()) return {};
  for (;;) {
    if (services_.renderDevice.faultLatched()) return {kDrawFault, nullptr};
    // A first interrupt ends the selector in order, as it ends a title.
    if (std::exchange(services_.quit.requested, false) || game.dbgServer().quitRequested.exchange(false) ||
        psx::platform::Watchdog::takeInterrupt()) {
      // An interrupt or a hangup, which the status reports, is named as such.
      const std::string_view signal = psx::platform::Watchdog::endCause();
      endLine_ = EndLine{kPicker, false,
                         signal.empty() ? fmt::format("selector asked to quit after {} frame(s)", frames)
                                        : fmt::format("selector was ended by {} after {} frame(s)", signal, frames)};
      return {};
    }
    psx::frame::FieldTurn::beginField(machine);
    game.pad().serviceFrame();
    built_ = false;
    const psx::present::PixelSize surface = services_.renderDevice.sinkSize();
    layout.setSurface(surface.width, surface.height);
    const std::int32_t confirm = serviceInput();
    for (std::int32_t panel = 0; panel < sessions_->count(); ++panel) {
      sessions_->session(panel)->presentToPane(layout.imageSize(panel));
    }
    if (sessions_->count() > 0 && confirm >= 0) {
      if (std::unique_ptr<TitleSession> chosen = sessions_->confirm()) {
        quorin::info(kPicker, "{} confirmed at panel {}; it boots fresh into the window", chosen->title().slug,
                     confirm);
        sources_.clear();
        endMachine();
        return {kConfirmed, std::move(chosen)};
      }
    }
    const bool live = !sessions_->resting();
    const std::uint64_t paced = sessions_->advance();
    const bool moved = layout.advance();
    static quorin::Channel layoutLog{"layout"};
    if (layoutLog.enabled()) {
      quorin::debug(layoutLog, "panel widths {} {} {} of {}", layout.panelWidth(0), layout.panelWidth(1),
                    layout.panelWidth(2), layout.surfaceWidth());
    }
    sessions_->report();
    const bool menu = game.menuOverlay().visible() || game.menuOverlay().holdsInput();
    if (!built_) {
      // Worked out before the test: the panes are composed and the repaint
      // request is taken whatever else holds.
      const bool changed = compose();
      const bool exposed = game.hostInput().takeRepaintRequest();
      if (changed || exposed || live || moved || menu || menuShown_ || !everDrawn_) {
        draw();
        if (paced == 0) game.pacer().hostScreenPace(machine);
        show();
      } else {
        idle();
      }
    }
    menuShown_ = menu;
    ++services_.runBudget.used;
    routeVerbs();
    psx::frame::FieldTurn::endField(machine, frames);
    ++frames;
    if (exhausted()) return {};
  }
}

std::int32_t PickerSession::serviceInput() {
  PickerLayout& layout = *layout_;
  const std::int32_t before = sessions_->focused();
  const std::uint16_t pressed = game_->pad().pressedEdges();
  if (sessions_->count() > 0) {
    const std::int32_t step = runtime_.takeStep() + ((pressed & kRight) != 0 ? 1 : 0) - ((pressed & kLeft) != 0 ? 1 : 0);
    if (step != 0) sessions_->step(step);
    if (const std::optional<std::int32_t> panel = runtime_.takePanel()) sessions_->focus(*panel);
  }
  std::int32_t confirm = -1;
  if ((pressed & kConfirmButtons) != 0 && sessions_->count() > 0) {
    // A game that could not run is tried again in its panel, where the
    // player sees at once whether it runs this time.
    if (sessions_->retry(sessions_->focused())) {
      attachPaneHost();
      routeVerbs();
    } else {
      confirm = sessions_->focused();
    }
  }
  if (const std::optional<std::string> pick = runtime_.takePick()) {
    std::string reason;
    if (content_.findAvailable(*pick, reason) == nullptr) {
      quorin::warn(kPicker, "pick refused: {}", reason);
    } else if (const std::int32_t panel = content_.panelOf(*pick); panel >= 0) {
      confirm = panel;
      sessions_->focus(panel);
    }
  }
  if (sessions_->focused() != before) layout.setSelection(sessions_->focused());
  if (sessions_->focused() != hostedPanel_) {
    hostedPanel_ = sessions_->focused();
    attachPaneHost();
  }
  return confirm;
}

bool PickerSession::compose() {
  sources_.clear();
  for (std::int32_t panel = 0; panel < sessions_->count(); ++panel) {
    const psx::render::PresentedPicture picture = sessions_->picture(panel);
    PanelLogo* logo = sessions_->logo(panel);
    sources_.push_back({picture, logo, notice(panel, drawsPicture(picture) || logo != nullptr)});
  }
  const std::span<const psx::render::Pane> panes =
      panes_.build(*layout_, sources_, sessions_->focused(), services_.renderDevice);
  return !std::equal(panes.begin(), panes.end(), drawn_.begin(), drawn_.end());
}

void PickerSession::draw() {
  const std::span<const psx::render::Pane> panes = panes_.drawn();
  game_->displayPresenter().buildPanes(panes);
  drawn_.assign(panes.begin(), panes.end());
  everDrawn_ = true;
  built_ = true;
  ++builds_;
}

void PickerSession::build() {
  compose();
  draw();
}

void PickerSession::show() {
  game_->displayPresenter().show();
  ++shows_;
}

void PickerSession::idle() {
  // A player is looking: the next key, pad button or window event ends the
  // wait at once; the time-out lets the debug endpoint's verbs and an
  // interrupt through meanwhile. Without a window no event comes, and the
  // frames keep their pace, drawing nothing.
  if (!services_.renderDevice.shown()) {
    game_->pacer().hostScreenPace(*game_->core);
    return;
  }
  const std::uint64_t sleptBefore = threadSleeps();
  const auto begin = std::chrono::steady_clock::now();
  const bool event = services_.hostInput.waitForEvent(kIdleWaitMs);
  ++idleWaits_.waits;
  idleWaits_.wakes += threadSleeps() - sleptBefore;
  if (!event) {
    ++idleWaits_.timeOuts;
    idleWaits_.timedOutFor += std::chrono::steady_clock::now() - begin;
  }
}

PanelLogo* PickerSession::notice(std::int32_t panel, bool showsPictureOrLogo) {
  Notice& held = notices_[static_cast<std::size_t>(panel)];
  const bool failed = sessions_->failed(panel);
  // A game that has shown nothing yet, or draws nothing, is still known by its name.
  if (!failed && showsPictureOrLogo) {
    held = {};
    return nullptr;
  }
  const PanelRect band = layout_->layoutAt(panel, layout_->targetShares()).noticeRect();
  const psx::present::PixelSize size{band.width, band.height};
  // A minimised window has no room for words; they come back with the room.
  if (size.width <= 0 || size.height <= 0) return nullptr;
  // The words are drawn with the menu's engine, which comes up with the
  // render device: until then the panel waits for them.
  psx::ui::RmlUiLibrary* ui = services_.renderDevice.rmlUi();
  if (ui == nullptr) return nullptr;
  std::optional<psx::ui::PromptFace> key;
  if (failed) key = tryAgainPrompt(services_.hostInput.glyphs(), ui->promptFontLoaded());
  if (held.size == size && held.key == key) return held.image.get();
  held.size = size;
  held.key = key;
  std::string error;
  std::optional<LogoImage> image = drawPanelNotice(ui->engine(), sessions_->session(panel)->title().displayTitle,
                                                   key ? &*key : nullptr, size, error);
  if (!image) {
    quorin::warn(kPicker, "panel {} shows no words: {}", panel, error);
    held.image.reset();
    return nullptr;
  }
  held.image = std::make_unique<PanelLogo>(std::move(*image));
  return held.image.get();
}

void PickerSession::attachPaneHost() {
  for (std::int32_t panel = 0; panel < sessions_->count(); ++panel) {
    TitleSession& session = *sessions_->session(panel);
    if (panel != hostedPanel_) {
      session.setPaneHost({});
      continue;
    }
    session.setPaneHost({[this](bool) { build(); }, [this] { show(); }});
  }
}

}  // namespace psx::host
