#pragma once
#include <cstdint>

// CD-ROM XA ADPCM audio sectors: 18 sound groups of 128 bytes from byte 24
// of the raw 2,352-byte sector, coded 4 or 8 bits a sample, mono or stereo,
// at 37,800 or 18,900 Hz.
namespace psx::audio {

inline constexpr std::uint32_t kXaMaxFrames = 4032;

struct XaFormat {
  std::uint32_t rate = 0;
  std::uint32_t frames = 0;
  bool operator==(const XaFormat&) const = default;
};

// From the coding byte alone.
XaFormat xaSectorFormat(const std::uint8_t* sector);

// Decodes the raw sector into interleaved left/right frames (room for
// kXaMaxFrames); mono sectors give both channels the same samples.
// `history` holds per channel the older and the newer previous sample and
// carries them from sector to sector.
XaFormat decodeXaSector(const std::uint8_t* sector, std::int16_t* frames, std::int16_t history[2][2]);

}  // namespace psx::audio
