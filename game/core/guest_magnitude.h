#pragma once
#include <cstdint>

namespace psx::cpu {
class Gte;
}
namespace psx::present {
struct EmitMemory;
}

// The games' square root: the GTE's leading-bit count picks an even shift,
// the value is brought to eight significant bits and a guest table of
// halfwords holds the root of each, scaled back by half the shift.
namespace zolte::guest_magnitude {

struct NormalizeInput {
  std::uint32_t value = 0;
  // As the GTE's LZCR answers for the value.
  std::uint32_t lzc = 0;
};

struct Magnitude {
  std::uint32_t result = 0;
  std::uint32_t z = 0;  // the count with bit 0 cleared
  std::int32_t resultShift = 0;
  std::int32_t rightShift = 0;
  std::int32_t index = 0;  // bytes from the table's start
};

// Leading zeros of a non-negative value, leading ones of a negative one; 32
// for 0 and -1.
std::uint32_t lzcr(std::uint32_t value);
// Everything but the result.
Magnitude normalize(NormalizeInput input);
// The table's halfword scaled back; the console shifts by the low five bits.
std::uint32_t scaled(std::int16_t entry, std::int32_t shift);
// Through the GTE (LZCS in, LZCR out) and the table read through the emit
// view; 0 gives the all-zero result without a table read.
Magnitude magnitude(psx::cpu::Gte& gte, const psx::present::EmitMemory& memory, std::uint32_t table,
                    std::uint32_t value);

}  // namespace zolte::guest_magnitude
