#include "titles/zolte1/core/player/native_cutscene.h"

#include <atomic>
#include <utility>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kLayout = 0x80075680;
constexpr std::uint32_t kFirstRecord = 0x80075828;
constexpr std::uint32_t kCameraPosition = 0x80076DF8;
constexpr std::uint32_t kCameraAngles = 0x80076E1C;
constexpr std::uint32_t kCameraKeyBytes = 24;
// Layout record fields.
constexpr std::uint32_t kTick = 0;
constexpr std::uint32_t kObjectCount = 12;
constexpr std::uint32_t kCameraKeys = 16;
constexpr std::uint32_t kObjectKeys = 20;
// The animations of a cutscene object run at frames of this many each.
constexpr std::uint32_t kFramesPerAnimation = 60;
constexpr std::uint32_t kRamBase = 0x80000000;
constexpr std::uint32_t kRamEnd = kRamBase + mobile::kMainRamBytes;

// lo and hi as the guest's DIV leaves them: quotient and remainder.
std::pair<std::uint32_t, std::uint32_t> divide(Core& core, std::uint32_t numerator, std::uint32_t denominator) {
  psx::cpu::divide(core, {numerator, denominator});
  return {core.lo, core.hi};
}

// One key coordinate: ten bits in units of 256, blended between two keys by
// the fraction in 64ths.
std::uint32_t blend(std::uint32_t from, std::uint32_t to, std::uint32_t fraction) {
  return (from * (64 - fraction) + to * fraction) >> 6;
}

// Each cutscene object's frame and place follow from the tick alone: its
// animation speed picks how many ticks a frame lasts, and its keys hold one
// packed position per frame.
void apply_cutscene_layout_tick(Core& core) {
  static std::atomic<bool> logged{false};
  const std::uint32_t layout = core.mem_r32(kLayout);
  const std::uint32_t tick = core.mem_r32(layout + kTick);
  const std::uint32_t key = core.mem_r32(layout + kCameraKeys) + kCameraKeyBytes * (tick >> 1);
  for (std::uint32_t i = 0; i < 3; ++i) store32(core, kCameraPosition + 4 * i, core.mem_r32(key + 4 * i));
  for (std::uint32_t i = 0; i < 3; ++i) store16(core, kCameraAngles + 2 * i, core.mem_r32(key + 12 + 4 * i));
  const auto count = static_cast<std::int32_t>(core.mem_r32(layout + kObjectCount));
  core.gpr[kV0] = static_cast<std::uint32_t>(count);
  core.gpr[kV1] = core.mem_r32(layout + kCameraKeys);
  if (count <= 0) return;
  // The objects' records must lie in main RAM; a count reaching past its
  // end is corrupt, and the objects that fit are placed.
  const std::uint32_t first = core.mem_r32(kFirstRecord);
  const std::uint32_t fitting = first - kRamBase < mobile::kMainRamBytes ? (kRamEnd - first) / mobile::kRecordBytes : 0;
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(count); ++k) {
    if (k == fitting) {
      guestDataFault(logged,
                     "apply_cutscene_layout_tick: layout 0x{:08X} counts {} objects from 0x{:08X}; {} fit in RAM",
                     layout, count, first, fitting);
      break;
    }
    const std::uint32_t record = first + mobile::kRecordBytes * k;
    core.gpr[kV1] = record;
    const std::uint32_t header = core.mem_r32(mobile::kClassTable + 4 * (k + 1));
    const std::uint32_t animation = core.mem_r32(header + mobile::kClassAnimations);
    const std::int32_t speed = loadSigned8(core, animation + mobile::kAnimationSpeed);
    std::uint32_t frame = 0;
    std::uint32_t fraction = 0;
    switch (speed) {
      case 16:
        frame = tick >> 3;
        fraction = (tick * 8) & 0x38;
        break;
      case 32:
        frame = tick >> 2;
        fraction = (tick & 3) << 4;
        break;
      case 21: {
        const auto [quotient, remainder] = divide(core, tick, 6);
        frame = quotient;
        fraction = remainder * 10;
        break;
      }
      default:
        frame = tick >> 1;
        fraction = (tick & 1) << 5;
        break;
    }
    const auto [animationNow, frameNow] = divide(core, frame, kFramesPerAnimation);
    const auto [animationNext, frameNext] = divide(core, frame + 1, kFramesPerAnimation);
    store8(core, record + mobile::kAnimation, animationNow);
    store8(core, record + mobile::kAnimation + 1, animationNext);
    store8(core, record + mobile::kFrame, frameNow);
    store8(core, record + mobile::kFrame + 1, frameNext);
    store8(core, record + mobile::kFraction, fraction);
    const std::uint32_t keys = core.mem_r32(layout + kObjectKeys + 4 * k) + 4 * frame;
    const std::uint32_t from = core.mem_r32(keys);
    const std::uint32_t to = core.mem_r32(keys + 4);
    store32(core, record + mobile::kPosition, blend((from >> 12) & 0x3FF00, (to >> 12) & 0x3FF00, fraction));
    store32(core, record + mobile::kPosition + 4, blend((from >> 2) & 0x3FF00, (to >> 2) & 0x3FF00, fraction));
    store32(core, record + mobile::kPosition + 8, blend((from & 0x3FF) << 8, (to & 0x3FF) << 8, fraction));
  }
  core.gpr[kV0] = 0;
}

}  // namespace

void registerCutsceneOverrides(Core& core) {
  installNative(core, 0x8002BFE0, "apply_cutscene_layout_tick", &apply_cutscene_layout_tick);
}

}  // namespace zolte1::native
