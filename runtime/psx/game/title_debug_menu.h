#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class Core;

namespace psx::game {

// The debug commands a title offers. Stand-in: only the two screen functions.
class TitleDebugMenu {
 public:
  using ScreenKey = std::function<std::uint64_t(Core&)>;
  using ScreenRoute = std::function<std::string(Core&, std::uint64_t)>;

  void screen(ScreenKey key, ScreenRoute route) {
    screenKey_ = std::move(key);
    screenRoute_ = std::move(route);
  }
  // Empty until set.
  const ScreenKey& screenKey() const { return screenKey_; }
  const ScreenRoute& screenRoute() const { return screenRoute_; }

 private:
  ScreenKey screenKey_;
  ScreenRoute screenRoute_;
};

}  // namespace psx::game
