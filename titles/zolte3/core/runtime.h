#pragma once
#include <memory>
#include <span>

#include "game/core/boot_prefix_runtime.h"
#include "game/core/debug_menu.h"
#include "game/core/mobile_teleport.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "titles/zolte3/core/draw_section.h"

namespace zolte3 {

// The third title's runtime: the boot-prefix engine over this title's
// records, its stock library bindings, the registration of its native
// overrides and, per session, the title state its HUD and sprite fonts
// keep.
class Runtime final : public zolte::BootPrefixRuntime {
 public:
  Runtime();

  void registerOverrides(Game& game) override;
  std::unique_ptr<zolte::TitleState> createTitleState() override;
  // The fonts as the session's sprite-font tracker follows them.
  std::span<const psx::present::OutlineFont> outlineFonts(Core& core) override;
  psx::game::TitleDebugMenu& debugMenu() override { return debugMenu_; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  const zolte::TitleLogoFacts& logoFacts() const override;
  const zolte::FollowCameraFacts& followCamera() const override;
  zolte::DrawSection& drawSection() override { return drawSection_; }
  const zolte::DrawMotionFacts& drawMotion() const override;

 private:
  DrawSection drawSection_;
  psx::hle::StockVSync vsync_;
  psx::cd::GuestInterruptLibcd libcd_;
  psx::hle::StockLibgte libgte_;
  zolte::RecordMobileTeleport teleport_;
  zolte::DebugMenu debugMenu_;
};

}  // namespace zolte3
