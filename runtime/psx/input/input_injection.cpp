/*
 * Synthesises keyboard, text, mouse, touch and gamepad input, either by pushing SDL events or by
 * driving SDL virtual joysticks. Each request is answered with a text line for a debug command,
 * and refusals start with a device word. A tap presses at once and queues a release, which tick
 * performs after a count of input turns or pad frames, depending on the tap's clock. Gamepad
 * presses go to a virtual pad per port, attached on first use. Its state is kept here and written
 * to SDL only once the host has opened the pad, and afterGamepadOpened writes what was set before
 * that. Pointer, finger and mouse-button state is kept so relative motion and held buttons stay
 * consistent across requests.
 */
#include "runtime/psx/input/input_injection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include "quorin/log.h"

namespace psx::input {
namespace {

constexpr std::string_view kChannel = "input";
// An injected trigger is either fully pressed or fully released, never in between.
constexpr std::int16_t kTriggerPressed = 32767;
constexpr std::int16_t kTriggerReleased = 0;

// The vendor and product ids a virtual pad reports for one make; the "generic" make reports zero
// for both.
struct Make {
  std::string_view kind;
  std::uint16_t vendor;
  std::uint16_t product;
};

constexpr std::array<Make, 4> kMakes{{
    {"xbox", 0x045E, 0x02EA},
    {"playstation", 0x054C, 0x09CC},
    {"nintendo", 0x057E, 0x2009},
    {"generic", 0, 0},
}};

// One name per virtual pad, indexed by the pad's port index.
constexpr std::array<const char*, 2> kVirtualPadNames{"corvane injected gamepad", "corvane injected gamepad 2"};

struct MouseButtonName {
  std::string_view name;
  int button;
};

constexpr std::array<MouseButtonName, 5> kMouseButtons{{
    {"left", SDL_BUTTON_LEFT},
    {"middle", SDL_BUTTON_MIDDLE},
    {"right", SDL_BUTTON_RIGHT},
    {"x1", SDL_BUTTON_X1},
    {"x2", SDL_BUTTON_X2},
}};

// The modifier each of the scancodes 224 to 231 holds.
constexpr std::array<SDL_Keymod, 8> kModifierOf{SDL_KMOD_LCTRL, SDL_KMOD_LSHIFT, SDL_KMOD_LALT, SDL_KMOD_LGUI,
                                                SDL_KMOD_RCTRL, SDL_KMOD_RSHIFT, SDL_KMOD_RALT, SDL_KMOD_RGUI};

// Stamps each event with the current tick count. A refused push is only logged, and the caller's
// reply is built as usual.
void push(SDL_Event& event) {
  event.common.timestamp = SDL_GetTicksNS();
  if (!SDL_PushEvent(&event)) quorin::warn(kChannel, "injected event 0x{:x} refused: {}", event.type, SDL_GetError());
}

// Up and down carry no duration; a tap names its count and clock. For example, 3 on the pad-frame
// clock reads "tap for 3 pad frame(s)".
std::string action(InjectedPress press, int count, TapClock clock) {
  switch (press) {
    case InjectedPress::kDown:
      return "down";
    case InjectedPress::kUp:
      return "up";
    case InjectedPress::kTap:
      break;
  }
  return fmt::format("tap for {} {}", count, clock == TapClock::kPadFrames ? "pad frame(s)" : "input turn(s)");
}

// A tap holds for at least one turn or frame.
int tapCount(int count) { return std::max(count, 1); }

// An all-digit name is taken as a raw scancode number, such as "40", and a number too big for int
// gives -1. Any other name goes through SDL's lookup, and an unknown name fails the caller's range
// check.
int scancodeNamed(std::string_view name) {
  if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int number = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
    return ec == std::errc() && end == name.data() + name.size() ? number : -1;
  }
  return SDL_GetScancodeFromName(std::string(name).c_str());
}

// Lists every scancode from 4 upward that SDL names, comma-separated, for use in refusal replies.
std::string scancodeNames() {
  std::string names;
  for (int code = 4; code < SDL_SCANCODE_COUNT; ++code) {
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (name == nullptr || *name == '\0') continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// Names every code from 0 up to count that SDL can name, comma-separated.
template <typename Code>
std::string gamepadNames(int count, const char* (*nameOf)(Code)) {
  std::string names;
  for (int code = 0; code < count; ++code) {
    const char* name = nameOf(static_cast<Code>(code));
    if (name == nullptr) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

// SDL may have no name for a code, and "?" is written then.
std::string safeName(const char* name) { return name != nullptr ? name : "?"; }

// The device words a refusal begins with.
constexpr std::array<std::string_view, 8> kRefusalWords = {
    "key: ", "text: ", "mouse: ", "touch: ", "gamepad: ", "gamepad axis: ", "gamepad make: ", "pad: "};

}  // namespace

// A reply is a refusal when it starts with one of these words. Success replies lack the colon, as
// in "key A down" or "gamepad axis leftx = 0".
bool isInjectionRefusal(std::string_view reply) {
  return std::any_of(kRefusalWords.begin(), kRefusalWords.end(),
                     [reply](std::string_view word) { return reply.starts_with(word); });
}

// Detaches every virtual pad still attached, each one giving back its gamepad subsystem reference.
InputInjection::~InputInjection() {
  for (unsigned index = 0; index < pads_.size(); ++index) detachVirtualPad(index);
}

// Both names and numbers must fall from 1 up to the scancode count. The press is pushed at once; a
// tap also queues its release after count input turns, at least one.
std::string InputInjection::key(WindowId window, std::string_view name, InjectedPress press, int count) {
  const int scancode = scancodeNamed(name);
  if (scancode < 1 || scancode >= SDL_SCANCODE_COUNT) {
    return fmt::format("key: \"{}\" is not a key; names: {}", name, scancodeNames());
  }
  pushKey(window, scancode, press != InjectedPress::kUp);
  if (press == InjectedPress::kTap) {
    count = tapCount(count);
    schedule(Device::kKey, scancode, window, TapClock::kInputTurns, count, 0);
  }
  return fmt::format("key {} {}", SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode)),
                     action(press, count, TapClock::kInputTurns));
}

std::string InputInjection::text(WindowId window, std::string_view text) {
  if (text.empty()) return "text: nothing to type";
  // The event carries a pointer into texts_, which keeps the string until afterDrain clears it
  // after the next drain.
  texts_.emplace_back(text);
  SDL_Event event{};
  event.type = SDL_EVENT_TEXT_INPUT;
  event.text.windowID = window;
  event.text.text = texts_.back().c_str();
  push(event);
  return fmt::format("text \"{}\"", text);
}

// Relative motion is measured from the last injected position, and the motion event reports the
// mouse buttons injection holds.
std::string InputInjection::mouseMove(WindowId window, WindowXY position) {
  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_MOTION;
  event.motion.windowID = window;
  event.motion.state = mouseButtons_;
  event.motion.x = position.x;
  event.motion.y = position.y;
  event.motion.xrel = position.x - pointer_.x;
  event.motion.yrel = position.y - pointer_.y;
  push(event);
  pointer_ = position;
  return fmt::format("mouse at {},{}", position.x, position.y);
}

// The name must match one of the five exactly. The press updates the held-button mask that later
// motion events report.
std::string InputInjection::mouseButton(WindowId window, std::string_view name, InjectedPress press, int count) {
  const auto named = std::find_if(kMouseButtons.begin(), kMouseButtons.end(),
                                  [name](const MouseButtonName& entry) { return entry.name == name; });
  if (named == kMouseButtons.end()) {
    return fmt::format("mouse: \"{}\" is not a button; buttons: left, middle, right, x1, x2", name);
  }
  pushMouseButton(window, named->button, press != InjectedPress::kUp);
  if (press == InjectedPress::kTap) {
    count = tapCount(count);
    schedule(Device::kMouseButton, named->button, window, TapClock::kInputTurns, count, 0);
  }
  return fmt::format("mouse {} {} at {},{}", name, action(press, count, TapClock::kInputTurns), pointer_.x, pointer_.y);
}

std::string InputInjection::mouseWheel(WindowId window, WindowXY amounts) {
  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_WHEEL;
  event.wheel.windowID = window;
  event.wheel.x = amounts.x;
  event.wheel.y = amounts.y;
  event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  event.wheel.mouse_x = pointer_.x;
  event.wheel.mouse_y = pointer_.y;
  push(event);
  return fmt::format("mouse wheel {},{} at {},{}", amounts.x, amounts.y, pointer_.x, pointer_.y);
}

namespace {

// The position as a fraction of the window's size, or the reason there is none.
std::optional<WindowXY> normalised(WindowId window, WindowXY position, std::string& error) {
  // Touch positions are fractions of the window size; for example, x = 320 in a 640-wide window
  // becomes 0.5. A missing window or a zero size fails with SDL's error text.
  SDL_Window* target = SDL_GetWindowFromID(window);
  int width = 0;
  int height = 0;
  if (target == nullptr || !SDL_GetWindowSize(target, &width, &height) || width <= 0 || height <= 0) {
    error = SDL_GetError();
    return std::nullopt;
  }
  return WindowXY{position.x / static_cast<float>(width), position.y / static_cast<float>(height)};
}

}  // namespace

// A press must change the finger's state: pressing a finger that is down or lifting one that is up
// is refused before the window is measured. Tap counts as a press.
std::string InputInjection::touch(WindowId window, int finger, InjectedPress press, WindowXY position, int count) {
  if (finger < 0 || finger >= kFingers) return fmt::format("touch: finger {} is outside 0..{}", finger, kFingers - 1);
  const bool down = press != InjectedPress::kUp;
  if (fingers_[finger].down == down) {
    return fmt::format("touch: finger {} is already {}", finger, down ? "down; `move` it" : "up");
  }
  std::string error;
  const std::optional<WindowXY> at = normalised(window, position, error);
  if (!at) return fmt::format("touch: the window has no size: {}", error);
  fingers_[finger].position = *at;
  fingers_[finger].down = down;
  pushFinger(window, finger, down);
  if (press == InjectedPress::kTap) {
    count = tapCount(count);
    schedule(Device::kFinger, finger, window, TapClock::kInputTurns, count, 0);
  }
  return fmt::format("touch {} {} at {},{}", finger, action(press, count, TapClock::kInputTurns), position.x,
                     position.y);
}

// Only a finger that is down can move. dx and dy are in the same window fractions, measured from
// its last stored position.
std::string InputInjection::touchMove(WindowId window, int finger, WindowXY position) {
  if (finger < 0 || finger >= kFingers) return fmt::format("touch: finger {} is outside 0..{}", finger, kFingers - 1);
  if (!fingers_[finger].down) return fmt::format("touch: finger {} is not down; `down` or `tap` it first", finger);
  std::string error;
  const std::optional<WindowXY> at = normalised(window, position, error);
  if (!at) return fmt::format("touch: the window has no size: {}", error);
  SDL_Event event{};
  event.type = SDL_EVENT_FINGER_MOTION;
  event.tfinger.touchID = 1;
  // Finger ids start at 1, so finger 0 is sent as id 1, as in pushFinger.
  event.tfinger.fingerID = static_cast<SDL_FingerID>(finger + 1);
  event.tfinger.x = at->x;
  event.tfinger.y = at->y;
  event.tfinger.dx = at->x - fingers_[finger].position.x;
  event.tfinger.dy = at->y - fingers_[finger].position.y;
  event.tfinger.pressure = 1.0f;
  event.tfinger.windowID = window;
  push(event);
  fingers_[finger].position = *at;
  return fmt::format("touch {} moved to {},{}", finger, position.x, position.y);
}

// The debug-command form: a button spelt as SDL spells it, pressed on port 1's pad and timed in
// input turns.
std::string InputInjection::gamepadButton(std::string_view name, InjectedPress press, int count) {
  const SDL_GamepadButton button = SDL_GetGamepadButtonFromString(std::string(name).c_str());
  if (button == SDL_GAMEPAD_BUTTON_INVALID) {
    return fmt::format("gamepad: \"{}\" is not a button; buttons: {}; or `gamepad axis <name> <value>`", name,
                       gamepadNames(SDL_GAMEPAD_BUTTON_COUNT, SDL_GetGamepadStringForButton));
  }
  return gamepadButton(button, press, count, TapClock::kInputTurns, 0);
}

std::string InputInjection::gamepadButton(int button, InjectedPress press, int count, TapClock clock, unsigned port) {
  return gamepadPress(false, button, press, count, clock, port);
}

std::string InputInjection::gamepadTrigger(int axis, InjectedPress press, int count, TapClock clock, unsigned port) {
  return gamepadPress(true, axis, press, count, clock, port);
}

std::string InputInjection::gamepadPress(bool trigger, int code, InjectedPress press, int count, TapClock clock,
                                         unsigned port) {
  // A code outside the virtual pad's buttons or axes aborts the process instead of answering with
  // a refusal.
  if (code < 0 || code >= (trigger ? kVirtualAxes : kVirtualButtons)) {
    quorin::error(kChannel, "FATAL: injected gamepad {} {} is not one of the virtual controller's",
                  trigger ? "axis" : "button", code);
    std::abort();
  }
  std::string error;
  // Attaches the port's pad on first use; a port index without a pad slot is refused.
  if (!ensureVirtualPad(port, error)) return fmt::format("gamepad: no virtual pad: {}", error);
  const bool down = press != InjectedPress::kUp;
  // The state is stored even before SDL has opened the pad, so the press reaches SDL once the host
  // opens it.
  const bool written = trigger ? setPadAxis(port, code, down ? kTriggerPressed : kTriggerReleased, error)
                               : setPadButton(port, code, down, error);
  if (!written) return fmt::format("gamepad: no virtual pad: {}", error);
  if (press == InjectedPress::kTap) {
    count = tapCount(count);
    // The release keeps the caller's clock and port, so a pad-frame tap on port 2 is released on
    // port 2 by afterPadFrame.
    schedule(trigger ? Device::kGamepadTrigger : Device::kGamepadButton, code, 0, clock, count, port);
  }
  const char* name = trigger ? SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(code))
                             : SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
  return fmt::format("gamepad {}{} {}", port == 1 ? "port 2 " : "", safeName(name), action(press, count, clock));
}

// The value must lie within SDL's joystick axis range. It is set on port 1's pad only and stays
// until changed; axes have no tap or release.
std::string InputInjection::gamepadAxis(std::string_view name, int value) {
  const SDL_GamepadAxis axis = SDL_GetGamepadAxisFromString(std::string(name).c_str());
  if (axis == SDL_GAMEPAD_AXIS_INVALID) {
    return fmt::format("gamepad axis: \"{}\" is not an axis; axes: {}", name,
                       gamepadNames(SDL_GAMEPAD_AXIS_COUNT, SDL_GetGamepadStringForAxis));
  }
  if (value < SDL_JOYSTICK_AXIS_MIN || value > SDL_JOYSTICK_AXIS_MAX) {
    return fmt::format("gamepad axis: {} is outside {}..{}", value, SDL_JOYSTICK_AXIS_MIN, SDL_JOYSTICK_AXIS_MAX);
  }
  std::string error;
  if (!ensureVirtualPad(0, error) || !setPadAxis(0, axis, static_cast<std::int16_t>(value), error)) {
    return fmt::format("gamepad axis: no virtual pad: {}", error);
  }
  return fmt::format("gamepad axis {} = {}", safeName(SDL_GetGamepadStringForAxis(axis)), value);
}

// Switching make recreates every attached pad with the new ids. Detaching resets a pad's stored
// state, so buttons and axes held on the old pad are gone. The first failed reattach returns a
// refusal and leaves later pads detached.
std::string InputInjection::gamepadMake(std::string_view kind) {
  const auto make =
      std::find_if(kMakes.begin(), kMakes.end(), [kind](const Make& entry) { return entry.kind == kind; });
  if (make == kMakes.end()) {
    return fmt::format("gamepad make: \"{}\" is not one of xbox, playstation, nintendo, generic", kind);
  }
  vendor_ = make->vendor;
  product_ = make->product;
  for (unsigned index = 0; index < pads_.size(); ++index) {
    if (pads_[index].handle == nullptr) continue;
    detachVirtualPad(index);
    std::string error;
    if (!attachVirtualPad(index, error)) return fmt::format("gamepad make: no virtual pad: {}", error);
  }
  return fmt::format("gamepad make {} ({:04x}:{:04x})", kind, vendor_, product_);
}

// The port index of the attached virtual pad with this joystick id, or none for a player's
// controller.
std::optional<unsigned> InputInjection::virtualPadPort(std::uint32_t joystickId) const {
  for (unsigned index = 0; index < pads_.size(); ++index) {
    if (pads_[index].handle != nullptr && pads_[index].id == joystickId) return index;
  }
  return std::nullopt;
}

// Each clock counts down only its own releases; the other clock's releases are left as they are.
void InputInjection::afterInputTurn() { tick(TapClock::kInputTurns); }

void InputInjection::afterPadFrame() { tick(TapClock::kPadFrames); }

// Frees the strings that injected text events pointed into.
void InputInjection::afterDrain() { texts_.clear(); }

// Called after the host opens a controller. For a virtual pad it marks the pad opened, writes
// every axis and presses every held button, so presses made before opening take effect.
void InputInjection::afterGamepadOpened(std::uint32_t joystickId) {
  const std::optional<unsigned> index = virtualPadPort(joystickId);
  if (!index) return;
  VirtualPad& pad = pads_[*index];
  pad.opened = true;
  for (int axis = 0; axis < kVirtualAxes; ++axis) SDL_SetJoystickVirtualAxis(pad.handle, axis, pad.axes[axis]);
  for (int button = 0; button < kVirtualButtons; ++button) {
    if (pad.buttons[button]) SDL_SetJoystickVirtualButton(pad.handle, button, true);
  }
}

// The index is a port; index 1, for example, attaches the second virtual pad on first use.
bool InputInjection::ensureVirtualPad(unsigned index, std::string& error) {
  if (index >= pads_.size()) {
    error = fmt::format("there is no virtual controller for port {}", index + 1);
    return false;
  }
  return pads_[index].handle != nullptr || attachVirtualPad(index, error);
}

// Each attached pad takes its own reference on the gamepad subsystem, given back on any failure
// below or in detachVirtualPad, so SDL's gamepad support stays up while any pad lives.
bool InputInjection::attachVirtualPad(unsigned index, std::string& error) {
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
    error = SDL_GetError();
    return false;
  }
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.vendor_id = vendor_;
  desc.product_id = product_;
  desc.naxes = kVirtualAxes;
  desc.nbuttons = kVirtualButtons;
  // Declares every axis and button present: with n of them the mask is (1 << n) - 1, the low n
  // bits.
  desc.axis_mask = (1u << kVirtualAxes) - 1;
  desc.button_mask = (1u << kVirtualButtons) - 1;
  desc.name = kVirtualPadNames[index];
  // SDL answers 0 when it cannot attach the virtual joystick.
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  if (id == 0) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    return false;
  }
  // Opened as a joystick so its state can be set; the host opens it separately as a gamepad in its
  // rescan.
  SDL_Joystick* handle = SDL_OpenJoystick(id);
  if (handle == nullptr) {
    error = SDL_GetError();
    SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    return false;
  }
  pads_[index].handle = handle;
  pads_[index].id = id;
  quorin::info(kChannel, "virtual gamepad {} attached for injected port {} input", id, index + 1);
  return true;
}

// Closes, detaches and drops the subsystem reference, in that order. It then resets the pad,
// clearing its stored buttons and axes and its opened mark.
void InputInjection::detachVirtualPad(unsigned index) {
  VirtualPad& pad = pads_[index];
  if (pad.handle == nullptr) return;
  SDL_CloseJoystick(pad.handle);
  SDL_DetachVirtualJoystick(pad.id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  pad = VirtualPad{};
}

// The stored value is always updated; SDL's is written only once the host has opened the pad, and
// a failure means SDL refused that write.
bool InputInjection::setPadAxis(unsigned index, int axis, std::int16_t value, std::string& error) {
  VirtualPad& pad = pads_[index];
  pad.axes[axis] = value;
  if (pad.opened && !SDL_SetJoystickVirtualAxis(pad.handle, axis, value)) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

bool InputInjection::setPadButton(unsigned index, int button, bool down, std::string& error) {
  VirtualPad& pad = pads_[index];
  pad.buttons[button] = down;
  if (pad.opened && !SDL_SetJoystickVirtualButton(pad.handle, button, down)) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

// The modifier scancodes, LCTRL to RGUI, update SDL's modifier state before the event is built, so
// this event and later key events carry the held modifiers. For example, pressing left shift adds
// SDL_KMOD_LSHIFT, and releasing it removes it.
void InputInjection::pushKey(WindowId window, int scancode, bool down) {
  SDL_Keymod modifiers = SDL_GetModState();
  if (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) {
    const SDL_Keymod held = kModifierOf[scancode - SDL_SCANCODE_LCTRL];
    modifiers = down ? (modifiers | held) : (modifiers & ~held);
    SDL_SetModState(modifiers);
  }
  SDL_Event event{};
  event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  event.key.windowID = window;
  event.key.scancode = static_cast<SDL_Scancode>(scancode);
  // The keycode is looked up with the modifiers now held.
  event.key.key = SDL_GetKeyFromScancode(event.key.scancode, modifiers, true);
  event.key.mod = modifiers;
  event.key.down = down;
  push(event);
}

// The held-button mask is updated first, so later motion events report this button as held.
void InputInjection::pushMouseButton(WindowId window, int button, bool down) {
  const std::uint32_t bit = SDL_BUTTON_MASK(button);
  mouseButtons_ = down ? (mouseButtons_ | bit) : (mouseButtons_ & ~bit);
  SDL_Event event{};
  event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
  event.button.windowID = window;
  event.button.button = static_cast<Uint8>(button);
  event.button.down = down;
  event.button.clicks = 1;
  event.button.x = pointer_.x;
  event.button.y = pointer_.y;
  push(event);
}

// Uses the finger's stored position; the pressure drops to 0 on a lift.
void InputInjection::pushFinger(WindowId window, int finger, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_FINGER_DOWN : SDL_EVENT_FINGER_UP;
  event.tfinger.touchID = 1;
  event.tfinger.fingerID = static_cast<SDL_FingerID>(finger + 1);
  event.tfinger.x = fingers_[finger].position.x;
  event.tfinger.y = fingers_[finger].position.y;
  event.tfinger.pressure = down ? 1.0f : 0.0f;
  event.tfinger.windowID = window;
  push(event);
}

// Counts below 1 are raised to 1 here too.
void InputInjection::schedule(Device device, std::int32_t code, WindowId window, TapClock clock, int count,
                              unsigned pad) {
  pending_.push_back({device, code, window, clock, tapCount(count), pad});
}

// Splits pending_ into releases due now and releases kept, rebuilding pending_ before any release
// runs. A release falls due when its own clock ticks with one unit left. For example, a 2-frame
// tap is kept with 1 left after the first afterPadFrame and released on the second.
void InputInjection::tick(TapClock clock) {
  std::vector<PendingRelease> due;
  std::vector<PendingRelease> kept;
  for (PendingRelease pending : pending_) {
    if (pending.clock == clock && pending.remaining <= 1) {
      due.push_back(pending);
      continue;
    }
    if (pending.clock == clock) --pending.remaining;
    kept.push_back(pending);
  }
  pending_ = std::move(kept);
  for (const PendingRelease& pending : due) release(pending);
}

// A finger already lifted by an explicit up is not lifted again; the other devices are released
// without such a check.
void InputInjection::release(const PendingRelease& pending) {
  std::string error;
  switch (pending.device) {
    case Device::kKey:
      pushKey(pending.window, pending.code, false);
      return;
    case Device::kMouseButton:
      pushMouseButton(pending.window, pending.code, false);
      return;
    case Device::kFinger:
      if (!fingers_[pending.code].down) return;
      fingers_[pending.code].down = false;
      pushFinger(pending.window, pending.code, false);
      return;
    case Device::kGamepadButton:
      if (!setPadButton(pending.pad, pending.code, false, error)) {
        quorin::warn(kChannel, "releasing injected gamepad button {} refused: {}", pending.code, error);
      }
      return;
    case Device::kGamepadTrigger:
      if (!setPadAxis(pending.pad, pending.code, kTriggerReleased, error)) {
        quorin::warn(kChannel, "releasing injected gamepad trigger {} refused: {}", pending.code, error);
      }
      return;
  }
}

}  // namespace psx::input
