#pragma once
#include <cstdint>
#include <span>

#include "game/core/boot_prefix_facts.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "game/core/right_stick_camera.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/present/emit_memory.h"

// A machine as the terrain drawer finds it under the second and third
// titles: a boot-prefix title whose frame driver keeps the margin sectors,
// and a terrain frame over test addresses in guest RAM.
namespace terrain_test {

class TerrainTitle final : public zolte::BootPrefixRuntime {
 public:
  TerrainTitle();

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override;
  const zolte::FollowCameraFacts& followCamera() const override { return camera_; }
  zolte::DrawSection& drawSection() override { return section_; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion_; }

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
  zolte::HudSlotFacts hudSlots_;
  zolte::SkyWaveFacts skyWave_;
  zolte::DrawMotionFacts motion_{.mobiles = mobiles_, .hudSlots = hudSlots_, .skyWave = skyWave_};
  psx::game::TitleDebugMenu menu_;
};

// Test addresses: the render globals and the terrain facts words.
inline constexpr zolte::guest_render_globals::Globals kGlobals{
    .saveArea = 0x80120000,
    .workAreaTop = 0x80120100,
    .primitiveCursor = 0x80120104,
    .firstBin = 0x80120108,
    .cameraPosition = 0x80120110,
    .sectorVisibility = 0x80120200,
};
inline constexpr std::uint32_t kWorkAreaTop = 0x80160000;
inline constexpr std::uint32_t kScratch = kWorkAreaTop - 0x3000;

zolte::guest_terrain::Facts testFacts();

struct Machine {
  Machine();
  // A widescreen picture whose projection is widened by `margin` on each
  // side of a 320-unit projection.
  void widen(std::int32_t margin);
  void setCamera(std::int32_t x, std::int32_t y, std::int32_t z);
  // Writes go to guest RAM as the game left it.
  void write(std::uint32_t address, std::span<const std::uint32_t> words);

  TerrainTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  zolte::guest_terrain::Facts facts = testFacts();
  psx::present::EmitMemory emit{core, nullptr};
  zolte::guest_terrain::TerrainFrame frame{
      .core = core,
      .facts = facts,
      .globals = kGlobals,
      .bounds = {0, 320, 0x00100000, 0x00E00000},
      .emit = emit,
      .scratch = kScratch,
  };
};

}  // namespace terrain_test
