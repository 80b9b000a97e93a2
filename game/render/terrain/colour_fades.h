#pragma once
#include <cstdint>

namespace psx::cpu {
class Gte;
}
namespace psx::present {
struct EmitMemory;
}

// Fades toward the far (fog) colour with the GTE's depth cue (DPCS), keeping
// the register traffic of the games' own routines: the GTE state is visible
// to the guest afterwards.
namespace zolte::guest_terrain {

inline constexpr std::uint32_t kDpcs = 0x4A780010;

struct ColourFade {
  std::uint32_t far = 0;     // a colour word
  std::uint32_t colour = 0;  // a colour word with its code byte
  std::uint32_t factor = 0;  // IR0: 4096 is all the way to the far colour
};

// Red, green and blue of a colour word, each times 16; its code byte is
// dropped.
void loadFarColour(psx::cpu::Gte& gte, std::uint32_t colour);
// The three far-colour words kept in register form at `fogColour`.
void loadFogColour(const psx::present::EmitMemory& emit, psx::cpu::Gte& gte, std::uint32_t fogColour);

// Fades the colour words from `source` up to the look-ahead word at end - 4
// (read into RGBC but not faded) into `destination`; answers the
// destination past the last word written. A run of no words (a sector whose
// colour count is 0), an end the walk cannot reach, a run longer than a
// sector's colours or one whose faded words would not all land in guest
// memory fades nothing and leaves the GTE untouched.
std::uint32_t fadeColours(const psx::present::EmitMemory& emit, psx::cpu::Gte& gte, std::uint32_t source,
                          std::uint32_t end, std::uint32_t factor, std::uint32_t destination);
// loadFogColour, then fadeColours into the title's faded-colour buffer.
std::uint32_t fogColours(const psx::present::EmitMemory& emit, psx::cpu::Gte& gte, std::uint32_t fogColour,
                         std::uint32_t fadedColours, std::uint32_t source, std::uint32_t end, std::uint32_t factor);

// One colour: unlike loadFarColour, the far colour's top byte reaches BFC,
// as the games' single-colour routine leaves it.
std::uint32_t fadeColour(psx::cpu::Gte& gte, const ColourFade& fade);

}  // namespace zolte::guest_terrain
