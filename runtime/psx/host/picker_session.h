#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/host/end_line.h"
#include "runtime/psx/host/picker_panes.h"
#include "runtime/psx/present/pixel_size.h"
#include "runtime/psx/render/pane.h"
#include "runtime/ui/prompt_face.h"

class Game;

namespace psx::host {

class PanelLogo;
class PanelSessions;
class PickerContent;
class PickerLayout;
class PickerRuntime;
class TitleCatalog;
class TitleSession;
struct SessionServices;

// The title selector's run loop: a machine of its own (for the render
// state, the pad, the pacer and the debug server) and one panel per
// available title side by side. Only the focused panel's title runs, drawn
// into its panel; a confirmed panel is handed back as a fresh window
// session. While no game runs in the focused panel and nothing on the
// screen moves, it draws nothing and waits for the player. Main thread
// only.
class PickerSession {
 public:
  static constexpr std::int32_t kMaxPanels = 8;

  enum Outcome : std::uint8_t { kConfirmed = 0, kNoChoice = 1, kDrawFault = 2 };
  struct Result {
    std::uint8_t outcome = kNoChoice;
    // Confirmed only: created, not yet booted.
    std::unique_ptr<TitleSession> session;
  };

  // All borrowed. More than eight panels is a broken contract.
  PickerSession(PickerRuntime& runtime, TitleCatalog& catalog, const PickerContent& content,
                SessionServices& services);
  ~PickerSession();
  PickerSession(const PickerSession&) = delete;
  PickerSession& operator=(const PickerSession&) = delete;

  Result run();
  // The selector's machine: null before `run` and after a confirm.
  Game* machine() const { return game_.get(); }
  // The selector's pictures composed and shown so far, by itself or through
  // the focused panel's presentation.
  std::uint64_t builds() const { return builds_; }
  std::uint64_t shows() const { return shows_; }

  // The waits for the player while nothing on the screen moved.
  struct IdleWaits {
    std::uint64_t waits = 0;
    // The waits no event ended, and the time they took together.
    std::uint64_t timeOuts = 0;
    std::chrono::nanoseconds timedOutFor{0};
    // The times the loop's thread slept and woke again within the waits.
    std::uint64_t wakes = 0;
  };
  const IdleWaits& idleWaits() const { return idleWaits_; }

  // After no choice, the line that says why the selector ended, for the
  // host to say last: taken, the selector's end no longer says it.
  std::optional<EndLine> takeEndLine();

 private:
  // The words a panel shows in place of a picture, as last drawn: its
  // game's name, and when the game could not run, the key that tries again.
  struct Notice {
    psx::present::PixelSize size;
    std::optional<psx::ui::PromptFace> key;
    std::unique_ptr<PanelLogo> image;
  };

  std::int32_t serviceInput();
  // Composes the panels' panes; true when they differ from the ones drawn last.
  bool compose();
  void draw();
  void build();
  void show();
  // Waits for the player while nothing on the screen moves.
  void idle();
  // Null while the panel shows its game's picture or logo.
  PanelLogo* notice(std::int32_t panel, bool showsPictureOrLogo);
  void attachPaneHost();
  void routeVerbs();
  void endMachine();

  PickerRuntime& runtime_;
  TitleCatalog& catalog_;
  const PickerContent& content_;
  SessionServices& services_;
  std::unique_ptr<Game> game_;
  // Made by `run` from the machine's settings; later changes do not reach it.
  std::unique_ptr<PickerLayout> layout_;
  PickerPanes panes_;
  std::unique_ptr<PanelSessions> sessions_;
  std::vector<PanelSource> sources_;
  std::vector<Notice> notices_;
  // The panes of the selector's picture as last drawn.
  std::vector<psx::render::Pane> drawn_;
  bool built_ = false;
  bool everDrawn_ = false;
  // The menu was up at the last frame: its last picture still shows it.
  bool menuShown_ = false;
  std::int32_t hostedPanel_ = -1;
  std::uint64_t builds_ = 0;
  std::uint64_t shows_ = 0;
  IdleWaits idleWaits_;
  std::optional<EndLine> endLine_;
};

}  // namespace psx::host
