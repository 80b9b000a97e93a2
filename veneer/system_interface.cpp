/*
 * Gives every optional host hook a do-nothing default and joins relative paths; elapsedTime has no
 * default, so every host must supply it.
 */
#include "veneer/system_interface.h"

#include <fmt/format.h>

namespace veneer {

void SystemInterface::setMouseCursor(std::string_view) {}
void SystemInterface::setClipboardText(std::string_view) {}
std::string SystemInterface::clipboardText() { return {}; }
void SystemInterface::activateKeyboard(Vector2f, float) {}
void SystemInterface::deactivateKeyboard() {}

// "ui/main.rml" with "style.rss" gives "ui/style.rss"; a document path without '/' returns the
// path unchanged; ".." parts are not resolved.
std::string SystemInterface::joinPath(std::string_view documentPath, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  const std::size_t slash = documentPath.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return fmt::format("{}{}", documentPath.substr(0, slash + 1), path);
}

}  // namespace veneer
