#pragma once
#include <array>
#include <span>
#include <vector>

#include "runtime/psx/present/motion_track.h"
#include "titles/zolte1/core/keyframe_motion.h"
#include "titles/zolte1/core/motion_rules.h"
#include "titles/zolte1/core/motion_sources.h"

class Core;

namespace zolte1 {

class NativeState;

// What moves between two logic frames of the first title: its motion tracks
// over the game's tables, the rules of the records that need them and its
// hand-written sources.
class DrawMotion {
 public:
  static constexpr std::size_t kTracks = 19;

  DrawMotion(Core& core, NativeState& state);
  // The tracks point at the rules and liveness held here.
  DrawMotion(const DrawMotion&) = delete;
  DrawMotion& operator=(const DrawMotion&) = delete;

  std::span<const psx::present::MotionTrack> tracks() const { return tracks_; }
  // Texture scroll, title slide, screen fade, guardian shrink, exit fade.
  std::span<psx::present::MotionSource* const> sources() const { return sources_; }

  const ScreenFade& screenFade() const { return screenFade_; }
  const ExitFade& exitFade() const { return exitFade_; }
  const GuardianShrink& guardianShrink() const { return guardianShrink_; }

 private:
  CameraMotion camera_;
  ZoltePoses poses_;
  MobileMotion mobiles_;
  ParticleMotion particles_;
  SparkleMotion sparkles_;
  FlameMotion flame_;
  TextureScroll textureScroll_;
  TitleSlide titleSlide_;
  ScreenFade screenFade_;
  GuardianShrink guardianShrink_;
  ExitFade exitFade_;
  TallyLiveness tally_;
  std::array<psx::present::MotionSource*, 5> sources_;
  std::vector<psx::present::MotionTrack> tracks_;
};

}  // namespace zolte1
