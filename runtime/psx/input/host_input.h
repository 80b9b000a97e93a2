#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/input/input_injection.h"

class RmlOverlay;
struct SDL_Gamepad;
namespace psx::host {
struct QuitScope;
}

namespace psx::input {

// A right stick as SDL reads it.
struct StickAxes {
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// One poll: the PSX pad masks of the console's two ports and their right
// sticks.
struct HostPoll {
  std::uint16_t port1 = 0xFFFF;
  std::uint16_t port2 = 0xFFFF;
  StickAxes stick1;
  StickAxes stick2;
  // An open controller is assigned to port 2.
  bool port2HasPad = false;
};

// The one bridge between the host's keyboard and game controllers and the
// console pad: drains SDL's event queue, keeps its own key table (injected
// key events never reach SDL's keyboard state), opens up to four
// controllers, hands events to the live menu overlay, toggles full screen,
// latches the host hotkeys and turns it all into pad masks once per field.
// Main thread only.
class HostInput {
 public:
  struct AttachedOverlay {
    RmlOverlay* overlay;
    bool live;
  };

  HostInput();
  ~HostInput();
  HostInput(const HostInput&) = delete;
  HostInput& operator=(const HostInput&) = delete;

  // Closing the window then sets the flag and the session ends in order.
  // Without one the process ends at once with status 0.
  void attachQuitScope(psx::host::QuitScope* quit) { quit_ = quit; }
  // The player asked to quit and the session has not yet ended on it.
  bool quitRequested() const;
  // The player asked to quit (`why` names how, for the log): the session
  // ends in order at its next step, or without a quit scope the process
  // ends at once with status 0.
  void requestQuit(std::string_view why);

  // The live overlay is the first attached entry whose live flag is set.
  void attachOverlay(RmlOverlay* overlay);
  void detachOverlay(const RmlOverlay* overlay);
  void setOverlayLive(const RmlOverlay* overlay, bool live);

  void drainEvents();
  // Sleeps until an event arrives or the time-out passes, whichever comes
  // first; true when an event ended it (it stays queued for the next drain).
  // A player's controller ends it within a field of a press.
  bool waitForEvent(int timeoutMs);
  // Once per display field. `windowShown`: whether the render device shows
  // its window (physical controllers are used only then); `ports`: the pad
  // ports the running title reads.
  HostPoll poll(bool windowShown, unsigned ports);
  void rescanControllers(bool admitHostPads);

  // Press PSX buttons on a port's virtual controller, a tap counted in pad
  // frames; they reach the masks through SDL and the next poll, exactly like
  // a real controller. Both answer the reply text of the debug command.
  std::string padButtons(std::uint16_t mask, InjectedPress press, int count, unsigned port);
  std::string padButton(std::uint16_t button, InjectedPress press, int count, unsigned port);

  // The hotkey edges latched by polls, each read and cleared.
  bool takePausePressed() { return take(pausePressed_); }
  bool takeStepPressed() { return take(stepPressed_); }
  bool takeBugReportPressed() { return take(bugReportPressed_); }
  // The window was exposed, shown or restored since the last take: a screen
  // that draws only on change shows its picture again.
  bool takeRepaintRequest() { return take(repaintRequested_); }

  InputInjection& injection() { return injection_; }
  const GlyphSet& glyphs() const { return glyphs_; }

 private:
  static constexpr int kKeySlots = 512;
  static constexpr int kControllerSlots = 4;

  struct ControllerSlot {
    SDL_Gamepad* gamepad = nullptr;
    std::int32_t id = -1;
  };

  static bool take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
  }
  RmlOverlay* liveOverlay() const;
  bool keyDown(int scancode) const;
  void latchHotkeys(bool typingText);
  std::uint16_t keyboardMask() const;
  void readControllers(bool readButtons, unsigned ports, HostPoll& result);
  bool isVirtual(std::int32_t id) const;
  // A controller open in a slot that no injection drives.
  bool playerControllerOpen() const;
  void closeSlot(ControllerSlot& slot);

  std::vector<AttachedOverlay> overlays_;
  InputInjection injection_;
  GlyphSet glyphs_;
  std::array<std::uint8_t, kKeySlots> keys_{};
  std::array<ControllerSlot, kControllerSlots> slots_{};
  bool gamepadUp_ = false;
  bool rescanNeeded_ = true;
  bool hostPadsAdmitted_ = false;
  // -1 until first read from the knob.
  std::int32_t noPadChoice_ = -1;
  // P, full stop and B at the previous poll.
  std::array<bool, 3> hotkeysDown_{};
  bool directionsWarned_ = false;
  bool pausePressed_ = false;
  bool stepPressed_ = false;
  bool bugReportPressed_ = false;
  bool repaintRequested_ = false;
  psx::host::QuitScope* quit_ = nullptr;
};

}  // namespace psx::input
