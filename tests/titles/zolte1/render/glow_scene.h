#pragma once
#include <cstdint>
#include <utility>
#include <vector>

class Core;

// Glows and sparkles of the first title in the view of effect_fixture.h:
// the first glow record with its rim and anchor, and the sparkle records.
namespace glow_test {

inline constexpr std::uint32_t kGlow = 0x80078800;
inline constexpr std::uint32_t kRim = 0x80110000;
inline constexpr std::uint32_t kAnchor = 0x80110800;
inline constexpr std::uint32_t kGlowColour = 0x00102030;
inline constexpr std::uint32_t kSparkles = 0x80077108;
inline constexpr std::uint32_t kSparkleColour = 0x00405060;

struct Glow {
  std::vector<std::pair<std::int16_t, std::int16_t>> rim;
  std::uint32_t n = 0;  // 0: as many as the rim holds
  std::int32_t depth = 1024;
  std::int32_t up = 0;  // camera-relative: negative is above the view's centre
  std::int32_t radius = 256;
  std::int32_t depthOffset = 0;
};

// One glow 1024 units ahead; its rim offsets scale by radius / depth, so
// an offset of 64 lands 16 pixels from the centre (256, 128).
void placeGlow(Core& core, const Glow& glow);

struct Sparkle {
  std::int32_t screenX = 256;  // where the sparkle's centre lands, at depth 1024
  std::int32_t depth = 1024;
  std::uint8_t life = 10;
  std::uint8_t full = 10;
  std::uint8_t phase = 0;
  std::int8_t spin = 0;
  std::uint8_t depthLimit = 0xFF;
};

void placeSparkle(Core& core, std::uint32_t index, const Sparkle& s);

// One live sparkle in record 0, the others spent.
void placeOneSparkle(Core& core, const Sparkle& s);

}  // namespace glow_test
