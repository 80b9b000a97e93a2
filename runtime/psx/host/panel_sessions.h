#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/psx/render/render_state.h"

class Core;

namespace psx::host {

class PanelLogo;
class PickerContent;
class TitleCatalog;
class TitleSession;
struct SessionServices;

// One title session per selector panel. Only the focused panel runs: booted
// the first time it is focused, stepped once per selector frame and heard;
// the others are paused, silent and keep their last picture. While a title
// shows its own logo, the logo is captured once per selector run into the
// title's logo cache. Main thread only.
class PanelSessions {
 public:
  // All borrowed; they outlive the panels.
  PanelSessions(TitleCatalog& catalog, const PickerContent& content, SessionServices& services);
  ~PanelSessions();
  PanelSessions(const PanelSessions&) = delete;
  PanelSessions& operator=(const PanelSessions&) = delete;

  std::int32_t count() const { return static_cast<std::int32_t>(sessions_.size()); }
  std::int32_t focused() const { return focused_; }
  // Null outside the panels.
  TitleSession* session(std::int32_t panel) const;
  // Null until the focused panel has booted.
  Core* focusedMachine() const;
  // All zero unless the panel shows a title picture.
  psx::render::PresentedPicture picture(std::int32_t panel) const;
  // Null while the title draws its own logo itself.
  PanelLogo* logo(std::int32_t panel) const;
  bool panelReady(std::int32_t panel) const;
  // The panel's game could not run: its boot failed, or its own code
  // stopped its run.
  bool failed(std::int32_t panel) const;
  std::uint64_t executedInstructions(std::int32_t panel) const;

  void focus(std::int32_t panel);
  // Wraps at both ends.
  void step(std::int32_t delta);
  // Boots the focused panel on its first turn and steps it; the display
  // fields its pacer paced, or 0.
  std::uint64_t advance();
  // The focused panel is neither booted nor stepped at its next turn: no
  // live game needs the selector to draw.
  bool resting() const;
  // Replaces a failed panel's session by a fresh one, booted at its next
  // turn; false for a panel that has not failed.
  bool retry(std::int32_t panel);
  // Discards every panel session for a fresh, not yet booted window session
  // of the focused title; null without panels. The logos stay.
  std::unique_ptr<TitleSession> confirm();
  std::string summary() const;
  void report() const;

 private:
  void takeLogo(std::int32_t panel, TitleSession& session);
  bool isPanel(std::int32_t panel) const { return panel >= 0 && panel < count(); }

  TitleCatalog& catalog_;
  const PickerContent& content_;
  std::vector<std::unique_ptr<TitleSession>> sessions_;
  SessionServices& services_;
  std::vector<bool> bootTried_;
  std::vector<std::unique_ptr<PanelLogo>> logos_;
  std::vector<bool> logoTaken_;
  std::vector<bool> logoOffered_;
  std::int32_t focused_ = 0;
};

}  // namespace psx::host
