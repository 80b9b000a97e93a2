#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "game/core/right_stick_camera.h"
#include "game/core/warp.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/present/outline_font.h"
#include "runtime/psx/present/replay_frame.h"

namespace hud_test {

// Redraws an in-between while `t` holds a time.
class TestReplay final : public psx::present::ReplayFrame {
 public:
  std::optional<float> replayTime() const override { return t; }
  std::optional<float> t;
};

// One HUD slide slot at kSlot: its state byte, then its signed halfword.
inline constexpr std::uint32_t kSlot = 0x80101000;

// A boot-prefix title with the third title's state and the test's replay
// frame.
class HudTitle final : public zolte::BootPrefixRuntime {
 public:
  HudTitle();

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  std::unique_ptr<zolte::TitleState> createTitleState() override;
  const zolte::FollowCameraFacts& followCamera() const override { return camera_; }
  zolte::DrawSection& drawSection() override { return section_; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion_; }
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay; }

  TestReplay replay;
  psx::present::OutlineFont textFont{.textureX = 512, .textureY = 256, .file = "text.ttf"};
  psx::present::OutlineFont atlasFont{.textureX = 576, .file = "atlas.ttf"};

 private:
  class Section final : public zolte::DrawSection {
   public:
    using DrawSection::DrawSection;
    std::optional<std::string_view> declinesState(Core&, std::uint32_t) const override { return std::nullopt; }
    bool drawState(Core&, psx::present::GuestRedraw&, std::uint32_t) const override { return false; }
  };

  zolte::BootPrefixFacts facts_;
  zolte::DrawSectionFacts sectionFacts_;
  Section section_{sectionFacts_};
  zolte::FollowCameraFacts camera_;
  zolte::MobileFacts mobiles_;
  zolte::HudSlotFacts hudSlots_{.firstSlot = kSlot, .stride = 8, .count = 1, .positionOffset = 2};
  zolte::SkyWaveFacts skyWave_;
  zolte::DrawMotionFacts motion_{.mobiles = mobiles_, .hudSlots = hudSlots_, .skyWave = skyWave_};
  psx::game::TitleDebugMenu menu_;
};

// A machine in its Game with the HUD test program placed.
struct Machine {
  Machine();
  // Widens the presented picture by `margin` columns a side; 0 keeps it native.
  void widen(std::int32_t margin);
  // Makes the picture crop, so that the interface layers are collected.
  void crop();
  std::uint32_t routine(unsigned index);

  HudTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

}  // namespace hud_test
