#pragma once
#include <array>
#include <cstdint>
#include <optional>

class Core;

// The rotation of a game object built from three packed angle bytes, each
// refined by a 4-bit fraction, as the game's routine builds it: one axis at
// a time, multiplying the GTE's current rotation with the GTE itself. The
// words and the GTE rotation registers end as the guest leaves them; V0 and
// the IR and MAC registers are clobbered. Writes no guest memory.
namespace zolte::guest_mobile_rotation {

// GTE rotation-register layout: RT11 | RT12 << 16, RT13 | RT21 << 16,
// RT22 | RT23 << 16, RT31 | RT32 << 16, RT33.
using Words = std::array<std::uint32_t, 5>;

struct MobileAngles {
  // Bytes 0, 1 and 2: angles of 256 steps a turn; byte 3 is ignored.
  std::uint32_t angle = 0;
  // Sixteenths of a step for the angles of bytes 0, 1 and 2 in bits 0-3,
  // 8-11 and 16-19; other bits are ignored (callers pass a flags word).
  std::uint32_t fraction = 0;
};

enum class Byte0Result : std::uint8_t {
  kIntoGte = 0,    // every step reloads the GTE rotation registers
  kArrayOnly = 1,  // an axis-2 step updates the words only
};

enum class Byte1Rt12 : std::uint8_t {
  kProduct = 0,      // the axis-1 step writes RT12 from its column product
  kTableOffset = 1,  // word 0 becomes the old RT11 plus twice angle byte 0
};

// The caller loads the GTE rotation registers with `words` first. Answers
// the IR3 of the last step's second product, nothing when no channel
// applied (both angle and fraction 0).
std::optional<std::uint32_t> composeTabled(Core& core, std::uint32_t table, const MobileAngles& angles, Words& words,
                                           Byte0Result byte0Result, Byte1Rt12 byte1Rt12);
void composeInterpolated(Core& core, std::uint32_t table, const MobileAngles& angles, Words& words);

// Negates column 2 (RT12, RT22, RT32) in 16 bits; the GTE is not touched.
void mirror(Words& words);

}  // namespace zolte::guest_mobile_rotation
