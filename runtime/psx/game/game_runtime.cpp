/*
 * Gives the neutral answers for GameRuntime's questions. The executable is admitted as the
 * top-level PS-X EXE. There is no session, frame driver or packet pool. The present deadline comes
 * from the Game's pacer, and the panel logo is read from the frame presenter's current record.
 */
#include "runtime/psx/game/game_runtime.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/game/title_session_state.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/packet_pool.h"
#include "runtime/psx/host/logo_image.h"
#include "runtime/psx/present/drawn_logo.h"

namespace psx::game {

psx::cpu::PsxExeLoadResult GameRuntime::admitExecutable(Core& core, std::span<const std::uint8_t> bytes) {
  return psx::cpu::loadTopLevelPsxExe(core, bytes, "boot executable");
}

// With null here the Game has no session, and requireFrameDriver aborts when the driver is null
// too.
std::unique_ptr<TitleSessionState> GameRuntime::createSession(Game&) { return nullptr; }

std::unique_ptr<FrameDriver> GameRuntime::createFrameDriver(Game&) { return nullptr; }

std::optional<psx::gpu::PacketPoolExtent> GameRuntime::packetPool(Core&) { return std::nullopt; }

std::optional<double> GameRuntime::presentDeadline(Core& core, psx::frame::FieldCadence cadence) {
  // The deadline is the pacer's sub-frame time for this cadence.
  return core.requireGame().pacer().subframeDeadline(core, cadence);
}

std::optional<psx::host::LogoImage> GameRuntime::panelLogo(Core& core) {
  const std::span<const psx::present::LogoTexture> textures = logoTextures();
  // No logo without textures, a Game or the title saying it shows its logo.
  if (textures.empty() || core.game == nullptr || !showsOwnLogo(core)) return std::nullopt;
  const psx::present::FrameRecord* record = core.game->framePresenter().currentRecord();
  // Before the first record is sealed there is nothing to read the logo from.
  if (record == nullptr) return std::nullopt;
  return psx::present::drawnLogo(*record, core.gpu().vram(), textures);
}

}  // namespace psx::game
