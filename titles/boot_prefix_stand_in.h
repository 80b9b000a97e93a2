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

namespace zolte {

// What the second and third titles' runtimes know so far; all of it must
// outlive the runtime.
struct BootPrefixTitleFacts {
  psx::game::Crt0Image crt0;
  const BootPrefixFacts& prefix;
  const DrawSectionFacts& section;
  std::array<ExtraTrack, 3> extras;
  std::uint32_t extraCount = 0;
  const ConversationSlideFacts* conversation = nullptr;
};

// Stand-in of a boot-prefix title's runtime: no overrides, an empty debug
// menu, a warp that never finds the game ready and a draw section that
// declines no state and refuses its state drawing, so nothing is replayed,
// and no mobiles, HUD slots or sky wave to blend.
class BootPrefixStandIn : public BootPrefixRuntime {
 public:
  explicit BootPrefixStandIn(const BootPrefixTitleFacts& facts)
      : BootPrefixRuntime(facts.crt0, facts.prefix),
        section_(facts.section),
        motion_{.mobiles = mobiles_,
                .extras = facts.extras,
                .extraCount = facts.extraCount,
                .conversation = facts.conversation,
                .hudSlots = hudSlots_,
                .skyWave = skyWave_} {}
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<Warp> createWarp() override { return std::make_unique<IdleWarp>(); }
  const FollowCameraFacts& followCamera() const override { return camera_; }
  DrawSection& drawSection() override { return section_; }
  const DrawMotionFacts& drawMotion() const override { return motion_; }

 private:
  class IdleWarp final : public Warp {
   public:
    bool titleScreenIdle(Core&) const override { return false; }
    void startLevel(Core&, std::uint32_t) const override {}
    bool levelChangeReady(Core&) const override { return false; }
    void changeLevel(Core&, std::uint32_t) const override {}
  };
  class RefusingSection final : public DrawSection {
   public:
    explicit RefusingSection(const DrawSectionFacts& facts) : DrawSection(facts) {}
    std::optional<std::string_view> declinesState(Core&, std::uint32_t) const override { return std::nullopt; }
    bool drawState(psx::present::GuestRedraw&, std::uint32_t) const override { return false; }
  };

  psx::game::TitleDebugMenu menu_;
  FollowCameraFacts camera_;
  RefusingSection section_;
  MobileFacts mobiles_;
  HudSlotFacts hudSlots_;
  SkyWaveFacts skyWave_;
  DrawMotionFacts motion_;
};

}  // namespace zolte
