/*
 * Keeps one title session per selector panel, built from the picker content, and lets only the
 * focused one boot, step and be heard. advance boots the focused panel on its first call for that
 * session, then steps it once per call. Once the game's own logo shows on two steps in a row,
 * advance saves it and uses it in place of any saved logo loaded at construction. retry swaps a
 * failed panel's session for a fresh one, and confirm drops every panel session and returns a new
 * window session for the focused title. bootTried_, logos_, logoTaken_ and logoOffered_ are
 * indexed by panel, alongside sessions_.
 */
#include "runtime/psx/host/panel_sessions.h"

#include <fmt/format.h>

#include <utility>

#include "quorin/log.h"
#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_ledger.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/host/panel_logo.h"
#include "runtime/psx/host/picker_content.h"
#include "runtime/psx/host/saved_logo.h"
#include "runtime/psx/host/title_session.h"

namespace psx::host {

namespace {

constexpr std::string_view kPicker = "picker";

}  // namespace

PanelSessions::PanelSessions(TitleCatalog& catalog, const PickerContent& content, SessionServices& services)
    : catalog_(catalog), content_(content), services_(services) {
  // Every per-panel vector gets the same length, so a valid panel index is valid in all of them.
  const auto n = static_cast<std::size_t>(content_.panelCount());
  sessions_.reserve(n);
  bootTried_.assign(n, false);
  logos_.resize(n);
  logoTaken_.assign(n, false);
  logoOffered_.assign(n, false);
  for (std::int32_t panel = 0; panel < content_.panelCount(); ++panel) {
    const TitleAvailability& title = content_.panelTitle(panel);
    // A logo saved on an earlier run shows before the session boots; without one the slot stays
    // null until takeLogo fills it.
    if (std::optional<LogoImage> cached = SavedLogo(*title.title).load()) {
      logos_[static_cast<std::size_t>(panel)] = std::make_unique<PanelLogo>(std::move(*cached));
    }
    auto session = std::make_unique<TitleSession>(catalog_, title, TitleSession::Role::kPanel, true, services_);
    // Every panel starts paused; only the front one is resumed and made audible below, so just one
    // panel runs and is heard.
    session->pause();
    sessions_.push_back(std::move(session));
  }
  // With no panels nothing is resumed; advance and confirm check for an empty list before indexing
  // by focused_.
  if (sessions_.empty()) {
    quorin::warn(kPicker, "no provisioned title: the selector has no panels");
    return;
  }
  sessions_.front()->resume();
  sessions_.front()->setAudible(true);
  quorin::info(kPicker, "{} title panel(s) over the probed catalog", sessions_.size());
}

// The sessions end last first, before the logos whose textures they may draw.
PanelSessions::~PanelSessions() {
  while (!sessions_.empty()) sessions_.pop_back();
}

TitleSession* PanelSessions::session(std::int32_t panel) const {
  return isPanel(panel) ? sessions_[static_cast<std::size_t>(panel)].get() : nullptr;
}

Core* PanelSessions::focusedMachine() const {
  TitleSession* s = session(focused_);
  return s != nullptr && s->booted() ? &s->core() : nullptr;
}

bool PanelSessions::panelReady(std::int32_t panel) const {
  const TitleSession* s = session(panel);
  return s != nullptr && s->showsTitlePicture();
}

// A boot that was tried but left no booted machine counts as failed, as does a guest that reported
// failure.
bool PanelSessions::failed(std::int32_t panel) const {
  const TitleSession* s = session(panel);
  if (s == nullptr) return false;
  return s->endCode() == TitleSession::kGuestFailed || (bootTried_[static_cast<std::size_t>(panel)] && !s->booted());
}

psx::render::PresentedPicture PanelSessions::picture(std::int32_t panel) const {
  return panelReady(panel) ? session(panel)->presentedPicture() : psx::render::PresentedPicture{};
}

PanelLogo* PanelSessions::logo(std::int32_t panel) const {
  if (!isPanel(panel)) return nullptr;
  PanelLogo* logo = logos_[static_cast<std::size_t>(panel)].get();
  if (logo == nullptr) return nullptr;
  TitleSession& s = *session(panel);
  // While the booted game draws its own logo, none is returned, so the panel does not show the
  // logo twice.
  if (s.booted() && s.core().runtime.showsOwnLogo(s.core())) return nullptr;
  return logo;
}

std::uint64_t PanelSessions::executedInstructions(std::int32_t panel) const {
  TitleSession* s = session(panel);
  if (s == nullptr || !s->booted()) return 0;
  return s->core().mrecExecutor().counters().executedInstructions;
}

void PanelSessions::focus(std::int32_t panel) {
  if (!isPanel(panel) || panel == focused_) return;
  TitleSession& was = *session(focused_);
  was.pause();
  was.setAudible(false);
  focused_ = panel;
  TitleSession& now = *session(focused_);
  now.setAudible(true);
  now.resume();
  quorin::info(kPicker, "focused panel {}: {}", panel, now.title().displayTitle);
}

// The double remainder wraps both ways: with 3 panels, focused 0 and delta -1, (-1 + 0) % 3 is -1
// and (3 - 1) % 3 is 2, the last panel.
void PanelSessions::step(std::int32_t delta) {
  const std::int32_t n = count();
  if (n == 0) {
    focus(focused_);
    return;
  }
  focus((n + (delta + focused_) % n) % n);
}

std::uint64_t PanelSessions::advance() {
  if (sessions_.empty()) return 0;
  TitleSession& s = *session(focused_);
  const auto panel = static_cast<std::size_t>(focused_);
  const auto sayFailed = [&] {
    quorin::info(kPicker, "panel {} ({}) failed: its panel says so, and Start or Cross tries again", focused_,
                 s.title().displayTitle);
  };
  // Boot is tried once per session; a failed boot leaves bootTried_ set, so failed() reports it
  // and resting() says there is no more to do until retry clears it.
  if (!bootTried_[panel]) {
    bootTried_[panel] = true;
    if (!s.boot()) {
      quorin::error(kPicker, "{} could not be booted: its panel says so, and Start or Cross tries again",
                    s.title().displayTitle);
      return 0;
    }
    if (s.endCode() == TitleSession::kGuestFailed) {
      sayFailed();
      return 0;
    }
    quorin::info(kPicker, "booted panel {}: {}", focused_, s.title().displayTitle);
  }
  // Nothing steps after the run ends or a return is asked for; the caller gets zero paced fields.
  if (!s.booted() || s.endCode() != TitleSession::kRunning || s.returnRequested()) return 0;
  Core& machine = s.core();
  machine.requireGame().mods().reload();
  s.step();
  takeLogo(focused_, s);
  if (s.endCode() == TitleSession::kGuestFailed) {
    sayFailed();
  } else if (s.endCode() != TitleSession::kRunning) {
    quorin::info(kPicker, "panel {} ({}) ended its run; its panel keeps the picture it last presented", focused_,
                 s.title().displayTitle);
  }
  return s.lastStepPacedFields();
}

bool PanelSessions::resting() const {
  const TitleSession* s = session(focused_);
  if (s == nullptr) return true;
  // Before the first boot attempt the panel is not resting, so the caller keeps calling advance,
  // which boots it.
  if (!bootTried_[static_cast<std::size_t>(focused_)]) return false;
  return !s->booted() || s->endCode() != TitleSession::kRunning || s->returnRequested();
}

bool PanelSessions::retry(std::int32_t panel) {
  if (!failed(panel)) return false;
  const auto i = static_cast<std::size_t>(panel);
  // The failed machine goes before the fresh one is made: one machine a panel.
  sessions_[i].reset();
  sessions_[i] = std::make_unique<TitleSession>(catalog_, content_.panelTitle(panel), TitleSession::Role::kPanel,
                                                true, services_);
  TitleSession& fresh = *sessions_[i];
  if (panel == focused_) {
    fresh.setAudible(true);
  } else {
    // An unfocused panel's fresh session starts paused and silent, like those made at
    // construction.
    fresh.pause();
  }
  // The next advance on this panel boots the fresh session. logoOffered_ is cleared, but
  // logoTaken_ stays set, so a logo already read is not read again.
  bootTried_[i] = false;
  logoOffered_[i] = false;
  quorin::info(kPicker, "panel {} ({}) tries again with a fresh boot", panel, fresh.title().displayTitle);
  return true;
}

void PanelSessions::takeLogo(std::int32_t panel, TitleSession& session) {
  const auto i = static_cast<std::size_t>(panel);
  // Once a logo has been taken, the title is never asked for it again.
  if (logoTaken_[i]) return;
  std::optional<LogoImage> logo = session.core().runtime.panelLogo(session.core());
  if (!logo) {
    logoOffered_[i] = false;
    return;
  }
  // A logo at a single step may be the title fading in or out.
  if (!logoOffered_[i]) {
    // The first sighting is only noted: if the next step also shows a logo, that logo is kept, and
    // a step without one starts the count over.
    logoOffered_[i] = true;
    return;
  }
  quorin::info(kPicker, "{}: its own logo read from its title screen, {}x{}", session.title().displayTitle,
               logo->width, logo->height);
  logoTaken_[i] = true;
  // Saved so that the next construction loads it as the panel's starting logo.
  SavedLogo(session.title()).save(*logo);
  logos_[i] = std::make_unique<PanelLogo>(std::move(*logo));
}

std::unique_ptr<TitleSession> PanelSessions::confirm() {
  if (sessions_.empty()) return nullptr;
  const TitleAvailability& title = content_.panelTitle(focused_);
  while (!sessions_.empty()) sessions_.pop_back();
  bootTried_.assign(bootTried_.size(), false);
  auto window = std::make_unique<TitleSession>(catalog_, title, TitleSession::Role::kWindow, true, services_);
  window->presentToWindow();
  window->setPlayerInput(true);
  window->setAudible(true);
  quorin::info(kPicker, "confirmed panel {}: {} boots fresh into the window (its preview demo is discarded)",
               focused_, title.title->displayTitle);
  return window;
}

std::string PanelSessions::summary() const {
  std::string text = "panels:";
  for (std::int32_t panel = 0; panel < count(); ++panel) {
    const TitleSession& s = *session(panel);
    // Failure is checked first, so a failed panel that still has a picture is reported as failed.
    const char* state = failed(panel)             ? "failed"
                        : s.showsTitlePicture() ? "picture"
                        : s.booted()            ? "booting"
                                                : "cold";
    text += fmt::format(" [{}]{}{} {} steps={} insns={}", panel, panel == focused_ ? "*" : " ", s.title().slug, state,
                        s.steps(), executedInstructions(panel));
  }
  return text;
}

void PanelSessions::report() const {
  static quorin::Channel log{"picker"};
  // The summary is only built when the channel is enabled.
  if (log.enabled()) quorin::debug(log, "{}", summary());
}

}  // namespace psx::host
