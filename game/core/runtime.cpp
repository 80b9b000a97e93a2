#include "game/core/runtime.h"

#include "game/core/right_stick_camera.h"
#include "game/core/session.h"
#include "game/core/warp.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_int_setting.h"

namespace zolte {

std::unique_ptr<psx::game::TitleSessionState> Runtime::createSession(Game&) {
  std::unique_ptr<Warp> warp = createWarp();
  return std::make_unique<Session>(std::move(warp), createTitleState());
}

std::optional<double> Runtime::presentDeadline(Core& core, psx::frame::FieldCadence cadence) {
  return core.requireGame().pacer().presentedFieldsDeadline(core, cadence);
}

const psx::present::CropUiLayers* Runtime::cropUiLayers(Core& core) { return &session(core).packetLayers; }

const psx::present::OutlineGlyphs* Runtime::outlineGlyphs(Core& core) { return &session(core).packetLayers; }

bool Runtime::showsOwnLogo(Core& core) { return titleLogoGateOpen(core, logoFacts()); }

std::span<const psx::present::LogoTexture> Runtime::logoTextures() const { return logoFacts().textures; }

std::span<const psx::game::TitleIntSetting> Runtime::titleIntSettings() const {
  return {&rightStickCameraSetting(), 1};
}

std::unique_ptr<TitleState> Runtime::createTitleState() { return nullptr; }

}  // namespace zolte
