#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "game/core/effect_motion.h"
#include "game/core/hud_slide.h"
#include "game/core/motion_rules.h"
#include "game/core/sky_wave.h"
#include "game/core/table_slide.h"
#include "game/render/effect_pools.h"
#include "game/render/mobile_record.h"
#include "runtime/psx/present/motion_track.h"

// What moves between two logic frames of the second and third titles, and
// how it blends: the motion tracks and sources their replay frame samples.
namespace zolte {

// A title's own guest word blended on its own (a fade level, say).
struct ExtraTrack {
  std::string_view name;
  std::uint32_t address = 0;
  psx::present::MotionField field;
};

struct DrawMotionFacts {
  std::uint32_t cameraAngles = 0;
  std::uint32_t cameraPosition = 0;
  std::uint32_t player = 0;
  std::uint32_t playerShadow = 0;
  std::uint32_t flame = 0;
  const MobileFacts& mobiles;
  effect_pools::Facts effects;
  std::array<ExtraTrack, 3> extras;
  std::uint32_t extraCount = 0;
  const ConversationSlideFacts* conversation = nullptr;
  const HudSlotFacts& hudSlots;
  const SkyWaveFacts& skyWave;
  const CreditLetterFacts* creditLetters = nullptr;
};

class DrawMotion {
 public:
  DrawMotion(Core& core, const DrawMotionFacts& facts);
  // The tracks point at the rules and liveness held here.
  DrawMotion(const DrawMotion&) = delete;
  DrawMotion& operator=(const DrawMotion&) = delete;

  std::span<const psx::present::MotionTrack> tracks() const { return tracks_; }
  // Effects, conversation slide, HUD slides, sky wave.
  std::span<psx::present::MotionSource* const> sources() const { return sources_; }

  EffectMotion& effects() { return effects_; }
  HudSlide& hudSlide() { return hudSlide_; }
  const SkyWave& skyWave() const { return skyWave_; }

 private:
  ZoltePoses poses_;
  ZolteSurface surface_;
  FlameMotion flame_;
  CreditLetterMotion creditLetters_;
  CreditLetterLiveness creditLetterLiveness_;
  MobileMotion mobiles_;
  EffectMotion effects_;
  ConversationSlide conversationSlide_;
  HudSlide hudSlide_;
  SkyWave skyWave_;
  std::vector<psx::present::MotionTrack> tracks_;
  std::array<psx::present::MotionSource*, 4> sources_;
};

}  // namespace zolte
