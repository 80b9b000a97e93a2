#pragma once
#include <array>
#include <cstdint>

class Core;

// A flame scene of the first title in guest RAM, over the effects view: the
// flame anchor, the stored rotation of the player model's part 1, the tip
// colours and ribbon textures of both widths, and the parts' samples.
namespace flame_test {

inline constexpr std::uint32_t kRoutine = 0x80058D64;
inline constexpr std::uint32_t kAnchor = 0x800786C8;
inline constexpr std::uint32_t kPartRotation = 0x80078780;
inline constexpr std::uint32_t kWideSwitch = 0x80078764;
inline constexpr std::uint32_t kStages = 0x800786E8;
inline constexpr std::uint32_t kTails = 0x800786F0;
inline constexpr std::uint32_t kStageWords = 0x8006D948;
inline constexpr std::uint32_t kSamples = 0x8006DAA8;
inline constexpr std::uint32_t kTipColours = 0x8006E1A8;
inline constexpr std::uint32_t kRibbonTexture = 0x800786D8;
inline constexpr std::uint32_t kSaveArea = 0x80077DD8;

inline constexpr std::uint32_t kLeftUv = 0x7A001020;
inline constexpr std::uint32_t kRightUv = 0x00153F20;
inline constexpr std::uint32_t kWideLeftUv = 0x7B002040;
inline constexpr std::uint32_t kWideRightUv = 0x00164F40;
inline constexpr std::array<std::uint32_t, 4> kTipColourWords = {0x30FF8000, 0x30804000, 0x30402000, 0x30201000};
inline constexpr std::array<std::uint32_t, 4> kWideTipColours = {0x30FFC000, 0x30C06000, 0x30603000, 0x30301800};

inline constexpr std::uint32_t sampleBase(std::uint32_t part) {
  return kSamples + (part < 4 ? 192 * part : 256 * part - 256);
}

struct SamplePoint {
  std::int16_t x = 0;  // x'
  std::int16_t y = 0;  // y'
  std::int16_t z = 0;
  std::uint8_t angle = 0;
};

void placeSample(Core& core, std::uint32_t part, std::uint32_t index, const SamplePoint& s);

// Part `part` at stage 1 with its tail at sample `tail`.
void placeStage(Core& core, std::uint32_t part, std::uint32_t tipIndex, std::int8_t tail, std::uint32_t length,
                std::uint32_t age);

// The anchor 1000 ahead of the camera, the stored rotation of part 1 the
// identity, the tip colours and ribbon textures of both widths.
void placeScene(Core& core);

// A part whose tip sample 7 lies 1000 further on and 200 to the right, its
// base sample 5 at 250 further on, and its samples 3, 1 and 0 at 0, -200
// and -200: the ribbon passes 5, 3, 1 and then half a step to 0.
void placeFlame(Core& core, std::uint32_t part);

}  // namespace flame_test
