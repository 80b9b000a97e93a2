#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "game/core/right_stick_camera.h"
#include "game/core/runtime.h"
#include "game/core/warp.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/idle_warp.h"

namespace game_test {

using test_support::IdleWarp;

// A trilogy title with no overrides and an empty debug menu.
class Title : public zolte::Runtime {
 public:
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<IdleWarp>(); }

 private:
  psx::game::TitleDebugMenu menu_;
};

// The synthetic title's guest program (guest/title.S): a table of its
// routines at its base, and the counters it keeps in its data.
struct TitleProgram {
  enum Routine : unsigned {
    kVSync, kBootPrefix, kFrameUpdate, kFrameDraw, kUpdateWait, kYield, kRootOnce, kRootTwice, kRootNone, kData, kCrt0
  };
  enum Word : std::uint32_t {
    kCounter = 0, kBootFields = 4, kYields = 8, kExtraWaits = 12, kUpdates = 16, kDraws = 20, kFrameWaits = 24
  };

  // Read from the built PS-X EXE; fails the test when absent.
  static TitleProgram read();
  // Places it in RAM as a code image of its own.
  void load(Core& core) const;

  std::uint32_t address(Routine which) const { return routines[which]; }
  std::uint32_t word(Core& core, Word which) const;
  void setWord(Core& core, Word which, std::uint32_t value) const;

  std::vector<std::uint8_t> exe;
  std::uint32_t entry = 0;
  std::uint32_t routines[kCrt0 + 1] = {};
};

// The lines a log took on one channel: it also keeps other channels' info
// lines.
std::vector<std::string> on(core_test::ChannelLog& log, std::string_view channel);

// Guest words the synthetic title's frame cut and draw section read.
inline constexpr std::uint32_t kSceneWord = 0x80100100;
inline constexpr std::uint32_t kLevelWord = 0x80100104;
inline constexpr std::uint32_t kBodyGateWord = 0x80100108;
// The synthetic title's vertical-blank root word: 0, none, until a test
// names one of its roots there.
inline constexpr std::uint32_t kRootWord = 0x8010010C;
// The game state in which the synthetic title's draw is not replayed.
inline constexpr std::uint32_t kDeclinedState = 7;

// The synthetic title on the boot-prefix runtime: its facts name the
// program's routines.
class SyntheticTitle final : public zolte::BootPrefixRuntime {
 public:
  explicit SyntheticTitle(const TitleProgram& program);

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<IdleWarp>(); }
  const zolte::FollowCameraFacts& followCamera() const override { return camera_; }
  zolte::DrawSection& drawSection() override { return section_; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion_; }

  zolte::BootPrefixFacts facts;

 private:
  class Section final : public zolte::DrawSection {
   public:
    explicit Section(const zolte::DrawSectionFacts& facts) : zolte::DrawSection(facts) {}
    std::optional<std::string_view> declinesState(Core&, std::uint32_t state) const override;
    bool drawState(Core&, psx::present::GuestRedraw&, std::uint32_t) const override { return false; }
  };

  zolte::DrawSectionFacts sectionFacts_;
  Section section_{sectionFacts_};
  zolte::FollowCameraFacts camera_;
  zolte::MobileFacts mobiles_;
  zolte::HudSlotFacts hudSlots_;
  zolte::SkyWaveFacts skyWave_;
  zolte::DrawMotionFacts motion_{.mobiles = mobiles_, .hudSlots = hudSlots_, .skyWave = skyWave_};
  psx::game::TitleDebugMenu menu_;
};

}  // namespace game_test
