#pragma once
#include <cstdint>

namespace psx::cd {

// The drive speaks positions in binary-coded decimal; values here are 0 to 99.
constexpr std::uint8_t toBcd(std::uint32_t value) { return static_cast<std::uint8_t>(value + (value / 10) * 6); }
constexpr std::uint32_t fromBcd(std::uint8_t bcd) { return bcd - (bcd / 16u) * 6u; }
constexpr bool isBcd(std::uint8_t byte) { return (byte & 0x0F) <= 9 && (byte >> 4) <= 9; }

// The two seconds before the first track: sector 0 lies at 00:02:00.
inline constexpr std::int32_t kPregapSectors = 150;
// The track number the subchannel gives in the lead-out.
inline constexpr std::uint8_t kLeadOutTrack = 0xAA;

// 75 frames a second, 60 seconds a minute.
struct Msf {
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t frame;
};
constexpr Msf msfOf(std::uint32_t frames) {
  return {toBcd(frames / 4500), toBcd((frames / 75) % 60), toBcd(frames % 75)};
}

}  // namespace psx::cd
