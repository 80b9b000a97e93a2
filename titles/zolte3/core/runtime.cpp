/*
 * Builds the third title's runtime from constant records: the stock VSync, libcd and libgte
 * bindings, a mobile teleport, a debug menu over the warp worlds, and the title logo facts.
 * registerOverrides wires the libraries and native overrides into a game in a fixed sequence and
 * logs what was installed. It also logs why the text sprites keep their bitmaps when that reason
 * is non-empty. The remaining methods either hand out constant facts or create per-session objects
 * such as the title state and the warp.
 */
#include "titles/zolte3/core/runtime.h"

#include "game/core/effect_motion.h"
#include "game/core/right_stick_camera.h"
#include "game/core/sky_wave.h"
#include "game/render/engine/engine_render_overrides.h"
#include "game/render/hud/zolte3_hud_anchor.h"
#include "game/render/hud/zolte3_hud_slide.h"
#include "game/render/hud/zolte3_title_state.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "titles/zolte3/core/warp.h"
#include "titles/zolte3/core/boot_prefix_records.h"
#include "titles/zolte3/core/outline_fonts.h"
#include "titles/zolte3/core/render_facts.h"

namespace zolte3 {
namespace {

constexpr psx::hle::StockVSync kVSync{0x8005956C, 0x8006B480};
// Reads report completion at once, as ReadTiming::kAtOnce selects, through ready slot 0x8006B3D0
// with argument 2.
constexpr psx::cd::StockLibcdRecord kLibcd{.read = 0x8005D96C,
                                           .command = 0x8005E0BC,
                                           .sync = 0x8005E074,
                                           .readySlot = 0x8006B3D0,
                                           .readyArgument = 2,
                                           .raisesCompletion = 1,
                                           .completionTiming = psx::cd::ReadTiming::kAtOnce};
constexpr psx::hle::StockLibgte kLibgte{0x8005D35C, 0};

inline constexpr psx::present::LogoTexture kLogoTextures[] = {{512, 0, 512, 0, true}};
// Reuses game-state word 0x8006E344 with title state 11, the same pair as
// kScreenStates.titleScreen and warp.cpp's kTitleScreen, and the title-step byte 0x8007F12C that
// warp.cpp reads.
constexpr zolte::TitleLogoFacts kLogoFacts{0x8006E344, 11, 0, 0, 0x8007F12C, 0x00FF00FF, 0x00010001, kLogoTextures};

// No tap-start state is given for this title, so the debug menu gets nullopt there.
constexpr zolte::ScreenStates kScreenStates{.gameplay = 0, .titleScreen = 11, .tapStart = std::nullopt};
constexpr zolte::CreditsCheat kCreditsCheat{.routine = 0x80017B7C, .argument = 1};

}  // namespace

// Members are built in their order of declaration in runtime.h, which puts teleport_ before
// debugMenu_, which takes its address. That header order must be kept.
Runtime::Runtime()
    : BootPrefixRuntime(kCrt0, kBootPrefixFacts),
      vsync_(kVSync),
      libcd_(kLibcd),
      libgte_(kLibgte),
      teleport_(0x8006E344, 0x8006C550, 0x80070328),
      debugMenu_(&Warp::worlds, &teleport_, kBootPrefixFacts.frameCut, kScreenStates, kCreditsCheat) {}

// VSync and libcd are bound first, then the HUD, camera, sky-wave and effect hooks, then libgte,
// and the engine render overrides last, with kRenderFacts fixed at compile time.
void Runtime::registerOverrides(Game& game) {
  Core& core = *game.core;
  vsync_.bind(game);
  libcd_.bind(game);
  hud_anchor::registerOverrides(core);
  hud_slide::registerOverrides(core);
  zolte::registerFollowCamera(core, kFollowCamera);
  zolte::installSkyWave(core, kSkyWave);
  zolte::installEffectSpawns(core, kDrawMotion.effects);
  libgte_.bind(game);
  zolte::registerEngineRenderOverrides<kRenderFacts>(core);
  quorin::info("boot",
               "installed Zolte 3's stock libraries and natives for the projection offset leaf, the mobile "
               "visibility walk, the terrain drawer, the flatten and the HUD anchor");
  // This logs only while atlasOffReason returns text, which happens while the atlas glyph span is
  // empty.
  if (const std::string_view reason = sprite_fonts::atlasOffReason(); !reason.empty()) {
    quorin::info("boot", "Zolte 3's text sprites keep the game's bitmaps: {}", reason);
  }
}

std::unique_ptr<zolte::TitleState> Runtime::createTitleState() {
  // Each session's title state receives both fonts, even when the atlas face has no glyphs.
  return std::make_unique<TitleState>(kTextFont, sprite_fonts::kAtlasFontFace);
}

std::span<const psx::present::OutlineFont> Runtime::outlineFonts(Core& core) {
  // The span comes from the session title state's font tracker, so it can differ between calls as
  // the game's records change.
  return titleState(core).fonts.follow(core);
}

std::unique_ptr<zolte::Warp> Runtime::createWarp() { return std::make_unique<Warp>(); }

const zolte::TitleLogoFacts& Runtime::logoFacts() const { return kLogoFacts; }

const zolte::FollowCameraFacts& Runtime::followCamera() const { return kFollowCamera; }

const zolte::DrawMotionFacts& Runtime::drawMotion() const { return kDrawMotion; }

}  // namespace zolte3
