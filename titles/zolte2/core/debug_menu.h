#pragma once
#include "game/core/debug_menu.h"
#include "game/core/mobile_teleport.h"

namespace zolte {
struct FrameCutFacts;
}

namespace zolte2 {

// The second title's debug menu: the shared menu over the title's warp
// catalogue, with its mobile teleport and credits cheat.
class DebugMenu final : public zolte::DebugMenu {
 public:
  // The frame-cut facts are the title's boot-prefix record's; they must
  // outlive the menu.
  explicit DebugMenu(const zolte::FrameCutFacts& frameCut);

 private:
  zolte::RecordMobileTeleport teleport_;
};

}  // namespace zolte2
