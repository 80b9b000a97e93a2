#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "devices/spu/spu.h"

// A guest-like SPU program, made only of register writes: ADPCM instruments
// uploaded through the transfer port, a reverb set-up and up to 24 voices
// keyed on. The tests digest what it plays; the benchmark times it.
namespace spu_program {

inline constexpr std::uint32_t kWindow = 0x1F801C00;

inline void reg(std::uint32_t offset, std::uint16_t value) { SPU_Write(0, kWindow + offset, value); }
inline void voiceReg(unsigned voice, std::uint32_t offset, std::uint16_t value) { reg(voice * 16 + offset, value); }

enum BlockFlag : std::uint16_t { kEnd = 1, kRepeat = 2, kLoopStart = 4 };

// One 16-byte ADPCM block: the header, then 28 nibbles, lowest first.
inline std::array<std::uint16_t, 8> block(unsigned shift, unsigned filter, unsigned flags,
                                          const std::array<std::uint8_t, 28>& nibbles) {
  std::array<std::uint16_t, 8> out{};
  out[0] = static_cast<std::uint16_t>((shift & 0xF) | (filter & 0xF) << 4 | (flags & 0xFF) << 8);
  for (unsigned i = 0; i < 28; ++i) out[1 + i / 4] |= static_cast<std::uint16_t>((nibbles[i] & 0xF) << (4 * (i % 4)));
  return out;
}

// Halfwords to sound RAM at a halfword address (a multiple of 4), the way a
// game without DMA sends them.
inline void upload(std::uint32_t address, const std::vector<std::uint16_t>& halfwords) {
  reg(0x1A6, static_cast<std::uint16_t>(address >> 2));
  for (std::uint16_t halfword : halfwords) reg(0x1A8, halfword);
}

inline void append(std::vector<std::uint16_t>& out, const std::array<std::uint16_t, 8>& b) {
  out.insert(out.end(), b.begin(), b.end());
}

// Nibbles of a rising and falling ramp, so filtered blocks make a wave.
inline std::array<std::uint8_t, 28> ramp(unsigned phase) {
  std::array<std::uint8_t, 28> nibbles{};
  for (unsigned i = 0; i < 28; ++i) {
    const unsigned t = (i + phase) % 14;
    nibbles[i] = static_cast<std::uint8_t>(t < 7 ? t : 0xF - (t - 7));
  }
  return nibbles;
}

// Instrument start addresses in halfwords.
inline constexpr std::uint32_t kWave = 0x1000;    // four blocks, loops over the last three
inline constexpr std::uint32_t kSquare = 0x1040;  // two blocks, loops over both
inline constexpr std::uint32_t kClipped = 0x1060; // one block with an out-of-range shift, loops
inline constexpr std::uint32_t kOneShot = 0x1070; // two blocks, ends without repeat (no voice by default)
inline constexpr std::uint32_t kReverbArea = 0x3C000;

inline void uploadInstruments() {
  std::vector<std::uint16_t> wave;
  append(wave, block(8, 1, 0, ramp(0)));
  append(wave, block(6, 2, kLoopStart, ramp(3)));
  append(wave, block(7, 3, 0, ramp(5)));
  append(wave, block(5, 4, kEnd | kRepeat, ramp(9)));
  upload(kWave, wave);

  std::array<std::uint8_t, 28> high{};
  std::array<std::uint8_t, 28> low{};
  high.fill(0x7);
  low.fill(0x9);
  std::vector<std::uint16_t> square;
  append(square, block(4, 0, kLoopStart, high));
  append(square, block(4, 0, kEnd | kRepeat, low));
  upload(kSquare, square);

  std::vector<std::uint16_t> clipped;
  append(clipped, block(13, 0, kLoopStart | kEnd | kRepeat, ramp(2)));
  upload(kClipped, clipped);

  std::vector<std::uint16_t> oneShot;
  append(oneShot, block(3, 1, 0, ramp(7)));
  append(oneShot, block(3, 1, kEnd, ramp(1)));
  upload(kOneShot, oneShot);
}

// A room-sized reverb: offsets in 8-byte units from the work area.
inline void setUpReverb() {
  static constexpr std::uint16_t kRoom[32] = {
      0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
      0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
  reg(0x1A2, static_cast<std::uint16_t>(kReverbArea >> 2));
  for (unsigned i = 0; i < 32; ++i) reg(0x1C0 + 2 * i, kRoom[i]);
  reg(0x184, 0x3000);
  reg(0x186, 0x3000);
}

// `voices` voices on the looping instruments in turn, each with its own pitch,
// envelope and volume, all through the reverb; voice 5 plays noise and
// voice 7 is pitch-modulated by voice 6 (when there are that many).
inline void start(unsigned voices) {
  uploadInstruments();
  setUpReverb();
  reg(0x180, 0x3FFF);
  reg(0x182, 0x3FFF);
  reg(0x1B0, 0x4000);
  reg(0x1B2, 0x4000);
  static constexpr std::uint32_t kStarts[3] = {kWave, kSquare, kClipped};
  std::uint32_t bits = 0;
  for (unsigned v = 0; v < voices; ++v) {
    voiceReg(v, 0x0, static_cast<std::uint16_t>(0x1000 + 0x180 * v));
    voiceReg(v, 0x2, static_cast<std::uint16_t>(0x3000 - 0x100 * v));
    voiceReg(v, 0x4, static_cast<std::uint16_t>(0x0800 + 0x1A3 * v));
    voiceReg(v, 0x6, static_cast<std::uint16_t>(kStarts[v % 3] >> 2));
    // Attack rate v, decay field 7, sustain level 10; sustain rate 0x50
    // rising, release field 12 exponential.
    voiceReg(v, 0x8, static_cast<std::uint16_t>((v & 0x7F) << 8 | 7 << 4 | 10));
    voiceReg(v, 0xA, static_cast<std::uint16_t>(0x50 << 6 | 1 << 5 | 12));
    bits |= 1u << v;
  }
  if (voices > 5) reg(0x194, 1 << 5);
  if (voices > 7) reg(0x190, 1 << 7);
  reg(0x198, static_cast<std::uint16_t>(bits));
  reg(0x19A, static_cast<std::uint16_t>(bits >> 16));
  reg(0x1AA, 0xC085);  // enabled, unmuted, reverb on, CD audio into the reverb
  reg(0x188, static_cast<std::uint16_t>(bits));
  reg(0x18A, static_cast<std::uint16_t>(bits >> 16));
}

}  // namespace spu_program
