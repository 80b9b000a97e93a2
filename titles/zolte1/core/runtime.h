#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "game/core/runtime.h"
#include "game/core/title_logo.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/input/pad_delivery.h"
#include "titles/zolte1/core/debug/debug_menu.h"

namespace zolte1 {

inline constexpr psx::present::LogoTexture kLogoTextures[] = {{512, 256, 0, 0, false}};
// Open on the title screen while its menu is idle.
inline constexpr zolte::TitleLogoFacts kLogoFacts{0x800757D8, 13, 0x80078D78, 0, 0x80078D88, 0xFFFFFFFFu, 3,
                                                  kLogoTextures};

// The first title's runtime: binds the game's stock library routines and
// installs every native override of the title in one fixed order, starts
// the program (the start-up code natively, then the frame driver's boot
// sequence) and answers presentation, replay and pad questions from the
// frame driver.
class Runtime final : public zolte::Runtime {
 public:
  Runtime();

  bool startProgram(Core& core) override;
  void registerOverrides(Game& game) override;
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override;
  void deliverPad(Core& core, const psx::input::PadDelivery& delivery) override;
  std::optional<psx::gpu::PacketPoolExtent> packetPool(Core& core) override;
  psx::present::ReplayFrame* replayFrame(Core& core) override;
  // A machine without a driver has nothing to blend across.
  bool sealedFrameIsCut(Core& core) override;
  bool guestPictureIsNativeWidth(const Game& game) const override;
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::uint64_t inputPhase(Core& core) override;
  psx::state::NativeStatePort* nativeState(Core& core) override;

  const zolte::TitleLogoFacts& logoFacts() const override { return kLogoFacts; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  // A zero-filled native state.
  std::unique_ptr<zolte::TitleState> createTitleState() override;

 private:
  psx::hle::StockVSync sync_;
  psx::hle::StockLibgpu libgpu_;
  psx::hle::StockLibgte libgte_;
  psx::cd::StockLibcd libcd_;
  psx::input::StockPadBuffers buffers_;
  DebugMenu menu_;
};

}  // namespace zolte1
