#pragma once
#include <cstdint>
#include <vector>

#include "tests/support/cd_sector.h"

namespace audio_test {

// Coding bits of the subheader.
inline constexpr std::uint8_t kStereo = 0x01;
inline constexpr std::uint8_t kHalfRate = 0x04;
inline constexpr std::uint8_t kEightBit = 0x10;
// Real-time Form 2 audio, as the drive routes it for playback.
inline constexpr std::uint8_t kAudioSubmode = test_support::kSubmodeRealTime | test_support::kSubmodeForm2 |
                                              test_support::kSubmodeAudio;

// The Form 2 payload of an audio sector: every unit of every sound group
// has `header` (and its copy) and every data byte is `data`.
std::vector<std::uint8_t> xaPayload(std::uint8_t header, std::uint8_t data);

test_support::Subheader audioSubheader(std::uint8_t coding, std::uint8_t channel = 0, std::uint8_t file = 1);

// A whole raw audio sector at `lba`.
test_support::RawSector audioSector(std::uint8_t coding, std::uint8_t data, std::int32_t lba = 0,
                                    std::uint8_t header = 0x00);

}  // namespace audio_test
