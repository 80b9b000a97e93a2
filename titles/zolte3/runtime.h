#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "game/core/right_stick_camera.h"
#include "game/core/warp.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace zolte3 {

inline constexpr zolte::BootPrefixFacts kBootPrefixFacts{
    "zolte3-step", 0x8002AB38, 0x80055400, 0x8001E638, 4, 0x80020270, {}, {}, {"Zolte 3", 0, 0},
    {0x8006E344, 0x8006C5BC, 0x8006E044, 0x8006E048, 1, 6, 0x8006E020, 0x8006E03C, 1, 3, 0x8006FBC8, 0, {0, 4}, 1}, 1024};
inline constexpr psx::game::Crt0Image kCrt0{0x80059444};
inline constexpr std::array<zolte::ExtraTrack, 3> kExtraTracks = {{
    {"subtractive fade", 0x8006C598, {0, psx::present::Motion::Word}},
    {"additive fade", 0x8006C7C0, {0, psx::present::Motion::Word}},
    {"red flash", 0x8006C6D4, {0, psx::present::Motion::Falling}},
}};
inline constexpr zolte::DrawSectionFacts kDrawSectionFacts{0x8006C718, 0x8006C600, 0x8006FBFC, 0x8006FC70, 0x8006C664, 0x8006C7D4, 0x8006C634, 0x8006C668, 0x8006C7DC, 0x8004F6C4, {0x8006E03C, 0x8006E00C, 0x8006DFF8}, 0x8004F178, {0x8006E02C, 0x8006E020}, 0x8006E344, 0x8001E460, 0x8004E664};

// The third title's runtime. Stand-in: no overrides, an empty debug
// menu, a warp that never finds the game ready and a draw section that
// declines no state and refuses its state drawing, so nothing is replayed,
// and no mobiles, HUD slots or sky wave to blend.
class Runtime final : public zolte::BootPrefixRuntime {
 public:
  Runtime() : BootPrefixRuntime(kCrt0, kBootPrefixFacts) {}
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<Warp>(); }
  const zolte::FollowCameraFacts& followCamera() const override { return camera_; }
  zolte::DrawSection& drawSection() override { return section_; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion_; }

 private:
  class Warp final : public zolte::Warp {
   public:
    bool titleScreenIdle(Core&) const override { return false; }
    void startLevel(Core&, std::uint32_t) const override {}
    bool levelChangeReady(Core&) const override { return false; }
    void changeLevel(Core&, std::uint32_t) const override {}
  };
  class DrawSection final : public zolte::DrawSection {
   public:
    DrawSection() : zolte::DrawSection(kDrawSectionFacts) {}
    std::optional<std::string_view> declinesState(Core&, std::uint32_t) const override { return std::nullopt; }
    bool drawState(psx::present::GuestRedraw&, std::uint32_t) const override { return false; }
  };

  psx::game::TitleDebugMenu menu_;
  zolte::FollowCameraFacts camera_;
  DrawSection section_;
  zolte::MobileFacts mobiles_;
  zolte::HudSlotFacts hudSlots_;
  zolte::SkyWaveFacts skyWave_;
  zolte::DrawMotionFacts motion_{
      .mobiles = mobiles_, .extras = kExtraTracks, .extraCount = 3, .hudSlots = hudSlots_, .skyWave = skyWave_};
};

}  // namespace zolte3
