#include "titles/zolte2/core/debug_menu.h"

#include <optional>

#include "titles/zolte2/core/warp.h"

namespace zolte2 {

namespace {

constexpr std::uint32_t kGameStateWord = 0x800681C8;
constexpr std::uint32_t kLevelMobilesWord = 0x80066F14;
constexpr std::uint32_t kPlayerPosition = 0x80069FF0;
constexpr zolte::ScreenStates kScreenStates{0, 11, std::nullopt};
constexpr zolte::CreditsCheat kCreditsCheat{0x80054518, 1};

}  // namespace

// The base keeps a pointer to the teleport, which is built just after it;
// nothing uses it before the menu first runs.
DebugMenu::DebugMenu(const zolte::FrameCutFacts& frameCut)
    : zolte::DebugMenu(Warp::worlds, &teleport_, frameCut, kScreenStates, kCreditsCheat),
      teleport_(kGameStateWord, kLevelMobilesWord, kPlayerPosition) {}

}  // namespace zolte2
