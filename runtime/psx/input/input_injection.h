#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Joystick;

// Input a script or developer injects: every request becomes an ordinary SDL
// event in SDL's queue, or the state of one of two virtual SDL controllers,
// so it takes exactly the road a player's input takes. Each operation answers
// the reply text of the debug command that asked; a refusal begins with its
// device word ("key: ", "gamepad: ", ...) and changes nothing.
namespace psx::input {

using WindowId = std::uint32_t;

struct WindowXY {
  float x = 0;
  float y = 0;
};

enum class InjectedPress : std::uint8_t { kDown = 0, kUp = 1, kTap = 2 };

// What a tap's hold is counted in: host polls, or serviced pad fields.
enum class TapClock : std::uint8_t { kInputTurns = 0, kPadFrames = 1 };

// Whether a reply of the operations below, or of a pad press, refuses: it
// begins with its device word and ": ".
bool isInjectionRefusal(std::string_view reply);

class InputInjection {
 public:
  static constexpr int kFingers = 10;
  static constexpr int kVirtualAxes = 6;
  static constexpr int kVirtualButtons = 26;

  InputInjection() = default;
  ~InputInjection();
  InputInjection(const InputInjection&) = delete;
  InputInjection& operator=(const InputInjection&) = delete;

  // The name is a decimal scancode or an SDL scancode name.
  std::string key(WindowId window, std::string_view name, InjectedPress press, int count);
  std::string text(WindowId window, std::string_view text);
  std::string mouseMove(WindowId window, WindowXY position);
  std::string mouseButton(WindowId window, std::string_view name, InjectedPress press, int count);
  std::string mouseWheel(WindowId window, WindowXY amounts);
  std::string touch(WindowId window, int finger, InjectedPress press, WindowXY position, int count);
  std::string touchMove(WindowId window, int finger, WindowXY position);

  // By SDL button name, on port 1, a tap counted in input turns.
  std::string gamepadButton(std::string_view name, InjectedPress press, int count);
  // By SDL code on the virtual controller of port index 0 or 1.
  std::string gamepadButton(int button, InjectedPress press, int count, TapClock clock, unsigned port);
  std::string gamepadTrigger(int axis, InjectedPress press, int count, TapClock clock, unsigned port);
  // Sets an axis of the port-1 virtual controller.
  std::string gamepadAxis(std::string_view name, int value);
  // "xbox", "playstation", "nintendo" or "generic": the vendor and product
  // id the virtual controllers present, which decides the prompts SDL derives.
  std::string gamepadMake(std::string_view kind);

  // 0 or 1 for the joystick id of virtual controller 0 or 1.
  std::optional<unsigned> virtualPadPort(std::uint32_t joystickId) const;

  void afterInputTurn();
  void afterPadFrame();
  // Frees the texts the drained text events pointed at.
  void afterDrain();
  // Writes the stored state of a virtual controller the host input has just
  // opened, so presses made before then take effect.
  void afterGamepadOpened(std::uint32_t joystickId);

 private:
  enum class Device : std::uint8_t { kKey = 0, kMouseButton = 1, kGamepadButton = 2, kGamepadTrigger = 3, kFinger = 4 };

  struct PendingRelease {
    Device device;
    std::int32_t code;
    WindowId window;
    TapClock clock;
    std::int32_t remaining;
    std::uint32_t pad;
  };

  struct VirtualPad {
    SDL_Joystick* handle = nullptr;
    std::uint32_t id = 0;
    bool opened = false;
    std::array<std::int16_t, kVirtualAxes> axes{};
    std::array<bool, kVirtualButtons> buttons{};
  };

  struct Finger {
    bool down = false;
    WindowXY position;  // normalised to the window
  };

  bool ensureVirtualPad(unsigned index, std::string& error);
  bool attachVirtualPad(unsigned index, std::string& error);
  void detachVirtualPad(unsigned index);
  // Stores the axis or button and, once the host input has the controller,
  // writes it to SDL.
  bool setPadAxis(unsigned index, int axis, std::int16_t value, std::string& error);
  bool setPadButton(unsigned index, int button, bool down, std::string& error);
  std::string gamepadPress(bool trigger, int code, InjectedPress press, int count, TapClock clock, unsigned port);
  void pushKey(WindowId window, int scancode, bool down);
  void pushMouseButton(WindowId window, int button, bool down);
  void pushFinger(WindowId window, int finger, bool down);
  void schedule(Device device, std::int32_t code, WindowId window, TapClock clock, int count, unsigned pad);
  void tick(TapClock clock);
  void release(const PendingRelease& pending);

  std::vector<PendingRelease> pending_;
  // Pushed text events point into these until the drain has delivered them.
  std::deque<std::string> texts_;
  std::uint16_t vendor_ = 0;
  std::uint16_t product_ = 0;
  WindowXY pointer_;
  std::uint32_t mouseButtons_ = 0;  // bit n - 1 for SDL button n
  std::array<Finger, kFingers> fingers_{};
  std::array<VirtualPad, 2> pads_{};
};

}  // namespace psx::input
