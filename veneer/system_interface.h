#pragma once
#include <string>
#include <string_view>

#include "veneer/types.h"

namespace veneer {

// The host's clock, cursor, clipboard and on-screen keyboard.
class SystemInterface {
 public:
  virtual ~SystemInterface() = default;
  // Seconds since some fixed start.
  virtual double elapsedTime() = 0;
  virtual void setMouseCursor(std::string_view cursorName);
  virtual void setClipboardText(std::string_view text);
  virtual std::string clipboardText();
  // A text field took the keyboard: the host may show an on-screen keyboard.
  virtual void activateKeyboard(Vector2f caretPosition, float lineHeight);
  virtual void deactivateKeyboard();
  // Where a document's reference (a style sheet's href) points: an absolute
  // path as it stands, else the path beside the document.
  virtual std::string joinPath(std::string_view documentPath, std::string_view path);
};

}  // namespace veneer
