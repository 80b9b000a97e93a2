#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "game/render/mobile_record_motion.h"
#include "runtime/psx/present/motion_track.h"

class Core;

// The hand-written blends of the trilogy's moving records, where per-word
// kinds fall short.
namespace zolte {

struct MobileFacts {
  // The word holding the address of the table of mobile records.
  std::uint32_t tableWord = 0;
  // The model table: one model word per mobile class.
  std::uint32_t models = 0;
};

// Words a track's rule blends; the per-field kind is not used.
inline constexpr auto kByRule = static_cast<psx::present::Motion>(7);

// The player's two keyframed poses: fields 0x14, 0x18 (the animation words)
// and 0x1C (the frame bytes of both in its low half).
class ZoltePoses final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

// The surface the player stands on: a packed height byte, two signed
// distances and the surface's rotation; parts blend only while both frames
// had them.
class ZolteSurface final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

// The flame's position, unless its animation key went back (a new flame).
class FlameMotion final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

// A credit letter: three 8-bit angles, a signed height and a pair of halves.
class CreditLetterMotion final : public psx::present::MotionRule {
 public:
  void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const override;
};

struct CreditLetterFacts {
  std::uint32_t lettersTable = 0;  // the word holding the letters' address
  std::uint32_t gameStateWord = 0;
  std::uint32_t creditsState = 0;
};

// Credit letters move only while the credits roll.
class CreditLetterLiveness final : public psx::present::MotionLiveness {
 public:
  explicit CreditLetterLiveness(const CreditLetterFacts* facts) : facts_(facts) {}
  void sample(Core& core) override;
  bool live(std::uint32_t) const override { return live_; }

 private:
  const CreditLetterFacts* facts_;
  bool live_ = false;
};

// The mobile objects: three 12-bit angles blended the short way round while
// both frames flag them.
class MobileMotion final : public MobileRecordMotion {
 public:
  // Sampled in this order; the angles' high bytes are in the word at 0x44,
  // their low nibbles and the flag (bit 30) in the word at 0x54.
  static constexpr std::array<psx::present::MotionField, 8> kFields = {{{0x0C, kByRule},
                                                                        {0x10, kByRule},
                                                                        {0x14, kByRule},
                                                                        {0x3C, kByRule},
                                                                        {0x40, kByRule},
                                                                        {0x44, kByRule},
                                                                        {0x54, kByRule},
                                                                        {0x34, kByRule}}};

  MobileMotion(Core& core, const MobileFacts& facts)
      : MobileRecordMotion(kFields, keyframe_blend::Progress{0}), core_(core), facts_(facts) {}
  bool sharesLayout(std::uint32_t mobileClass, keyframe_blend::Pose pose) const override;
  std::optional<keyframe_blend::Loop> loopOf(std::uint32_t mobileClass, std::uint32_t slot) const override;
  void finish(const Samples& samples, const Record& from, const Record& to, const mobile_record::Between& between,
              float t, Record& out) const override;

 private:
  Core& core_;
  const MobileFacts& facts_;
};

}  // namespace zolte
