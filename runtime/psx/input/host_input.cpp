/*
 * Reads the host keyboard and controllers once per field and turns them into PSX pad masks. Each
 * mask starts all-released, and a pressed control clears its bit. poll first drains SDL events
 * into the class's own key table, glyph family and flags. It then latches hotkey edges and rescans
 * the controller slots when devices come or go or admission changes. Finally it ANDs each open
 * controller's mask into port 1 or port 2. Virtual pads from the injection are ordinary SDL
 * controllers here, told apart only through virtualPadPort. waitForEvent sleeps between fields
 * while still noticing a player's controller.
 */
#include "runtime/psx/input/host_input.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/config/probe_knobs.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/ui/rml_overlay.h"

namespace psx::input {
namespace {

constexpr std::string_view kChannel = "pad";

// P pauses, full stop steps one frame, B asks for a bug report.
constexpr std::array<SDL_Scancode, 3> kHotkeys{SDL_SCANCODE_P, SDL_SCANCODE_PERIOD, SDL_SCANCODE_B};

// F11 toggles, and so does Alt with either Enter key. Key repeats are ignored, so holding the keys
// toggles only once.
bool togglesFullscreen(const SDL_Event& event) {
  if (event.type != SDL_EVENT_KEY_DOWN || event.key.repeat) return false;
  if (event.key.scancode == SDL_SCANCODE_F11) return true;
  const bool enter = event.key.scancode == SDL_SCANCODE_RETURN || event.key.scancode == SDL_SCANCODE_KP_ENTER;
  return enter && (event.key.mod & SDL_KMOD_ALT) != 0;
}

// How often a wait looks at a player's controller: about a display field.
constexpr Uint64 kControllerLookNs = SDL_MS_TO_NS(16);

// While it lives, SDL updates controllers only when asked to, whatever the
// environment says; its end brings back what the environment says.
class ControllersLookedAtByHand {
 public:
  // The override priority beats any value set in the environment; the reset in the destructor
  // brings back the normal lookup.
  ControllersLookedAtByHand() { SDL_SetHintWithPriority(SDL_HINT_AUTO_UPDATE_JOYSTICKS, "0", SDL_HINT_OVERRIDE); }
  ~ControllersLookedAtByHand() { SDL_ResetHint(SDL_HINT_AUTO_UPDATE_JOYSTICKS); }
  ControllersLookedAtByHand(const ControllersLookedAtByHand&) = delete;
  ControllersLookedAtByHand& operator=(const ControllersLookedAtByHand&) = delete;
};

// Unsigned, so that -32,768 outranks 32,767.
unsigned magnitude(std::int16_t value) { return static_cast<unsigned>(std::abs(static_cast<int>(value))); }

// Keeps whichever of the stored and new values lies further from centre, so when several
// controllers feed one port, the strongest deflection wins. For example, stored 1000 and new
// -20000 leave -20000.
void widen(std::int16_t& stored, std::int16_t value) {
  if (magnitude(value) > magnitude(stored)) stored = value;
}

// Button rows read the button itself; rows with a negative gamepadButton compare their axis with
// kAxisPressed. A pressed row clears its bit, since a cleared bit means pressed.
std::uint16_t gamepadMask(SDL_Gamepad* gamepad) {
  std::uint16_t mask = kPadReleased;
  for (const GamepadBinding& row : kGamepadBindings) {
    const bool down = row.gamepadButton >= 0
                          ? SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(row.gamepadButton))
                          : SDL_GetGamepadAxis(gamepad, static_cast<SDL_GamepadAxis>(row.gamepadAxis)) >= kAxisPressed;
    if (down) mask &= ~row.button;
  }
  // The left stick doubles as the d-pad.
  const int x = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTX);
  const int y = SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFTY);
  // SDL's y axis grows downward, so y <= -kAxisPressed presses up. A diagonal past the threshold
  // on both axes presses two directions at once.
  if (y <= -kAxisPressed) mask &= ~kPadUp;
  if (x >= kAxisPressed) mask &= ~kPadRight;
  if (y >= kAxisPressed) mask &= ~kPadDown;
  if (x <= -kAxisPressed) mask &= ~kPadLeft;
  return mask;
}

}  // namespace

// A failed init leaves gamepadUp_ false. Rescans, gamepad updates and the subsystem shutdown then
// skip controllers, while the keyboard still works.
HostInput::HostInput() {
  gamepadUp_ = SDL_InitSubSystem(SDL_INIT_GAMEPAD);
  if (!gamepadUp_) {
    quorin::error(kChannel, "SDL_InitSubSystem(GAMEPAD) failed: {}; controllers disabled", SDL_GetError());
  }
}

// The slots are closed before the subsystem they were opened through is shut down.
HostInput::~HostInput() {
  for (ControllerSlot& slot : slots_) closeSlot(slot);
  if (gamepadUp_) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

// Without a quit scope there is no flag, so this reads false.
bool HostInput::quitRequested() const { return quit_ != nullptr && quit_->requested; }

void HostInput::attachOverlay(RmlOverlay* overlay) { overlays_.push_back({overlay, true}); }

// Removes every entry for this overlay, so one detach undoes several attaches.
void HostInput::detachOverlay(const RmlOverlay* overlay) {
  std::erase_if(overlays_, [overlay](const AttachedOverlay& entry) { return entry.overlay == overlay; });
}

void HostInput::setOverlayLive(const RmlOverlay* overlay, bool live) {
  for (AttachedOverlay& entry : overlays_) {
    if (entry.overlay == overlay) entry.live = live;
  }
}

// Attachment order decides which of several live overlays receives events; later ones get nothing
// while an earlier one is live.
RmlOverlay* HostInput::liveOverlay() const {
  for (const AttachedOverlay& entry : overlays_) {
    if (entry.live) return entry.overlay;
  }
  return nullptr;
}

// Pumps first, so that the OS events gathered by SDL join the queue before it is polled.
void HostInput::drainEvents() {
  SDL_PumpEvents();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (togglesFullscreen(event)) {
      // Taken here whole: neither the title nor the menu sees the key.
      psx::config::setFullscreen(!psx::config::fullscreen());
      continue;
    }
    const bool keyEvent = event.type == SDL_EVENT_KEY_DOWN || event.type == SDL_EVENT_KEY_UP;
    // Scancode 0 and codes past the table are not stored. keys_ also records injected key events,
    // which SDL's keyboard state does not reflect.
    if (keyEvent && event.key.scancode >= 1 && event.key.scancode < kKeySlots) {
      keys_[event.key.scancode] = event.type == SDL_EVENT_KEY_DOWN ? 1 : 0;
    }
    if (event.type == SDL_EVENT_KEY_DOWN && !event.key.repeat) glyphs_.noteKeyboard();
    if (event.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) glyphs_.noteGamepad(SDL_GetGamepadTypeForID(event.gbutton.which));
    // A resting stick's drift must not switch the prompts.
    if (event.type == SDL_EVENT_GAMEPAD_AXIS_MOTION && magnitude(event.gaxis.value) >= kAxisPressed) {
      // The strength test above uses magnitude, so a push to the negative side switches the
      // prompts just as a push to the positive side does.
      glyphs_.noteGamepad(SDL_GetGamepadTypeForID(event.gaxis.which));
    }
    // A device change only marks a rescan; slots are reopened in the next poll, not here.
    if (event.type == SDL_EVENT_GAMEPAD_ADDED || event.type == SDL_EVENT_GAMEPAD_REMOVED) rescanNeeded_ = true;
    if (event.type == SDL_EVENT_WINDOW_EXPOSED || event.type == SDL_EVENT_WINDOW_SHOWN ||
        event.type == SDL_EVENT_WINDOW_RESTORED) {
      repaintRequested_ = true;
    }
    // Every event not taken for full screen goes to the live overlay, including key events already
    // recorded in keys_.
    if (RmlOverlay* overlay = liveOverlay()) overlay->event(&event);
    // The overlay sees the quit event first. Without a quit scope, requestQuit ends the process
    // here.
    if (event.type == SDL_EVENT_QUIT) requestQuit("the window was closed");
  }
  // Injected text events point into strings held by the injection. This drain has consumed those
  // events, so the strings are freed now.
  injection_.afterDrain();
}

bool HostInput::waitForEvent(int timeoutMs) {
  // SDL would look at every open controller each millisecond of the wait,
  // waking this thread a thousand times a second. An injected controller
  // changes only on this thread, between waits, and needs no look at all; a
  // player's is looked at here once a field.
  const ControllersLookedAtByHand byHand;
  const bool lookAtControllers = playerControllerOpen();
  // A negative time-out counts as zero, so the wait only looks at the queue once.
  const Uint64 end = SDL_GetTicksNS() + SDL_MS_TO_NS(static_cast<Uint64>(std::max(timeoutMs, 0)));
  for (;;) {
    const Uint64 now = SDL_GetTicksNS();
    // Once the deadline has passed, the time left clamps to 0 instead of wrapping around.
    const Uint64 left = now < end ? end - now : 0;
    // With a player's controller open, the wait is cut into slices of about 16 ms. For example, a
    // 50 ms time-out runs as 16, 16 and 16 ms, then a last slice of about 2 ms, with a joystick
    // update after each short slice.
    const Uint64 slice = lookAtControllers ? std::min(left, kControllerLookNs) : left;
    // Rounded up: a wait never ends before its time-out.
    const auto sliceMs = static_cast<Sint32>((slice + SDL_NS_PER_MS - 1) / SDL_NS_PER_MS);
    // The null event pointer leaves the event in the queue for the next drain.
    if (SDL_WaitEventTimeout(nullptr, sliceMs)) return true;
    // The slice that just timed out covered all the time that was left, so the deadline has
    // passed.
    if (slice == left) return false;
    // What this finds is queued, and the next slice ends at once.
    SDL_UpdateJoysticks();
  }
}

void HostInput::requestQuit(std::string_view why) {
  if (quit_ == nullptr) {
    quorin::info("input", "{} and no session holds a quit flag: exiting", why);
    std::exit(0);
  }
  // The session ends at its next step boundary, so its teardown still runs.
  quit_->requested = true;
}

// Either source counts: keys_ holds drained and injected events, and SDL's state holds the keys it
// tracked itself, bounded by its own size. keys_ is indexed without a check, so callers pass
// scancodes below kKeySlots.
bool HostInput::keyDown(int scancode) const {
  if (keys_[scancode] != 0) return true;
  int count = 0;
  const bool* state = SDL_GetKeyboardState(&count);
  return state != nullptr && scancode < count && state[scancode];
}

// A latch is set only on the poll where a hotkey goes from up to down, so holding P pauses once.
// While the overlay takes text, the key state is still tracked but nothing is latched, so typing p
// into a field neither pauses now nor fires when typing ends.
void HostInput::latchHotkeys(bool typingText) {
  const std::array<bool*, 3> latches{&pausePressed_, &stepPressed_, &bugReportPressed_};
  for (std::size_t i = 0; i < kHotkeys.size(); ++i) {
    const bool down = keyDown(kHotkeys[i]);
    if (down && !hotkeysDown_[i] && !typingText) *latches[i] = true;
    hotkeysDown_[i] = down;
  }
}

// A row counts as pressed when its main key is down or its alternative (0 for none) is down.
std::uint16_t HostInput::keyboardMask() const {
  std::uint16_t mask = kPadReleased;
  for (const KeyboardBinding& row : kKeyboardBindings) {
    const bool down =
        keyDown(static_cast<int>(row.scancode)) || (row.alternative != 0 && keyDown(static_cast<int>(row.alternative)));
    if (down) mask &= ~row.button;
  }
  return mask;
}

// Order matters here. The drain fills keys_ and the flags before hotkeys are latched and the
// keyboard mask is read. The rescan runs before SDL_UpdateGamepads, so a controller opened by this
// rescan is read in this same poll.
HostPoll HostInput::poll(bool windowShown, unsigned ports) {
  drainEvents();
  RmlOverlay* overlay = liveOverlay();
  latchHotkeys(overlay != nullptr && overlay->typingText());
  const bool menuHoldsInput = overlay != nullptr && overlay->holdsInput();
  // While a menu holds input, the keyboard presses nothing and controllers press no buttons, but
  // port 2 still reports whether a pad is assigned.
  const std::uint16_t keyboard = menuHoldsInput ? kPadReleased : keyboardMask();

  rescanControllers(windowShown);
  if (gamepadUp_) SDL_UpdateGamepads();
  HostPoll result;
  result.port1 = keyboard;
  readControllers(!menuHoldsInput, ports, result);

  // Warns only once: the keyboard held no direction, yet port 1 shows one pressed, so a controller
  // pressed it.
  if (!directionsWarned_ && (keyboard & kPadDirections) == kPadDirections &&
      (result.port1 & kPadDirections) != kPadDirections) {
    directionsWarned_ = true;
    quorin::info(kChannel,
                 "a game controller is driving DIRECTIONS (host pad mask=0x{:04x}). If WASD seems dead, an analog "
                 "stick / phantom pad is the input. Set CORVANE_PAD_NOPAD=1 to use the keyboard only.",
                 result.port1);
  }
  return result;
}

// With fewer than two ports, every controller feeds port 1. With two, a virtual pad goes to the
// port it was made for, and player controllers take ports in slot order: the first goes to port 1,
// every later one to port 2. For example, two player pads and a port-1 virtual pad put the virtual
// pad and the first player pad on port 1.
void HostInput::readControllers(bool readButtons, unsigned ports, HostPoll& result) {
  unsigned physical = 0;
  for (const ControllerSlot& slot : slots_) {
    if (slot.gamepad == nullptr) continue;
    unsigned port = 0;
    if (ports >= 2) {
      const std::optional<unsigned> virtualPort = injection_.virtualPadPort(static_cast<std::uint32_t>(slot.id));
      port = virtualPort ? *virtualPort : std::min(physical++, 1u);
    }
    if (port == 1) result.port2HasPad = true;
    // Port assignment runs even when buttons are not read, so port2HasPad stays true under a menu.
    if (!readButtons) continue;
    (port == 0 ? result.port1 : result.port2) &= gamepadMask(slot.gamepad);
    // Right sticks of the controllers on one port merge through widen, the largest deflection on
    // each axis winning.
    StickAxes& stick = port == 0 ? result.stick1 : result.stick2;
    widen(stick.x, SDL_GetGamepadAxis(slot.gamepad, SDL_GAMEPAD_AXIS_RIGHTX));
    widen(stick.y, SDL_GetGamepadAxis(slot.gamepad, SDL_GAMEPAD_AXIS_RIGHTY));
  }
}

bool HostInput::isVirtual(std::int32_t id) const {
  return injection_.virtualPadPort(static_cast<std::uint32_t>(id)).has_value();
}

// Decides whether waitForEvent slices its wait; virtual pads never force slicing, since they
// change only on this thread.
bool HostInput::playerControllerOpen() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [this](const ControllerSlot& slot) { return slot.gamepad != nullptr && !isVirtual(slot.id); });
}

// Resets the slot to its empty state, whose id of -1 marks it free for the next rescan.
void HostInput::closeSlot(ControllerSlot& slot) {
  if (slot.gamepad != nullptr) SDL_CloseGamepad(slot.gamepad);
  slot = ControllerSlot{};
}

// Does work only when SDL reported a device change or admission flipped, so ordinary polls cost
// almost nothing. Host pads are admitted only while the window is shown and the no-host-pads knob
// is off. The knob is read once and cached. Virtual pads are admitted either way.
void HostInput::rescanControllers(bool admitHostPads) {
  if (!gamepadUp_) return;
  if (noPadChoice_ < 0) noPadChoice_ = psx::config::no_host_pads() ? 1 : 0;
  const bool admitted = admitHostPads && noPadChoice_ == 0;
  if (!rescanNeeded_ && admitted == hostPadsAdmitted_) return;
  rescanNeeded_ = false;
  hostPadsAdmitted_ = admitted;

  for (ControllerSlot& slot : slots_) {
    if (slot.gamepad == nullptr) continue;
    // Disconnected controllers are closed. When host pads are not admitted, every player
    // controller is closed too; virtual ones stay open.
    if (!SDL_GamepadConnected(slot.gamepad) || (!admitted && !isVirtual(slot.id))) closeSlot(slot);
  }
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  for (int i = 0; i < count; ++i) {
    const auto id = static_cast<std::int32_t>(ids[i]);
    const auto taken = [id](const ControllerSlot& slot) { return slot.id == id; };
    // A controller already open in a slot is skipped, so a rescan never opens one twice.
    if (std::any_of(slots_.begin(), slots_.end(), taken)) continue;
    if (!admitted && !isVirtual(id)) continue;
    const auto empty = std::find_if(slots_.begin(), slots_.end(), [](const ControllerSlot& s) { return s.id < 0; });
    // With all four slots full, any further controller is not opened by this rescan.
    if (empty == slots_.end()) continue;
    SDL_Gamepad* gamepad = SDL_OpenGamepad(ids[i]);
    if (gamepad == nullptr) continue;
    empty->gamepad = gamepad;
    empty->id = id;
    const char* name = SDL_GetGamepadName(gamepad);
    quorin::info(kChannel, "controller {} opened in slot {}: {}", id, empty - slots_.begin(),
                 name != nullptr ? name : "(unnamed)");
    // Lets the injection write the virtual pad's stored buttons and axes into it, now that SDL has
    // it open.
    injection_.afterGamepadOpened(ids[i]);
    // Opening a controller switches the prompts to its family before any press.
    glyphs_.noteGamepad(SDL_GetGamepadType(gamepad));
  }
  SDL_free(ids);
}

// Presses each set bit as its own command, lowest bit first, and joins the replies with "; ". For
// example, 0x0041 gives the reply for 0x0001, then the one for 0x0040.
std::string HostInput::padButtons(std::uint16_t mask, InjectedPress press, int count, unsigned port) {
  if (mask == 0) return "pad: no button named";
  std::string reply;
  for (unsigned bit = 1; bit <= 0x8000; bit <<= 1) {
    if ((mask & bit) == 0) continue;
    if (!reply.empty()) reply += "; ";
    reply += padButton(static_cast<std::uint16_t>(bit), press, count, port);
  }
  return reply;
}

std::string HostInput::padButton(std::uint16_t button, InjectedPress press, int count, unsigned port) {
  // A mask that is not exactly one bit gets no binding, and the refusal names the mask in hex.
  const std::optional<GamepadBinding> row = std::has_single_bit(button) ? gamepadBindingFor(button) : std::nullopt;
  if (!row) return fmt::format("pad: 0x{:04X} is not one PSX button", button);
  if (row->gamepadButton >= 0) {
    // Buttons and trigger axes are pressed on the port's virtual pad and timed in pad frames, so
    // the following polls see them through SDL like any controller.
    return injection_.gamepadButton(row->gamepadButton, press, count, TapClock::kPadFrames, port);
  }
  return injection_.gamepadTrigger(row->gamepadAxis, press, count, TapClock::kPadFrames, port);
}

}  // namespace psx::input
