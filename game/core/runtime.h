#pragma once
#include <memory>
#include <optional>
#include <span>

#include "game/core/title_logo.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/guest_widescreen_projection.h"

namespace zolte {

class TitleState;
class Warp;

// The shared base of the trilogy's title runtimes: a session per run, paced
// presentation with in-between frames, the session's packet layers for the
// crop and the outline glyphs, and the title-logo gate.
class Runtime : public psx::game::GameRuntime, public psx::present::GuestWidescreenProjection {
 public:
  std::unique_ptr<psx::game::TitleSessionState> createSession(Game& game) override;
  bool interpolates() const override { return true; }
  // Presented fields, not the sub-frame schedule: the trilogy's frames are
  // paced by the fields the guest waited for.
  std::optional<double> presentDeadline(Core& core, psx::frame::FieldCadence cadence) override;
  const psx::present::GuestWidescreenProjection* guestWidescreenProjection() const override { return this; }
  const psx::present::CropUiLayers* cropUiLayers(Core& core) override;
  const psx::present::OutlineGlyphs* outlineGlyphs(Core& core) override;
  bool showsOwnLogo(Core& core) override;
  std::span<const psx::present::LogoTexture> logoTextures() const override;
  // The right-stick camera.
  std::span<const psx::game::TitleIntSetting> titleIntSettings() const override;

  virtual const TitleLogoFacts& logoFacts() const { return kNoLogoFacts; }
  virtual std::unique_ptr<Warp> createWarp() = 0;
  // Empty: the title keeps nothing of its own.
  virtual std::unique_ptr<TitleState> createTitleState();
};

}  // namespace zolte
