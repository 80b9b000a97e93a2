/*
 * Provides the engine's system services on SDL: a clock, system cursors created on first use,
 * cached per cursor kind and freed with the object, clipboard access, and text input tied to the
 * window.
 */
#include "veneer/sdl/sdl_system_interface.h"

#include <SDL3/SDL.h>

namespace veneer::sdl {
namespace {

struct CursorName {
  std::string_view name;
  SDL_SystemCursor cursor;
};
// The first entry serves every name the others lack.
constexpr std::array<CursorName, 4> kCursors = {{
    {"", SDL_SYSTEM_CURSOR_DEFAULT},
    {"pointer", SDL_SYSTEM_CURSOR_POINTER},
    {"text", SDL_SYSTEM_CURSOR_TEXT},
    {"cross", SDL_SYSTEM_CURSOR_CROSSHAIR},
}};

}  // namespace

SdlSystemInterface::SdlSystemInterface(SDL_Window* window) : window_(window) {}

SdlSystemInterface::~SdlSystemInterface() {
  for (SDL_Cursor* cursor : cursors_) {
    if (cursor) SDL_DestroyCursor(cursor);
  }
}

// SDL_GetTicks counts milliseconds, so 1500 ticks read as 1.5 seconds.
double SdlSystemInterface::elapsedTime() { return static_cast<double>(SDL_GetTicks()) / 1000.0; }

void SdlSystemInterface::setMouseCursor(std::string_view cursorName) {
  // Kind 0, the default arrow, stays chosen unless a later entry's name matches exactly.
  std::size_t kind = 0;
  for (std::size_t i = 1; i < kCursors.size(); ++i) {
    if (kCursors[i].name == cursorName) kind = i;
  }
  // A failed creation leaves the slot null. The cursor then stays as it was, and creation is tried
  // again on the next call.
  if (!cursors_[kind]) cursors_[kind] = SDL_CreateSystemCursor(kCursors[kind].cursor);
  if (cursors_[kind]) SDL_SetCursor(cursors_[kind]);
}

// A string_view may lack a terminator, so it is copied into a string first.
void SdlSystemInterface::setClipboardText(std::string_view text) { SDL_SetClipboardText(std::string(text).c_str()); }

std::string SdlSystemInterface::clipboardText() {
  char* text = SDL_GetClipboardText();
  std::string out = text ? text : "";
  // SDL hands over an allocated copy, which is freed here once it has been copied out.
  SDL_free(text);
  return out;
}

void SdlSystemInterface::activateKeyboard(Vector2f caretPosition, float lineHeight) {
  if (!window_) return;
  // The input area is a one-pixel-wide bar at the caret, as tall as the line, with its coordinates
  // truncated.
  const SDL_Rect area{static_cast<int>(caretPosition.x), static_cast<int>(caretPosition.y), 1,
                      static_cast<int>(lineHeight)};
  SDL_SetTextInputArea(window_, &area, 0);
  SDL_StartTextInput(window_);
}

void SdlSystemInterface::deactivateKeyboard() {
  if (window_) SDL_StopTextInput(window_);
}

}  // namespace veneer::sdl
