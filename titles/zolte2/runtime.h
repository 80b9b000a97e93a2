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

namespace zolte2 {

inline constexpr zolte::BootPrefixFacts kBootPrefixFacts{
    "zolte2-step", 0x80011E9C, 0x8001B140, 0x800156FC, 4, 0x8004D918, {}, {}, {"Zolte 2", 0, 0},
    {0x800681C8, 0x80066F90, 0x80067ED0, 0x80067ED4, 1, 6, 0x80067EAC, 0x80067EC8, 1, 3, 0x800698F0, 0, {0, 2}, 1}, 1024};
inline constexpr psx::game::Crt0Image kCrt0{0x8005478C};
inline constexpr zolte::ConversationSlideFacts kConversationSlide{
    .stateWord = 0x800681C8,
    .state = 1,
    .modeWord = 0x80067134,
    .progressWord = 0x80067130,
    .tables = {{{.mode = 0, .address = 0x800633F4, .base = 0x18, .count = 18},
                {.mode = 2, .address = 0x80063418, .base = 0, .count = 12}}},
};
inline constexpr std::array<zolte::ExtraTrack, 3> kExtraTracks = {{
    {"subtractive fade", 0x80066F68, {0, psx::present::Motion::Word}},
    {"additive fade", 0x80067150, {0, psx::present::Motion::Word}},
}};
inline constexpr zolte::DrawSectionFacts kDrawSectionFacts{0x800670C8, 0x80066FC0, 0x80069928, 0x8006999C, 0x80067030, 0x80067168, 0x80066FFC, 0x80067034, 0x80067170, 0x8001C2F8, {0x80067EC8, 0x80067E98, 0x80067E84}, 0x8001BDB0, {0x80067EB8, 0x80067EAC}, 0x800681C8, 0x800155A0, 0x8001B2A8};

// The second title's runtime. Stand-in: no overrides, an empty debug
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
  zolte::DrawMotionFacts motion_{.mobiles = mobiles_,
                                 .extras = kExtraTracks,
                                 .extraCount = 2,
                                 .conversation = &kConversationSlide,
                                 .hudSlots = hudSlots_,
                                 .skyWave = skyWave_};
};

}  // namespace zolte2
