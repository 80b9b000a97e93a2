#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "game/core/right_stick_camera.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/game/core/guest/motion_guest.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace motion_test {

// A replay frame that is redrawing an in-between while `t` holds a time.
class TestReplay final : public psx::present::ReplayFrame {
 public:
  std::optional<float> replayTime() const override { return t; }
  std::optional<float> t;
};

// A boot-prefix title whose facts the test fills in before it installs an
// override; its replay frame is the test's.
class MotionTitle final : public zolte::BootPrefixRuntime {
 public:
  MotionTitle();

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  const zolte::FollowCameraFacts& followCamera() const override { return camera; }
  zolte::DrawSection& drawSection() override { return section_; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion; }
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay; }

  TestReplay replay;
  zolte::FollowCameraFacts camera;
  zolte::MobileFacts mobiles;
  zolte::HudSlotFacts hudSlots;
  zolte::SkyWaveFacts skyWave;
  zolte::DrawMotionFacts motion{.mobiles = mobiles, .hudSlots = hudSlots, .skyWave = skyWave};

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
  psx::game::TitleDebugMenu menu_;
};

// A machine wired into its Game with the framework's test program loaded.
struct Machine {
  Machine();
  std::uint32_t routine(unsigned index) { return core.mem_r32(image.base + 4 * index); }
  // The words the guest appended to its log since the last clear.
  std::vector<std::uint32_t> log();
  void clearLog();
  void write32(std::uint32_t address, std::uint32_t value);
  zolte::BootPrefixFrameDriver& driver();

  MotionTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  core_test::GuestImage image;
};

}  // namespace motion_test

namespace motion_test {

// The name of the native override installed at a guest address, or empty.
std::string overrideAt(Core& core, std::uint32_t address);
// Runs the guest routine (or its override) at `entry` the way guest code
// calls it; true when it returned.
bool callGuest(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments);

}  // namespace motion_test
