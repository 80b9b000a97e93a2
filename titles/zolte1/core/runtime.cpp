/*
 * Ties the first title to the shared runtime. The constructor copies the guest addresses of the
 * stock library routines into their binders, and registerOverrides binds them to the game, sends
 * two routines to immediate completion, then installs every native override group in the order
 * written. startProgram runs the start-up image natively and then hands over to this title's
 * FrameDriver. createFrameDriver builds that driver, and the replay, cut, picture width and native
 * state answers find it again by dynamic_cast. Pad delivery, the packet pool extent and the input
 * phase each go to their own helper.
 */
#include "titles/zolte1/core/runtime.h"

#include <cstdlib>

#include "game/render/hud/screen_overlays.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/game/crt0_boot.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "runtime/psx/hle/platform_hle.h"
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
#include "titles/zolte1/core/debug/warp.h"
#include "titles/zolte1/core/frame/native_draw_setup.h"
#include "titles/zolte1/core/frame_driver.h"
#include "titles/zolte1/core/hud/native_hud_collectables.h"
#include "titles/zolte1/core/hud/native_pause_menu.h"
#include "titles/zolte1/core/hud/native_pixel_fade.h"
#include "titles/zolte1/core/input/native_gamepad.h"
#include "titles/zolte1/core/input_phase.h"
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
#include "titles/zolte1/core/native_state.h"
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

namespace zolte1 {
namespace {

// The start-up image that Crt0Boot runs natively in startProgram.
constexpr psx::game::Crt0Image kCrt0{0x8005B8E0};
// Guest addresses of the stock vertical sync, graphics, geometry and CD library routines and their
// work words; the constructor hands them to the binders, and registerOverrides binds them.
constexpr psx::hle::StockVSync kVSync{0x8005DBC4, 0x800749E0};
constexpr psx::hle::StockLibgpu kLibgpu{{0x8005F764, 0x80062090, 0x800620C4}, {0x80074B7C, 0x80074B80}};
constexpr psx::hle::StockLibgte kLibgte{0x80062618, 0x80062638};
constexpr psx::cd::StockLibcdRecord kLibcd{.command = 0x80064CEC,
                                           .control = 0x80063C48,
                                           .controlAlt = 0x80063EAC,
                                           .controlFire = 0x80063D80,
                                           .sync = 0x800647A0,
                                           .workArea = {0x80074E50, 0x80074E54, 0x80074E55}};
// The guest pad buffers that deliverPad writes through buffers_.
constexpr psx::input::StockPadBuffers kPadBuffers{0x800786A0, 0x800786C2, 0, 4};
// The packet pool is given as word bounds in guest memory; packetPool asks these words for the
// current extent on each call.
constexpr psx::gpu::GuestPacketPoolWindows kPacketPool{
    .kind = psx::gpu::GuestPacketPoolWindows::kWordBounds, .words = {0x80076F50, 0x80076FD4, 0x80076FD4, 0x80076FDC}};
// Guest routines that only answer 0.
// The game draws its cutscene bars whole; in-between frames keep them as drawn.
constexpr zolte::screen_overlays::LetterboxFacts kCinematicLetterbox{.site = 0x80018F30,
                                                                     .name = "zolte1-cinematic-letterbox",
                                                                     .barHeight = 0x800756C0,
                                                                     .primitiveCursor = 0x800757B0,
                                                                     .top = 0,
                                                                     .bottom = 240,
                                                                     .interpolates = 0};
// Each address is bound to PlatformHle::completeImmediately in registerOverrides; the
// static_assert rejects at compile time any entry that is not a RAM word address.
constexpr std::uint32_t kCompletedAtOnce[] = {0x800655A0, 0x800653B4};
static_assert(allRamWords(kCompletedAtOnce));

// Null when the core has no game yet, or when the game's frame driver is not this title's
// FrameDriver, because dynamic_cast then yields null.
FrameDriver* driverOf(Core& core) {
  if (core.game == nullptr) return nullptr;
  return dynamic_cast<FrameDriver*>(core.game->frameDriver());
}

// The same lookup for a game that is already in hand, so only the dynamic_cast can give null.
const FrameDriver* driverOf(const Game& game) { return dynamic_cast<const FrameDriver*>(game.frameDriver()); }

}  // namespace

// Only stores the address facts; nothing touches the game until registerOverrides binds them.
Runtime::Runtime() : sync_(kVSync), libgpu_(kLibgpu), libgte_(kLibgte), libcd_(kLibcd), buffers_(kPadBuffers) {}

// False when the start-up image fails. After that, a frame driver of another type stops the
// process, because every later query here expects this title's driver. The result is whatever the
// driver's initialize returns.
bool Runtime::startProgram(Core& core) {
  if (!psx::game::Crt0Boot(kCrt0).run(core)) return false;
  auto* driver = dynamic_cast<FrameDriver*>(&core.requireGame().requireFrameDriver());
  if (driver == nullptr) {
    quorin::error("boot-native", "FATAL: Zolte 1's Game runs another title's frame driver");
    std::abort();
  }
  return driver->initialize(core);
}

// Stock libraries are bound first, then the immediate completions, then the native groups, each
// installed by a single call in this fixed sequence.
void Runtime::registerOverrides(Game& game) {
  Core& core = *game.core;
  sync_.bind(game);
  libgpu_.bind(game);
  libgte_.bind(game);
  // The ready-callback word is 0: the controller's paced sector events stay off.
  libcd_.bind(game);
  // These routines finish at once instead of running guest code.
  for (const std::uint32_t address : kCompletedAtOnce) game.platform().bindStock(address, &PlatformHle::completeImmediately);
  registerCdQueue(core);
  registerLevelTransitionUpdate(core);
  registerNativeRand(core);
  registerDrawCutOverrides(core);
  registerNativeLeaves(core);
  registerNativeVec(core);
  registerNativeGte(core);
  registerNativeAngle(core);
  registerNativeUtil(core);
  native::registerSpuLibraryOverrides(core);
  native::registerCameraOverrides(core);
  native::registerCameraInputOverrides(core);
  native::registerCollisionShadeOverrides(core);
  native::registerCutsceneOverrides(core);
  native::registerDrawSetupOverrides(core);
  native::registerEffectStateOverrides(core);
  native::registerEnvironmentLightOverrides(core);
  native::registerGamepadOverrides(core);
  glows::registerPoolOverrides(core);
  native::registerHudCollectableOverrides(core);
  native::registerLevelGlobalsTableOverrides(core);
  native::registerMobileAllocatorOverrides(core);
  native::registerMobileCollisionOverrides(core);
  native::registerLevelInitializationOverrides(core);
  native::registerMobileAnimationOverrides(core);
  native::registerMobileSoundOverrides(core);
  native::registerMobileListOverrides(core);
  native::registerMobileTransformOverrides(core);
  native::registerParticleAllocOverrides(core);
  native::registerPauseMenuOverrides(core);
  native::registerPixelFadeOverrides(core);
  native::registerPlayerAnimationOverrides(core);
  native::registerPlayerPhysicsOverrides(core);
  native::registerRandomRangeOverrides(core);
  native::registerShadedMobileQueueOverrides(core);
  native::registerSharedModelOverrides(core);
  native::registerSoundPositionOverrides(core);
  OrderingTable::registerOverrides(core);
  // The letterbox override is a template instantiated on the same facts it is installed with, so
  // its site and guest words are fixed at compile time.
  zolte::screen_overlays::installLetterbox(core, kCinematicLetterbox,
                                           zolte::screen_overlays::letterboxOverride<kCinematicLetterbox>);
  terrain::registerOverrides(core);
  actors::registerListOverrides(core);
  actors::registerEmitterOverrides(core);
  actors::registerSpriteQueueOverrides(core);
  actors::registerBuildSites(core);
  actors::registerPairedActorOverrides(core);
  sky::registerOverrides(core);
  shadow::registerOverrides(core);
  flame::registerOverrides(core);
  rescue_star::registerOverrides(core);
  shadows::registerOverrides(core);
  portals::registerOverrides(core);
  glows::registerOverrides(core);
  particles::registerOverrides(core);
  pause_backdrop::registerOverrides(core);
  hud_anchor::registerOverrides(core);
  quorin::info("boot", "installed Zolte 1's verified image-scoped native overrides");
}

std::unique_ptr<zolte::Warp> Runtime::createWarp() { return std::make_unique<Warp>(); }

// Builds this title's driver; driverOf, startProgram and nativeState all cast back to this type.
std::unique_ptr<psx::game::FrameDriver> Runtime::createFrameDriver(Game& game) {
  return std::make_unique<FrameDriver>(game);
}

void Runtime::deliverPad(Core& core, const psx::input::PadDelivery& delivery) { buffers_.deliver(core, delivery); }

std::optional<psx::gpu::PacketPoolExtent> Runtime::packetPool(Core& core) { return kPacketPool.extent(core); }

// Null when there is no game or the driver is another title's, so callers must test the pointer.
psx::present::ReplayFrame* Runtime::replayFrame(Core& core) {
  FrameDriver* driver = driverOf(core);
  return driver != nullptr ? &driver->replayFrame() : nullptr;
}

// Without a driver the frame counts as a cut; otherwise the driver's cut flag decides.
bool Runtime::sealedFrameIsCut(Core& core) {
  const FrameDriver* driver = driverOf(core);
  return driver == nullptr || driver->cut();
}

// The picture stays at native width without a driver and while the driver has not yet passed its
// boot prefix; it widens only after that.
bool Runtime::guestPictureIsNativeWidth(const Game& game) const {
  const FrameDriver* driver = driverOf(game);
  return driver == nullptr || !driver->pastBootPrefix();
}

std::unique_ptr<zolte::TitleState> Runtime::createTitleState() { return std::make_unique<NativeState>(); }

std::uint64_t Runtime::inputPhase(Core& core) { return InputPhase::of(core); }

// Unlike replayFrame, a missing or foreign driver here stops the process rather than returning
// null. The driver itself serves as the native state port.
psx::state::NativeStatePort* Runtime::nativeState(Core& core) {
  auto* driver = dynamic_cast<FrameDriver*>(&core.requireGame().requireFrameDriver());
  if (driver == nullptr) {
    quorin::error("runtime", "FATAL: Zolte 1's Game runs another title's frame driver");
    std::abort();
  }
  return driver;
}

}  // namespace zolte1
