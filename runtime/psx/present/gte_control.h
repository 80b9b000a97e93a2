#pragma once
#include <array>
#include <cstdint>

namespace psx::cpu {
class Gte;
}

// A machine's whole set of GTE control registers, and the set between two
// of them for an in-between frame.
namespace psx::present {

// Control registers 0 to 31, as the GTE reads them out.
using GteControl = std::array<std::uint32_t, 32>;

GteControl readGteControl(psx::cpu::Gte& gte);
// Registers 0 to 30: the flag register (31) is the GTE's own result.
void writeGteControl(psx::cpu::Gte& gte, const GteControl& control);
// The later set, its rotation (registers 0 to 4) turned along the arc from
// the earlier one and its translation (5 to 7) moved in a straight line.
GteControl blendGteControl(const GteControl& from, const GteControl& to, float t);

}  // namespace psx::present
