#pragma once
#include <array>
#include <string>
#include <string_view>

#include "veneer/system_interface.h"

struct SDL_Cursor;
struct SDL_Window;

namespace veneer::sdl {

// The engine's system interface over SDL: SDL's tick count as the clock,
// SDL's system cursors for the cursor names "pointer", "text" and "cross"
// (any other name is the default arrow), SDL's clipboard, and text input
// started and stopped on the window as text fields take and leave the
// keyboard. SDL's video must be initialised for the cursor, the clipboard
// and text input; without a window there is no text input to start.
class SdlSystemInterface final : public SystemInterface {
 public:
  explicit SdlSystemInterface(SDL_Window* window);
  ~SdlSystemInterface() override;
  SdlSystemInterface(const SdlSystemInterface&) = delete;
  SdlSystemInterface& operator=(const SdlSystemInterface&) = delete;

  double elapsedTime() override;
  void setMouseCursor(std::string_view cursorName) override;
  void setClipboardText(std::string_view text) override;
  std::string clipboardText() override;
  void activateKeyboard(Vector2f caretPosition, float lineHeight) override;
  void deactivateKeyboard() override;

 private:
  SDL_Window* window_;
  std::array<SDL_Cursor*, 4> cursors_{};  // by the kinds the names pick, made on first use
};

}  // namespace veneer::sdl
