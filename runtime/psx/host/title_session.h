#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/psx/host/end_line.h"

#include "runtime/psx/present/pane_host.h"
#include "runtime/psx/present/pixel_size.h"

class Core;

namespace psx::render {
struct PresentedPicture;
}

namespace psx::host {

class TitleCatalog;
struct SessionServices;
struct TitleAvailability;
struct TitleIdentity;

// One running title: builds the title's Game over the process services,
// boots it in a fixed order and advances it one display field per step,
// deciding after every step whether the run is over. A window session owns
// the window (run budget, REPL, quit requests, the run-end report); a panel
// session is a live preview inside the title selector, which handles those.
class TitleSession {
 public:
  enum class Role : std::uint8_t { kPanel = 0, kWindow = 1 };

  enum EndCode : std::uint8_t {
    kRunning = 0,
    kReturnToSelector = 1,
    kRunEnded = 2,
    kBudgetReached = 3,
    kQuit = 4,
    kBootFailed = 5,  // the host's answer for a boot that failed; never stored
    kDrawFault = 6,
    kGuestFailed = 7,  // the run ended because the game's own code failed
  };

  // The catalog, the availability and the services are borrowed and must
  // outlive the session.
  TitleSession(TitleCatalog& catalog, const TitleAvailability& availability, Role role, bool hostedBySelector,
               SessionServices& services);
  ~TitleSession();
  TitleSession(const TitleSession&) = delete;
  TitleSession& operator=(const TitleSession&) = delete;

  // True once booted; a failed boot says why in one error line and may be
  // tried again with a fresh Game.
  bool boot();
  void step();
  bool endRequested();
  void claimDebugEndpoint();

  bool booted() const;
  bool returnRequested() const;
  // A broken contract before the first boot attempt.
  Core& core();

  // An empty picture before boot.
  psx::render::PresentedPicture presentedPicture() const;
  // The route and the pane host reach the render state at once when the
  // game exists, else at boot.
  void presentToPane(psx::present::PixelSize size);
  void presentToWindow();
  void setPaneHost(psx::present::PaneHost host);
  void applyPresentRoute();

  void setPlayerInput(bool on);
  void setAudible(bool on);
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }

  const TitleIdentity& title() const;
  std::uint8_t endCode() const { return endCode_; }
  std::uint64_t steps() const { return steps_; }
  std::uint64_t lastStepPacedFields() const { return lastStepPacedFields_; }
  bool showsTitlePicture() const { return showsTitlePicture_; }
  // A window's line that says why its run ended, for the host to say last:
  // taken, the session's end no longer says it.
  std::optional<EndLine> takeEndLine();

 private:
  struct Parts;

  bool endWith(std::uint8_t code);
  // Says why the run ended: a window's run says it after its statistics,
  // unless the host took it to say later; a panel's says it now.
  void tellEnd(bool failed, std::string line);

  TitleCatalog& catalog_;
  const TitleAvailability& availability_;
  Role role_;
  bool hostedBySelector_;
  SessionServices& services_;
  std::unique_ptr<Parts> parts_;
  std::uint8_t endCode_ = kRunning;
  bool paused_ = false;
  bool playerInput_ = false;
  bool audible_ = false;
  bool presentToPane_ = false;
  psx::present::PixelSize paneSize_;
  bool showsTitlePicture_ = false;
  std::uint64_t steps_ = 0;
  std::uint64_t lastStepPacedFields_ = 0;
  // Held only until the game exists.
  psx::present::PaneHost paneHost_;
};

}  // namespace psx::host
