/*
 * Binds the second title to the boot-prefix engine and gives it its stock libraries and native
 * overrides. The constructor builds the VSync, libgpu, libcd and libgte bindings from fixed guest
 * addresses. registerOverrides binds each of them to the game, then installs the renderer, HUD
 * anchor, HUD slide, follow camera, sky wave and effect-spawn overrides and logs the result. The
 * remaining methods hand out the title's fixed facts, its packet pool window, its outline fonts
 * and a new Warp. codeLanded passes each loaded code module on to the menu-strings wrapper.
 */
#include "titles/zolte2/core/runtime.h"

#include "game/core/effect_motion.h"
#include "game/core/hud_slide.h"
#include "game/core/right_stick_camera.h"
#include "game/core/sky_wave.h"
#include "game/render/engine/engine_render_overrides.h"
#include "game/render/hud/zolte2_hud_anchor.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "titles/zolte2/core/boot_prefix_records.h"
#include "titles/zolte2/core/outline_fonts.h"
#include "titles/zolte2/core/render_facts.h"
#include "titles/zolte2/core/title_strings.h"

namespace zolte2 {
namespace {

constexpr psx::hle::StockVSync kVSync{0x80058EDC, 0x80066618};
// No first entry; the second arms the draw time-out, the third completes.
constexpr psx::hle::StockLibgpu kLibgpu{{0, 0x80057B20, 0x80057AF4}, {0x80066354, 0x80066358}};
// readyArgument 2 is what is passed to the ready callback slot. With completionTiming kAtOnce,
// read completions are raised immediately and are not delayed.
constexpr psx::cd::StockLibcdRecord kLibcd{.read = 0x80058108,
                                           .command = 0x80058858,
                                           .controlFire = 0x80058994,
                                           .sync = 0x80058810,
                                           .readySlot = 0x800663B8,
                                           .readyArgument = 2,
                                           .raisesCompletion = 1,
                                           .completionTiming = psx::cd::ReadTiming::kAtOnce};
constexpr psx::hle::StockLibgte kLibgte{0x80057AF8, 0x80057AE8};
// extent() is given the core, so the pool window is worked out from guest memory on each
// packetPool call rather than being fixed here.
constexpr psx::gpu::GuestPacketPoolWindows kPacketPool{
    .kind = psx::gpu::GuestPacketPoolWindows::kWordBounds, .words = {0x80069998, 0, 0x8006B2A4, 0}};

inline constexpr psx::present::LogoTexture kLogoTextures[] = {{512, 256, 0, 0, false}};
constexpr zolte::TitleLogoFacts kLogoFacts{0x800681C8, 11, 0, 0, 0x80067E0C, 0xFFFFFFFFu, 2, kLogoTextures};

// routine is also the guest address that registerOverrides replaces with hudSlide. The remaining
// numbers go unchanged to the shared slide function.
constexpr zolte::HudSlideFacts kHudSlide{.routine = 0x80052498,
                                         .stateA = 1,
                                         .stateB = 4,
                                         .tableA = 0x80063430,
                                         .tableB = 0x80063448,
                                         .largestPosition = 47,
                                         .defaultOffset = 40,
                                         .sideThreshold = 120};

// This native body runs the shared slide logic against this title's facts, in place of the guest
// routine.
void hudSlide(Core& core) { zolte::slideFunction(&core, kHudSlide); }

}  // namespace

// debugMenu_ gets the prefix's frame-cut facts, so it reads the same scene, level and camera words
// as the boot-prefix engine.
Runtime::Runtime()
    : BootPrefixRuntime(kCrt0, kBootPrefixFacts),
      vsync_(kVSync),
      libgpu_(kLibgpu),
      libcd_(kLibcd),
      libgte_(kLibgte),
      debugMenu_(kBootPrefixFacts.frameCut) {}

void Runtime::registerOverrides(Game& game) {
  Core& core = *game.core;
  vsync_.bind(game);
  libgpu_.bind(game);
  libcd_.bind(game);
  libgte_.bind(game);
  // The render facts are a template argument, so each renderer override is specialised on this
  // title's addresses at compile time.
  zolte::registerEngineRenderOverrides<kRenderFacts>(core);
  hud_anchor::registerOverrides(core);
  zolte::registerFollowCamera(core, kFollowCamera);
  psx::cpu::installNativeOverride(core, kHudSlide.routine, "zolte-hud-slide", &hudSlide,
                                  psx::cpu::NativeReturn::Value);
  zolte::installSkyWave(core, kSkyWave);
  zolte::installEffectSpawns(core, kDrawMotion.effects);
  // The log message is fixed text. It is printed whatever the individual installs above did.
  quorin::info("boot",
               "installed Zolte 2's stock libraries and natives for the projection leaves, the mobile visibility "
               "walk, the terrain drawer, the flatten, the HUD anchor, the HUD slide and the sky wave");
  // offReason is empty only when both the strings module digest and its glyph table are set.
  // Otherwise the reason is logged once, here, at registration.
  if (const std::string_view reason = title_strings::offReason(); !reason.empty()) {
    quorin::info("boot", "Zolte 2's menu strings keep the game's bitmap font: {}", reason);
  }
}

std::optional<psx::gpu::PacketPoolExtent> Runtime::packetPool(Core& core) { return kPacketPool.extent(core); }

std::span<const psx::present::OutlineFont> Runtime::outlineFonts(Core&) { return kOutlineFonts; }

std::unique_ptr<zolte::Warp> Runtime::createWarp() { return std::make_unique<Warp>(); }

const zolte::TitleLogoFacts& Runtime::logoFacts() const { return kLogoFacts; }

const zolte::FollowCameraFacts& Runtime::followCamera() const { return kFollowCamera; }

const zolte::DrawMotionFacts& Runtime::drawMotion() const { return kDrawMotion; }

// This is called for each code module the game loads. title_strings acts only on the module whose
// digest it expects.
void Runtime::codeLanded(Core& core, const psx::code_module::Digest& digest) { title_strings::landed(core, digest); }

}  // namespace zolte2
