#pragma once
#include <memory>
#include <optional>
#include <span>

#include "game/core/boot_prefix_runtime.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "titles/zolte2/core/debug_menu.h"
#include "titles/zolte2/core/warp.h"
#include "titles/zolte2/core/draw_section.h"

namespace zolte2 {

// The second title's runtime: the boot-prefix engine over this title's
// records, its stock library bindings and the registration of its native
// overrides. It keeps no per-run state.
class Runtime final : public zolte::BootPrefixRuntime {
 public:
  Runtime();

  void registerOverrides(Game& game) override;
  std::optional<psx::gpu::PacketPoolExtent> packetPool(Core& core) override;
  std::span<const psx::present::OutlineFont> outlineFonts(Core& core) override;
  psx::game::TitleDebugMenu& debugMenu() override { return debugMenu_; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  const zolte::TitleLogoFacts& logoFacts() const override;
  const zolte::FollowCameraFacts& followCamera() const override;
  zolte::DrawSection& drawSection() override { return drawSection_; }
  const zolte::DrawMotionFacts& drawMotion() const override;
  void codeLanded(Core& core, const psx::code_module::Digest& digest) override;

 private:
  DrawSection drawSection_;
  psx::hle::StockVSync vsync_;
  psx::hle::StockLibgpu libgpu_;
  psx::cd::GuestInterruptLibcd libcd_;
  psx::hle::StockLibgte libgte_;
  DebugMenu debugMenu_;
};

}  // namespace zolte2
