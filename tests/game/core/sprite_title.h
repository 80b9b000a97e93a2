#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "game/core/right_stick_camera.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/hle/stock_libraries.h"

namespace psx::input {
class HostInput;
}
namespace psx::render {
class RenderDevice;
}

// A synthetic title that draws a moving chain of sprites (guest/sprite_title.S),
// shared by the in-between tests and the in-between benchmark.
namespace game_test {

// The guest program: a table of its routines at its base, its knobs at DATA.
struct SpriteProgram {
  enum Routine : unsigned { kVSync, kBootPrefix, kFrameUpdate, kFrameDraw, kUpdateWait, kBuild, kData, kChain };
  enum Word : std::uint32_t { kX = 0, kStep = 4, kWaits = 8, kHead = 12, kUpload = 16, kTouch = 20 };

  // Read from the built PS-X EXE; `exe` stays empty when it is absent.
  SpriteProgram();
  std::uint32_t address(Routine which) const { return routines[which]; }

  std::vector<std::uint8_t> exe;
  std::uint32_t routines[kChain + 1] = {};
};

// Redraws the frame with the guest's `build` alone: the draw would also
// start the GPU's DMA, which the sandbox refuses.
class SpriteSection final : public zolte::DrawSection {
 public:
  SpriteSection(const zolte::DrawSectionFacts& facts, const SpriteProgram& program)
      : zolte::DrawSection(facts), program_(program) {}

  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override;
  bool linked(std::uint32_t link) const override;
  std::optional<std::string_view> declinesState(Core&, std::uint32_t) const override { return std::nullopt; }
  bool drawState(Core&, psx::present::GuestRedraw&, std::uint32_t) const override { return false; }

  bool owns = true;  // false: no chain of a sealed record is the section's

 private:
  const SpriteProgram& program_;
};

// Where the driver's host steps end. At the update's field wait, as the
// titles' facts name it, each field the update waits there ends a step; with
// no field wait named, the update's fields and the draw share one step.
enum class FieldWait : std::uint8_t { kNamed, kUnnamed };

// The title on the boot-prefix runtime, its one motion track the sprites' x.
class SpriteTitle final : public zolte::BootPrefixRuntime {
 public:
  explicit SpriteTitle(const SpriteProgram& program, FieldWait wait = FieldWait::kNamed);

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  const zolte::FollowCameraFacts& followCamera() const override { return camera_; }
  zolte::DrawSection& drawSection() override { return section; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion_; }

  zolte::BootPrefixFacts facts;

 private:
  zolte::DrawSectionFacts sectionFacts_;

 public:
  SpriteSection section;

 private:
  zolte::FollowCameraFacts camera_;
  zolte::MobileFacts mobiles_;
  zolte::HudSlotFacts hudSlots_;
  zolte::SkyWaveFacts skyWave_;
  zolte::DrawMotionFacts motion_{.mobiles = mobiles_, .hudSlots = hudSlots_, .skyWave = skyWave_};
  psx::game::TitleDebugMenu menu_;
};

// The sprite title booted as a title session boots it, in-between frames on,
// a 320 x 240 display at VRAM's corner, updating every `waits` fields and
// moving 12 pixels each time.
struct SpriteRun {
  // The two newest drawing records the presenter holds.
  struct LastTwo {
    const psx::present::FrameRecord* earlier = nullptr;
    const psx::present::FrameRecord* later = nullptr;
  };

  explicit SpriteRun(std::uint32_t waits);
  // Presenting on the caller's device and input, which outlive the run.
  SpriteRun(std::uint32_t waits, FieldWait wait, psx::render::RenderDevice& device, psx::input::HostInput& input);
  zolte::BootPrefixFrameDriver& driver();
  void setWord(SpriteProgram::Word which, std::uint32_t value);
  // Steps through the frame-loop shell: with the field wait named two steps
  // are one logic frame, without it one.
  void steps(int count);
  LastTwo lastTwo();

  SpriteProgram program;
  SpriteTitle runtime{program};
  Game game{runtime};

 private:
  // The rest of both constructors.
  void admit(std::uint32_t waits);

 public:
  Core& core = *game.core;
  psx::hle::StockVSync vsync{program.address(SpriteProgram::kVSync), 0};
  psx::frame::FrameLoopShell shell;
  std::uint32_t frame = 0;
  bool loaded = false;
};

}  // namespace game_test
