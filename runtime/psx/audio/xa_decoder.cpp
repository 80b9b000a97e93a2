/*
 * Decodes one XA audio sector of 18 sound groups into interleaved stereo 16-bit frames. Each
 * 128-byte group holds 16 header bytes followed by 28 rows of 4 bytes. A 4-bit sector has 8 units
 * per group and an 8-bit one has 4; each unit is 28 samples, each predicted from the two previous
 * samples of its channel. history carries those two samples per channel across calls, so
 * consecutive sectors of one stream must share it.
 */
#include "runtime/psx/audio/xa_decoder.h"

#include <algorithm>
#include <array>

namespace psx::audio {
namespace {

constexpr std::size_t kSubheader = 16;
constexpr std::size_t kGroups = 24;
constexpr std::size_t kGroupBytes = 128;
constexpr int kGroupCount = 18;
constexpr int kSamplesPerUnit = 28;

constexpr std::uint8_t kStereo = 0x01;
constexpr std::uint8_t kHalfRate = 0x04;
constexpr std::uint8_t kEightBit = 0x10;

// Weights in 1/64 for the newer and the older previous sample.
constexpr std::array<std::array<std::int32_t, 2>, 16> kFilterWeights{{
    {0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60},
}};

std::uint32_t rateOf(std::uint8_t coding) { return (coding & kHalfRate) != 0 ? 18'900 : 37'800; }

}  // namespace

XaFormat xaSectorFormat(const std::uint8_t* sector) {
  const std::uint8_t coding = sector[kSubheader + 3];
  // Example: 4-bit mono is 18 groups × 8 units × 28 samples = 4,032 frames. Stereo halves that to
  // 2,016, and 8-bit gives 2,016 mono or 1,008 stereo.
  std::uint32_t frames = (coding & kEightBit) != 0 ? 2016 : 4032;
  if ((coding & kStereo) != 0) frames /= 2;
  return {rateOf(coding), frames};
}

XaFormat decodeXaSector(const std::uint8_t* sector, std::int16_t* frames, std::int16_t history[2][2]) {
  const std::uint8_t coding = sector[kSubheader + 3];
  const bool stereo = (coding & kStereo) != 0;
  const bool eightBit = (coding & kEightBit) != 0;
  const int units = eightBit ? 4 : 8;
  std::array<std::uint32_t, 2> written{};
  for (int g = 0; g < kGroupCount; ++g) {
    const std::uint8_t* group = sector + kGroups + g * kGroupBytes;
    for (int u = 0; u < units; ++u) {
      // Unit headers sit at group bytes 0–3 and 8–11, each repeated four bytes later at 4–7 and
      // 12–15.
      const int at = u < 4 ? u : u + 4;
      const std::uint8_t head = group[at];
      const std::uint8_t copy = group[at + 4];
      const int channel = stereo && (u & 1) != 0 ? 1 : 0;
      // Filter numbers 5 to 15 index all-zero weights, so those units add no prediction.
      const std::int32_t k0 = kFilterWeights[head >> 4][0];
      const std::int32_t k1 = kFilterWeights[head >> 4][1];
      const int shift = head & 15;
      std::int32_t older = history[channel][0];
      std::int32_t newer = history[channel][1];
      std::array<std::int16_t, kSamplesPerUnit> out;
      for (int j = 0; j < kSamplesPerUnit; ++j) {
        std::int16_t raw;
        if (eightBit) {
          // 8-bit units take a whole byte per row; 4-bit units take a nibble, with odd units using
          // the high one. Either way the value lands in the top bits of the int16, so the shift
          // below scales it with its sign.
          raw = static_cast<std::int16_t>(group[16 + 4 * j + u] << 8);
        } else {
          const std::uint8_t byte = group[16 + 4 * j + u / 2];
          raw = static_cast<std::int16_t>(((u & 1) != 0 ? byte >> 4 : byte & 15) << 12);
        }
        // Example: filter 1 (60/64), newer 640 and a zero nibble give 0 + 600 = 600.
        const std::int32_t sample = (std::int32_t{raw} >> shift) + ((newer * k0 + older * k1) >> 6);
        older = newer;
        newer = std::clamp(sample, -32768, 32767);
        out[j] = static_cast<std::int16_t>(newer);
      }
      history[channel][0] = static_cast<std::int16_t>(older);
      history[channel][1] = static_cast<std::int16_t>(newer);
      // A damaged header says nothing trustworthy about the unit's samples.
      if (head != copy) out.fill(0);
      // Mono units fill both sides of each frame. Stereo units alternate: even units go left, odd
      // units go right.
      const int targets = stereo ? 1 : 2;
      for (int t = 0; t < targets; ++t) {
        const int side = stereo ? channel : t;
        const std::uint32_t first = written[side];
        for (int j = 0; j < kSamplesPerUnit; ++j) frames[2 * (first + j) + side] = out[j];
      }
      written[channel] += kSamplesPerUnit;
      if (!stereo) written[1] += kSamplesPerUnit;
    }
  }
  return {rateOf(coding), written[0]};
}

}  // namespace psx::audio
