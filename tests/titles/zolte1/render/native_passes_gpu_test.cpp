// The first title's native passes end to end: the synthetic title booted
// with every override the runtime registers runs a gameplay frame whose draw
// routine calls each pass's site, hands the chain to the GPU, and presents
// through the record rasterizer; the frame's ordering-table attribution
// then names the pass as the writer of the packets it drew.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/title1_machine.h"
#include "tests/titles/zolte1/render/drop_shadow_scene.h"
#include "tests/titles/zolte1/render/effect_fixture.h"
#include "tests/titles/zolte1/render/effects_scene.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"
#include "tests/titles/zolte1/render/flame_scene.h"
#include "tests/titles/zolte1/render/glow_scene.h"
#include "tests/titles/zolte1/render/list_scene.h"
#include "tests/titles/zolte1/render/mobile_shadow_scene.h"
#include "tests/titles/zolte1/render/paired_actor_fixture.h"
#include "tests/titles/zolte1/render/particle_scene.h"
#include "tests/titles/zolte1/render/portal_scene.h"
#include "tests/titles/zolte1/render/rescue_star_scene.h"
#include "tests/titles/zolte1/render/sky_scene.h"
#include "tests/titles/zolte1/render/sprite_scene.h"
#include "tests/titles/zolte1/render/terrain_scene.h"
#include "titles/zolte1/render/emitter_passes.h"
#include "titles/zolte1/render/list_build.h"
#include "titles/zolte1/render/paired_actor.h"
#include "titles/zolte1/render/portal_pass.h"
#include "titles/zolte1/render/sky_cyclorama.h"

namespace {

using title1_test::TitleRun;

// The title's packet pool: its bounds are read from these words each frame.
constexpr std::uint32_t kPoolBeginWord = 0x80076F50;
constexpr std::uint32_t kPoolEndWord = 0x80076FD4;
constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
constexpr std::uint32_t kPool = 0x80120000;
constexpr std::uint32_t kPoolEnd = 0x80130000;

// Lays out the guest data a pass draws from. Answers the head of the chain
// its packets are on, or 0 when they are linked into the game's bins and
// the draw finish makes the frame's chain of them.
using Layout = std::uint32_t (*)(Core& core);

// A pass the frame draw calls at its site with its first argument, and how
// many of the game's bins the draw finish then links (0: none, the layout's
// chain goes to the GPU as it is).
struct Pass {
  std::string_view name;
  std::uint32_t site;
  std::uint32_t a0;
  std::uint32_t bins;
  Layout layout;
};

// The HUD quad's game routine draws one quad at the primitive cursor.
std::uint32_t hudQuad(Core& core) {
  core.mem_w32(kPrimitiveCursor, kPool, psx::cpu::ExecutableWriteSource::kDebugger);
  return kPool;
}

// One on-screen record of a square screen model, at depth 512 (bin 4).
std::uint32_t spriteQueue(Core& core) {
  namespace scene = title1_sprite_test;
  scene::placeScene(core);
  scene::placeModel(core, scene::kModel, scene::kSquare, {scene::face(0, 1, 2, 3, 0), 0});
  scene::placeRecord(core, scene::record(0), {});
  scene::queue(core, {scene::record(0)});
  return 0;
}

// The cutscene bars: the game's routine draws them at the primitive cursor
// as a chain of their own.
std::uint32_t letterbox(Core& core) {
  core.mem_w32(kPrimitiveCursor, kPool, psx::cpu::ExecutableWriteSource::kDebugger);
  core.mem_w32(0x800756C0, 16, psx::cpu::ExecutableWriteSource::kDebugger);
  return kPool;
}

// One object's square in the draw list, at depth 1000 (bin 30).
std::uint32_t objectEmitter(Core& core) {
  emitter_test::placeSquareObject(core);
  return 0;
}

// The terrain drawer over a level of a near and a far sector: the far
// triangle, the near quad and the coarse split's pieces, in the game's bins
// up to bin 455.
std::uint32_t terrainLevel(Core& core) {
  title1_terrain_test::placeLevel(core);
  title1_terrain_test::placeNearAndFarSectors(core);
  return 0;
}

// The emitter's square as an object of the list scene, in the list `pass`
// walks, whose class's slot 0 is the square's model: only the object list
// build makes its draw record.
template <const zolte1::actors::ListPass& pass>
std::uint32_t listedSquareObject(Core& core) {
  emitter_test::placeSquareObject(core);
  core.mem_w32(emitter_test::kRecord, 0, psx::cpu::ExecutableWriteSource::kDebugger);
  title1_list_test::placeScene(core);
  core.mem_w32(title1_list_test::kModelSet + 56, emitter_test::kModel, psx::cpu::ExecutableWriteSource::kDebugger);
  title1_list_test::placeList(core, pass.objects, 1, {.animation = 0});
  return 0;
}

// The player model's triangle, merged from its local bins into the game's.
std::uint32_t pairedActor(Core& core) {
  paired_test::placeModel(core);
  paired_test::placeTriangle(core);
  return 0;
}

// The ring of sixteen shadow triangles, in bin 5.
std::uint32_t dropShadow(Core& core) {
  shadow_test::placeShadow(core, {});
  return 0;
}

// One live flame part: its tip in bin 13, its ribbon in bins 4 and 5.
std::uint32_t flameTrails(Core& core) {
  effects_test::placeView(core);
  flame_test::placeScene(core);
  flame_test::placeFlame(core, 0);
  return 0;
}

// The star appended to an overlay bin that is the game's bin 0, so that the
// draw finish links it last, in front of the rest.
std::uint32_t rescueStar(Core& core) {
  effects_test::placeView(core);
  rescue_star_test::placeStar(core, effects_test::kBins);
  return 0;
}

// One object's blob shadow: four triangles in bins 30 and 32 (pairs 31
// and 33, after the pair before bin 0).
std::uint32_t objectShadow(Core& core) {
  effects_test::placeView(core);
  mobile_shadow_test::placeObjects(core);
  mobile_shadow_test::list(core, {});
  return 0;
}

// A glow of three rim points behind its mode packet, at depth 1024 (bin 8).
std::uint32_t glowFan(Core& core) {
  effect_test::placeView(core);
  glow_test::placeGlow(core, {.rim = {{64, 0}, {0, 64}, {-64, 0}}});
  return 0;
}

// One live sparkle at depth 1024 (bin 26), aged by the call's two ticks.
std::uint32_t sparkle(Core& core) {
  effect_test::placeView(core);
  glow_test::placeOneSparkle(core, {});
  return 0;
}

// A turned textured quad (bin 32) and a dot (bin 30) in the particle pool,
// whose packets stop short of the pool's end: the quad heads the chain.
std::uint32_t particles(Core& core) {
  namespace scene = particle_test;
  effect_test::placeView(core);
  core.mem_w32(effect_test::kBufferEndWord, kPoolEnd, psx::cpu::ExecutableWriteSource::kDebugger);
  scene::placeTextures(core);
  scene::placePool(core, {scene::dot(1024, 256, 2), scene::textured(2, scene::at(1024, 300), 0, 16, 0)});
  return 0;
}

// The level's sky: the square sector's flat and Gouraud triangles, chained
// into the farthest bin (2047), the rotations the unit ones.
std::uint32_t levelSky(Core& core) {
  constexpr std::uint32_t kSectors = 0x80101000;
  constexpr std::uint32_t kRotations = 0x80100F00;
  sky_test::placeFrame(core);
  sky_test::placeSky(core, zolte1::sky::kLevelSky, kSectors, {sky_test::squareSector()});
  test_support::pokeWords(core, kRotations, sky_test::identityRotations().words);
  const std::uint32_t arguments[] = {kRotations, kRotations + 20};
  test_support::pokeWords(core, title1_test::kData + title1_test::kSiteArguments, arguments);
  return 0;
}

// One portal ahead at depth 1024 (bin 8), filled clipped to its outline;
// the sky beyond it and the level's sky have no sectors. Its normal points
// away from the camera, so the outline walk goes round clockwise on screen
// and the fill's inside is the outline's.
std::uint32_t portalFill(Core& core) {
  portal_test::PortalRecord portal = portal_test::facingPortal(1024);
  portal.normal = {1, 0, 0};
  portal_test::placeWorld(core);
  portal_test::placePortals(core, {portal});
  portal_test::placeScreenTriangles(core);
  return 0;
}

// The draw finish: the ordering-table flatten, whose writes are the links
// between the bins' chains.
constexpr std::uint32_t kFlatten = 0x80016784;

// To cover another pass, add its row: the site the game calls it at (its
// override address), its first argument, the bins to link, and a layout
// from its unit tests' shared fixture that places its packets in the pool
// (kPool up to kPoolEnd).
const Pass kPasses[] = {
    {"zolte1-hud-quad", 0x8001919C, 0, 0, hudQuad},
    {"zolte1-cinematic-letterbox", 0x80018F30, 0, 0, letterbox},
    {zolte1::actors::kRegularEmitter.name, zolte1::actors::kRegularEmitter.pc, 0, 64, objectEmitter},
    {zolte1::actors::kLitEmitter.name, zolte1::actors::kLitEmitter.pc, 0, 64, objectEmitter},
    {"zolte1-sprite-queue", zolte1::actors::sprite_queue_memory::kRoutine, 0, 16, spriteQueue},
    {"zolte1-terrain-drawer", 0x800258F0, 0xFFFFFFFF, 456, terrainLevel},
    {"zolte1-paired-actor", zolte1::actors::paired_memory::kRoutine, 0, 16, pairedActor},
    {"zolte1-drop-shadow", shadow_test::kRoutine, 0, 8, dropShadow},
    {"zolte1-flame", flame_test::kRoutine, 0, 16, flameTrails},
    {"zolte1-rescue-star", rescue_star_test::kRoutine, 0, 1, rescueStar},
    {"zolte1-mobile-shadows", 0x80059F8C, 0, 64, objectShadow},
    {"zolte1-glow-emitters", 0x800580F4, 0, 16, glowFan},
    {"zolte1-sparkles", 0x800584C4, 2, 32, sparkle},
    {"zolte1-particles", 0x800573C8, 0, 64, particles},
    {"zolte1-sky", zolte1::sky::kSkyRoutine, 0xFFFFFFFF, 2048, levelSky},
    {"zolte1-portals", zolte1::portals::kPortalRoutine, 0, 16, portalFill},
};

// The attribution table's lines for the frame just drawn, as the "otattr"
// verb prints them.
std::vector<std::string> attribution(Core& core) {
  std::vector<std::string> lines;
  core.otAttr().runCommand(core, psx::debug::CommandArgs("otattr"),
                           [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

bool names(const std::vector<std::string>& lines, std::uint32_t fn) {
  const std::string wanted = fmt::format("fn=0x{:08X}", fn);
  for (const std::string& line : lines) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

// The nodes of the chain from `head`, empty ones too (at most 256).
std::vector<std::uint32_t> chain(Core& core, std::uint32_t head) {
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t node = head & 0x1FFFFC; nodes.size() < 256; node = core.mem_r32(node | 0x80000000) & 0x1FFFFC) {
    nodes.push_back(node | 0x80000000);
    if ((core.mem_r32(node | 0x80000000) & 0xFFFFFF) == 0xFFFFFF) break;
  }
  return nodes;
}

// A routine the frame draw calls, with its first argument.
struct Call {
  std::uint32_t site;
  std::uint32_t a0;
};

// Runs one gameplay frame past the boot: the pool bounds set, the layout's
// data placed, the calls in the synthetic title's site table, and `bins` of
// the game's bins linked by the draw finish.
void drawFrame(TitleRun& run, Layout layout, std::uint32_t bins, std::initializer_list<Call> calls) {
  run.skipBoot();
  run.poke(kPoolBeginWord, kPool);
  run.poke(kPoolEndWord, kPoolEnd);
  run.setWord(title1_test::kListHead, layout(run.core));
  run.setWord(title1_test::kBinCount, bins);
  ASSERT_LT(calls.size(), title1_test::kMaxSites);
  std::uint32_t entry = title1_test::kData + title1_test::kSites;
  for (const Call& call : calls) {
    run.poke(entry, call.site);
    run.poke(entry + 4, call.a0);
    entry += 8;
  }
  run.poke(entry, 0);
  const std::uint32_t draws = run.word(title1_test::kDraws);
  run.steps(1);
  ASSERT_EQ(run.word(title1_test::kDraws), draws + 1) << "the gameplay frame drew";
}

TEST(Zolte1NativePassesGpu, AttributionNamesEachPassThatDrew) {
  core_test::ChannelLog log("otattr");
  for (const Pass& pass : kPasses) {
    SCOPED_TRACE(pass.name);
    psx::input::HostInput input;
    TitleRun run(render_test::sharedDevice(), input, title1_test::Overrides::kEvery);
    ASSERT_NO_FATAL_FAILURE(drawFrame(run, pass.layout, pass.bins, {{pass.site, pass.a0}}));

    const std::vector<std::string> lines = attribution(run.core);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(names(lines, pass.site)) << fmt::format("{}", fmt::join(lines, "\n"));
    const std::vector<std::uint32_t> nodes = chain(run.core, run.core.lastDrawListHead);
    ASSERT_FALSE(nodes.empty());
    const OtAttr::Span* span = run.core.otAttr().lookupStore(nodes[0] + 4);
    ASSERT_NE(span, nullptr) << "the chain's first packet has a writer";
    EXPECT_EQ(span->fn, pass.site);
    if (pass.bins != 0) {
      // The last packet of a bin leads on to what the flatten linked after it.
      ASSERT_GE(nodes.size(), 2u) << "a packet and the end the flatten added";
      const OtAttr::Span* link = run.core.otAttr().lookupStore(nodes[nodes.size() - 2]);
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(link->fn, kFlatten) << "the flatten wrote the bins' links";
    }

    psx::render::RenderState& render = run.game.renderState();
    render.buildDisplay({0, 0, 320, 240});
    EXPECT_TRUE(render.recordPresented()) << "the frame went through the record rasterizer";
    EXPECT_NE(render.recordRasterizer(), nullptr);
  }
}

// The object list build writes no packets: it lists the objects the
// emitters then draw. For each of its two routines, the frame calls it and
// then the regular emitter, which draws the one object the build listed.
TEST(Zolte1NativePassesGpu, ObjectListBuildListsWhatTheEmitterDraws) {
  core_test::ChannelLog log("otattr");
  struct Build {
    const zolte1::actors::ListPass& pass;
    Layout layout;
  };
  const Build builds[] = {
      {zolte1::actors::kPrimaryListPass, listedSquareObject<zolte1::actors::kPrimaryListPass>},
      {zolte1::actors::kSecondaryListPass, listedSquareObject<zolte1::actors::kSecondaryListPass>},
  };
  const std::uint32_t emitter = zolte1::actors::kRegularEmitter.pc;
  for (const Build& build : builds) {
    SCOPED_TRACE(build.pass.name);
    psx::input::HostInput input;
    TitleRun run(render_test::sharedDevice(), input, title1_test::Overrides::kEvery);
    ASSERT_NO_FATAL_FAILURE(drawFrame(run, build.layout, 64, {{build.pass.pc, 0}, {emitter, 0}}));

    EXPECT_EQ(title1_list_test::recordCount(run.core), 1u) << "the build listed the object";
    const std::vector<std::string> lines = attribution(run.core);
    EXPECT_TRUE(names(lines, emitter)) << fmt::format("{}", fmt::join(lines, "\n"));
    const std::vector<std::uint32_t> nodes = chain(run.core, run.core.lastDrawListHead);
    ASSERT_FALSE(nodes.empty());
    const OtAttr::Span* span = run.core.otAttr().lookupStore(nodes[0] + 4);
    ASSERT_NE(span, nullptr) << "the emitter drew the listed object";
    EXPECT_EQ(span->fn, emitter);
  }
}

}  // namespace
