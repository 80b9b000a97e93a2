/*
 * Checks the title runtime's answers to the host, through a TitleRun machine. The answers covered
 * are picture width, frame cuts, input phase and the packet pool, and each read guest words the
 * test pokes. The tests also cover the natives the runtime installs, with the level-transition
 * native driven through dispatchGuest. The last test rebuilds the expected install list by running
 * every register function in turn on a machine started without overrides. It then compares that
 * list, row by row, with the dispatcher's install order on a machine started with every override.
 */
#include "titles/zolte1/core/runtime.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/render/hud/screen_overlays.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "tests/titles/zolte1/core/title1_machine.h"
#include "titles/zolte1/core/build_sites.h"
#include "titles/zolte1/core/camera/native_camera.h"
#include "titles/zolte1/core/camera/native_camera_input.h"
#include "titles/zolte1/core/effect/glow_pools.h"
#include "titles/zolte1/core/effect/native_effect_state.h"
#include "titles/zolte1/core/effect/native_particle_alloc.h"
#include "titles/zolte1/core/execution/cd_queue.h"
#include "titles/zolte1/core/execution/native_angle.h"
#include "titles/zolte1/core/execution/native_gte.h"
#include "titles/zolte1/core/execution/native_leaf.h"
#include "titles/zolte1/core/execution/native_level_initialization.h"
#include "titles/zolte1/core/execution/native_rand.h"
#include "titles/zolte1/core/execution/native_random_range.h"
#include "titles/zolte1/core/execution/native_util.h"
#include "titles/zolte1/core/execution/native_vec.h"
#include "titles/zolte1/core/frame/native_draw_setup.h"
#include "titles/zolte1/core/frame_driver.h"
#include "titles/zolte1/core/hud/native_hud_collectables.h"
#include "titles/zolte1/core/hud/native_pause_menu.h"
#include "titles/zolte1/core/hud/native_pixel_fade.h"
#include "titles/zolte1/core/input/native_gamepad.h"
#include "titles/zolte1/core/mobile/native_collision_shade.h"
#include "titles/zolte1/core/mobile/native_environment_light.h"
#include "titles/zolte1/core/mobile/native_level_globals_table.h"
#include "titles/zolte1/core/mobile/native_mobile_allocator.h"
#include "titles/zolte1/core/mobile/native_mobile_animation.h"
#include "titles/zolte1/core/mobile/native_mobile_collision.h"
#include "titles/zolte1/core/mobile/native_mobile_lists.h"
#include "titles/zolte1/core/mobile/native_mobile_transform.h"
#include "titles/zolte1/core/mobile/native_shaded_mobile_queue.h"
#include "titles/zolte1/core/mobile/native_shared_models.h"
#include "titles/zolte1/core/player/native_cutscene.h"
#include "titles/zolte1/core/player/native_player_animation.h"
#include "titles/zolte1/core/player/native_player_physics.h"
#include "titles/zolte1/core/sound/native_mobile_sound.h"
#include "titles/zolte1/core/sound/native_sound_position.h"
#include "titles/zolte1/core/sound/native_spu_library.h"
#include "titles/zolte1/render/drop_shadow.h"
#include "titles/zolte1/render/emitter_passes.h"
#include "titles/zolte1/render/flame_trails.h"
#include "titles/zolte1/render/glow_overrides.h"
#include "titles/zolte1/render/hud_fixups.h"
#include "titles/zolte1/render/list_build.h"
#include "titles/zolte1/render/mobile_shadows.h"
#include "titles/zolte1/render/ordering_table.h"
#include "titles/zolte1/render/paired_actor.h"
#include "titles/zolte1/render/particle_list.h"
#include "titles/zolte1/render/portal_pass.h"
#include "titles/zolte1/render/rescue_star.h"
#include "titles/zolte1/render/sky_cyclorama.h"
#include "titles/zolte1/render/sprite_queue.h"
#include "titles/zolte1/render/terrain_image.h"

namespace {

using title1_test::TitleRun;

// Before boot and while the logos run, the runtime reports a native-width picture. Once gameplay
// has begun on a machine that skipped the boot, it reports the opposite, and its native state is
// the frame driver's section.
TEST(Zolte1Runtime, AnswersForTheBootUntilGameplayBegins) {
  TitleRun run;
  EXPECT_TRUE(run.runtime.guestPictureIsNativeWidth(run.game));
  // With no frame yet drawn, a sealed frame counts as a cut, so no blend is attempted across it.
  EXPECT_TRUE(run.runtime.sealedFrameIsCut(run.core)) << "nothing to blend across before a frame is drawn";
  run.boot();
  run.steps(10);
  EXPECT_TRUE(run.runtime.guestPictureIsNativeWidth(run.game)) << "the logos are native width";
  // The replay frame is the frame driver's own object, compared by address, not a copy.
  EXPECT_EQ(run.runtime.replayFrame(run.core), &run.driver().replayFrame());
  // This is a second, separate machine, because skipBoot starts from a state the booted run above
  // cannot reach.
  TitleRun gameplay;
  gameplay.skipBoot();
  gameplay.steps(1);
  EXPECT_FALSE(gameplay.runtime.guestPictureIsNativeWidth(gameplay.game));
  EXPECT_EQ(gameplay.runtime.nativeState(gameplay.core)->sectionName(), "zolte1.frame-driver");
}

// The input phase is keyed by the game-state word and the level word. The expected values fit the
// state's low halfword placed over the level's low halfword: state 13 and level 0x12345 give
// 0xD2345, and 0xABCD0002 and 7 give 0x20007.
TEST(Zolte1Runtime, KeysInputPhasesByGameStateAndLevel) {
  struct Case {
    std::uint32_t state;
    std::uint32_t level;
    std::uint64_t phase;
  };
  const Case cases[] = {{0, 11, 11}, {13, 0x12345, 0xD2345}, {0xABCD0002, 7, 0x20007}};
  TitleRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // One machine is reused for every case, because both words are rewritten before each query.
    run.poke(0x800757D8, c.state);
    run.poke(0x8007596C, c.level);
    EXPECT_EQ(run.runtime.inputPhase(run.core), c.phase);
  }
}

// The three pointer words bound consecutive windows: [first, second) and [second, third). With all
// three at zero the pool still answers, but with no window.
TEST(Zolte1Runtime, ReadsThePacketPoolFromItsPointerWords) {
  TitleRun run;
  const std::optional<psx::gpu::PacketPoolExtent> empty = run.runtime.packetPool(run.core);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->windows, 0u) << "zero pointer words name no window";
  run.poke(0x80076F50, 0x80100000);
  run.poke(0x80076FD4, 0x80110000);
  run.poke(0x80076FDC, 0x80120000);
  const std::optional<psx::gpu::PacketPoolExtent> pool = run.runtime.packetPool(run.core);
  ASSERT_TRUE(pool);
  // The middle pointer ends the first window and begins the second, so the windows share the bound
  // 0x80110000.
  ASSERT_EQ(pool->windows, 2u);
  EXPECT_EQ(pool->begin[0], 0x80100000u);
  EXPECT_EQ(pool->end[0], 0x80110000u);
  EXPECT_EQ(pool->begin[1], 0x80110000u);
  EXPECT_EQ(pool->end[1], 0x80120000u);
}

// The cutscene bars are drawn natively from the title's boot on.
TEST(Zolte1Runtime, InstallsTheCinematicLetterbox) {
  TitleRun run;
  // Removing the override succeeds only if one was installed at the letterbox site, which shows
  // that construction alone installs it.
  EXPECT_TRUE(psx::cpu::removeNativeOverride(run.core, 0x80018F30));
}

// The native runs the loader on while it makes progress, where the guest
// ran one step per update.
TEST(LevelTransitionUpdate, StepsTheLoaderWhileTheLoadGrows) {
  // grows is how many loader steps the loader stub reports as growth, through kLoaderGrows. loads
  // is how many steps the native is expected to run in one update.
  struct Case {
    const char* name;
    std::uint32_t state;
    std::uint32_t stage;
    std::uint32_t loaded;  // inside stage 5
    std::uint32_t tally;
    std::uint32_t grows;
    std::uint32_t loads;
  };
  // Three growing steps cost a fourth step that shows no growth, hence 4. A nonzero tally gives no
  // step at all. Starting at stage 10 allows only two steps, even with five growing answers.
  const Case cases[] = {
      {"three steps grow, the fourth does not", 1, 3, 0, 0, 3, 4},
      {"a load rising from stage -1 through 0", 1, 0xFFFFFFFF, 0, 0, 3, 4},
      {"a load growing inside stage 5", 1, 5, 200, 0, 3, 4},
      {"outside the transition only the first step", 0, 3, 0, 0, 3, 1},
      {"the first step without progress", 1, 3, 0, 0, 0, 1},
      {"the tally holds the load", 1, 11, 0, 1, 3, 0},
      {"no step past stage 11", 1, 10, 0, 0, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh booted machine, so loader counts from one case cannot leak into the
    // next.
    TitleRun run;
    run.boot();
    run.poke(0x800757D8, c.state);
    run.poke(0x80075864, c.stage);
    run.poke(0x8007576C, c.loaded);
    run.poke(0x800756B0, c.tally);
    run.setWord(title1_test::kLoaderGrows, c.grows);
    // The return address is set to a known guest address so the dispatched routine has somewhere
    // to return to, which result.returned() then confirms.
    run.core.gpr[31] = 0x80010000;
    const psx::cpu::ExecutionResult result =
        psx::cpu::dispatchGuest(run.core, 0x8002DF9C, {10'000'000, 100'000}, "level transition test");
    EXPECT_TRUE(result.returned());
    // The number of loader steps is read back from the stub's counter word.
    EXPECT_EQ(run.word(title1_test::kLoads), c.loads);
  }
}

// The natives go in in one fixed order, group by group: each register
// function's natives, alone on a machine of their own, in the title's order,
// make up the whole list the runtime installs.
TEST(Zolte1Runtime, RegistersItsNativesInTheTitlesOrder) {
  // Each group pairs a label for failure messages with the register function the runtime calls.
  struct Group {
    const char* name;
    std::function<void(Core&)> install;
  };
  // The letterbox facts are static constexpr so they can serve as a template argument to
  // letterboxOverride.
  static constexpr zolte::screen_overlays::LetterboxFacts kLetterbox{.site = 0x80018F30,
                                                                     .name = "zolte1-cinematic-letterbox"};
  namespace n = zolte1::native;
  // The order of this array is the expected install order. Moving an entry here, or a call in the
  // runtime, breaks the comparison below at the first row that differs.
  const Group groups[] = {
      {"cd queue", zolte1::registerCdQueue},
      {"level transition update", zolte1::registerLevelTransitionUpdate},
      {"random numbers", zolte1::registerNativeRand},
      {"player reset with frame cut", zolte1::registerDrawCutOverrides},
      {"leaves", zolte1::registerNativeLeaves},
      {"vectors", zolte1::registerNativeVec},
      {"gte helpers", zolte1::registerNativeGte},
      {"angles", zolte1::registerNativeAngle},
      {"utilities", zolte1::registerNativeUtil},
      {"sound library", n::registerSpuLibraryOverrides},
      {"camera", n::registerCameraOverrides},
      {"camera input", n::registerCameraInputOverrides},
      {"collision shade", n::registerCollisionShadeOverrides},
      {"cutscene", n::registerCutsceneOverrides},
      {"draw set-up", n::registerDrawSetupOverrides},
      {"effect state", n::registerEffectStateOverrides},
      {"environment light", n::registerEnvironmentLightOverrides},
      {"gamepad", n::registerGamepadOverrides},
      {"glow pools", zolte1::glows::registerPoolOverrides},
      {"hud collectables", n::registerHudCollectableOverrides},
      {"level globals table", n::registerLevelGlobalsTableOverrides},
      {"object allocator", n::registerMobileAllocatorOverrides},
      {"object collision", n::registerMobileCollisionOverrides},
      {"level initialisation", n::registerLevelInitializationOverrides},
      {"object animation", n::registerMobileAnimationOverrides},
      {"object sound", n::registerMobileSoundOverrides},
      {"object lists", n::registerMobileListOverrides},
      {"object transforms", n::registerMobileTransformOverrides},
      {"particle allocation", n::registerParticleAllocOverrides},
      {"pause menu", n::registerPauseMenuOverrides},
      {"pixel fade", n::registerPixelFadeOverrides},
      {"player animation", n::registerPlayerAnimationOverrides},
      {"player physics", n::registerPlayerPhysicsOverrides},
      {"random range", n::registerRandomRangeOverrides},
      {"shaded object queue", n::registerShadedMobileQueueOverrides},
      {"shared models", n::registerSharedModelOverrides},
      {"positional sound", n::registerSoundPositionOverrides},
      {"ordering table", zolte1::OrderingTable::registerOverrides},
      {"cinematic letterbox",
       [](Core& core) {
         zolte::screen_overlays::installLetterbox(core, kLetterbox,
                                                  zolte::screen_overlays::letterboxOverride<kLetterbox>);
       }},
      {"terrain", zolte1::terrain::registerOverrides},
      {"object draw lists", zolte1::actors::registerListOverrides},
      {"object emitters", zolte1::actors::registerEmitterOverrides},
      {"sprite queue", zolte1::actors::registerSpriteQueueOverrides},
      {"build sites", zolte1::actors::registerBuildSites},
      {"player model", zolte1::actors::registerPairedActorOverrides},
      {"sky", zolte1::sky::registerOverrides},
      {"player shadow", zolte1::shadow::registerOverrides},
      {"flame breath", zolte1::flame::registerOverrides},
      {"rescue star", zolte1::rescue_star::registerOverrides},
      {"object shadows", zolte1::shadows::registerOverrides},
      {"portals", zolte1::portals::registerOverrides},
      {"glows", zolte1::glows::registerOverrides},
      {"particles", zolte1::particles::registerOverrides},
      {"pause backdrop", zolte1::pause_backdrop::registerOverrides},
      {"hud anchoring", zolte1::hud_anchor::registerOverrides},
  };
  // Returns one "ADDRESS name" row for each dispatcher entry from index `from` onward, so a caller
  // can slice off just what one group added.
  const auto installed = [](Core& core, std::size_t from) {
    const psx::cpu::NativeDispatcher& dispatcher = core.nativeDispatcher();
    std::vector<std::string> rows;
    const std::vector<psx::cpu::NativeKey>& order = dispatcher.installOrder();
    for (std::size_t i = from; i < order.size(); ++i) {
      // The address is formatted as eight hex digits, so rows compare exactly as strings.
      rows.push_back(fmt::format("{:08X} {}", order[i].address, dispatcher.find(order[i])->name));
    }
    return rows;
  };
  struct Row {
    std::string row;
    const char* group;
  };
  std::vector<Row> expected;
  // A single machine without overrides takes every group in turn. Each group's rows are the
  // entries added after the size recorded just before its install.
  TitleRun alone(title1_test::Overrides::kNone);
  for (const Group& group : groups) {
    const std::size_t before = alone.core.nativeDispatcher().installOrder().size();
    group.install(alone.core);
    const std::vector<std::string> rows = installed(alone.core, before);
    // A group that adds nothing would leave no trace in the expected list, so it is flagged here
    // on its own.
    EXPECT_FALSE(rows.empty()) << group.name << " installs nothing";
    for (const std::string& row : rows) expected.push_back({row, group.name});
  }
  // The full runtime install is read from index 0, so this count also catches entries installed
  // outside the listed groups.
  TitleRun run(title1_test::Overrides::kEvery);
  const std::vector<std::string> actual = installed(run.core, 0);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // ASSERT stops at the first mismatch, because every later row would differ once the two lists
    // fall out of step.
    ASSERT_EQ(actual[i], expected[i].row) << "native " << i << ", of the group " << expected[i].group;
  }
}

}  // namespace
