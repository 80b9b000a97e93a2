/*
 * Blends a guest sky object's wave value for in-between frames. SkyWave::sample records the guest
 * clock word on each call and keeps the previous reading. write reports one source without writing
 * memory. The native override installed at the consumer routine reads the object number from the
 * guest stack and asks between for the wave at the replay time. It stores that value into both
 * output halfwords and then runs the original consumer.
 */
#include "game/core/sky_wave.h"

#include <cmath>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/replay_frame.h"

namespace zolte {

namespace {
// General-purpose register 29 is the MIPS stack pointer; the object number is read relative to it.
constexpr unsigned kSp = 29;
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

// Override body: it uses the facts and sky wave of this Core's boot-prefix runtime and frame
// driver.
void skyWaveOverride(Core& core) {
  skyWaveConsumer(core, bootPrefixRuntime(core).drawMotion().skyWave, bootPrefixDriver(core).motion().skyWave());
}
}  // namespace

void SkyWave::sample(Core& core) {
  if (facts_ == nullptr) return;
  // The previous reading moves down before the new one is taken, so between needs two sample calls
  // before it answers.
  earlierClock_ = currentClock_;
  earlierValid_ = currentValid_;
  currentClock_ = core.mem_r32(facts_->clockWord);
  currentValid_ = true;
}

psx::present::MotionCount SkyWave::write(psx::present::GuestRedraw&, float) const {
  if (facts_ == nullptr) return {0, 0};
  // The second count stays 1 until an earlier clock exists, so the source is unpaired on its first
  // sample.
  return {1, earlierValid_ ? 0u : 1u};
}

std::optional<std::uint16_t> SkyWave::between(Core& core, SkyWaveDraw draw) const {
  if (facts_ == nullptr || !earlierValid_ || !currentValid_) return std::nullopt;
  // Phase at the earlier clock, reduced mod 256: clockRate 3, earlierClock 10, objectRate 16 and
  // object 2 give (30 + 32) % 256 = 62.
  const std::uint32_t base = (facts_->clockRate * earlierClock_ + facts_->objectRate * draw.object) % 256;
  // Unsigned subtraction cast to signed: a clock that wrapped still gives a small positive step,
  // and one that went back gives a negative one.
  const auto advance = static_cast<std::int32_t>(currentClock_ - earlierClock_);
  // Continuing the example: an advance of 1 at t 0.5 gives phase 62 + 0.5 * 3 * 1 = 63.5, so
  // entries 63 and 64 are blended half and half.
  const double phase = base + static_cast<double>(draw.t) * facts_->clockRate * advance;
  const double whole = std::floor(phase);
  const auto fraction = static_cast<float>(phase - whole);
  // Both samples wrap round the 256-entry table.
  const auto i = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
  const auto sample = [&](std::uint32_t entry) {
    // The entry times two is masked with 0x1FE, which keeps the byte offset within the 256
    // halfwords; entry 256 reads entry 0.
    return static_cast<std::int16_t>(core.mem_r16(facts_->waveTable + ((2 * entry) & 0x1FE)));
  };
  const std::int32_t s0 = sample(i);
  const std::int32_t s1 = sample(i + 1);
  const long r = std::lround(static_cast<double>(fraction) * (s1 - s0) + s0);
  // Shifting right by four divides the interpolated sample by 16 before baseValue is added; the
  // sum is truncated to 16 bits.
  return static_cast<std::uint16_t>((r >> 4) + facts_->baseValue);
}

void installSkyWave(Core& core, const SkyWaveFacts& facts) {
  psx::cpu::installNativeOverride(core, facts.consumer, "zolte-sky-wave", skyWaveOverride,
                                  psx::cpu::NativeReturn::Value);
}

void skyWaveConsumer(Core& core, const SkyWaveFacts& facts, const SkyWave& wave) {
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  // The output is replaced only during a replayed in-between, when the replay frame gives a time;
  // otherwise the guest runs unchanged.
  if (const std::optional<float> t = replay != nullptr ? replay->replayTime() : std::nullopt) {
    const std::uint32_t object = core.mem_r32(core.gpr[kSp] + facts.objectStackOffset);
    if (const std::optional<std::uint16_t> drawn = wave.between(core, {object, *t})) {
      const std::uint16_t stored = core.mem_r16(facts.output);
      // Both output halfwords get the same blended value; the value read before is kept only for
      // the debug line.
      core.mem_w16(facts.output, *drawn, kStore);
      core.mem_w16(facts.output + 2, *drawn, kStore);
      quorin::debug("motion", "sky wave object {} at t {}: stored 0x{:04X}, drawn 0x{:04X}", object, *t, stored,
                    *drawn);
    }
  }
  // The original guest routine runs in every case afterwards, so it consumes the overwritten
  // output.
  psx::cpu::callOriginalOrPropagate(core, facts.consumer);
}

}  // namespace zolte
