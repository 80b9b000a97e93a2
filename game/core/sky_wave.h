#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/psx/present/motion_track.h"

// The sky objects' wave: each object's height is a sine table sample at a
// phase of the guest clock; an in-between draws it at the blended clock,
// with the sample interpolated between two table entries.
namespace zolte {

struct SkyWaveFacts {
  std::uint32_t consumer = 0;           // the guest routine that draws with the wave
  std::uint32_t objectStackOffset = 0;  // the object number at sp + this on entry
  std::uint32_t clockWord = 0;
  std::uint32_t waveTable = 0;  // 256 signed halfwords
  std::uint32_t output = 0;     // two consecutive halfwords
  std::uint32_t clockRate = 0;
  std::uint32_t objectRate = 0;
  std::uint32_t baseValue = 0;
};

struct SkyWaveDraw {
  std::uint32_t object = 0;
  float t = 0;
};

class SkyWave final : public psx::present::MotionSource {
 public:
  explicit SkyWave(const SkyWaveFacts* facts) : facts_(facts) {}

  std::string_view name() const override { return "sky wave"; }
  void sample(Core& core) override;
  // Writes nothing: the consumer's override blends when the guest draws.
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;
  // The wave value of an object at the blended clock; nothing before two
  // clocks were sampled.
  std::optional<std::uint16_t> between(Core& core, SkyWaveDraw draw) const;

 private:
  const SkyWaveFacts* facts_;
  std::uint32_t earlierClock_ = 0;
  bool earlierValid_ = false;
  std::uint32_t currentClock_ = 0;
  bool currentValid_ = false;
};

// Installs "zolte-sky-wave" at the consumer; it blends with the sky wave of
// the boot-prefix frame driver it runs under.
void installSkyWave(Core& core, const SkyWaveFacts& facts);
// Its body: during an in-between the output holds the blended wave before
// the guest consumer runs.
void skyWaveConsumer(Core& core, const SkyWaveFacts& facts, const SkyWave& wave);

}  // namespace zolte
