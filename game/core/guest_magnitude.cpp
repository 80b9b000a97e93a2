/*
 * Reproduces the games' table-driven square root. magnitude puts the value through the GTE's LZCS
 * and LZCR, normalize turns the count into a byte index and shifts, and scaled shifts the table's
 * halfword back.
 */
#include "game/core/guest_magnitude.h"

#include <bit>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_magnitude {

namespace {
constexpr unsigned kLzcs = 30;
constexpr unsigned kLzcr = 31;
}  // namespace

std::uint32_t lzcr(std::uint32_t value) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value) < 0 ? std::countl_one(value)
                                                                           : std::countl_zero(value));
}

Magnitude normalize(NormalizeInput input) {
  Magnitude m;
  m.z = input.lzc & ~1u;
  const auto z = static_cast<std::int32_t>(m.z);
  const auto value = static_cast<std::int32_t>(input.value);
  std::int32_t n = 0;
  if (z <= 23) {
    m.rightShift = 24 - z;
    // For example, 0x10000 has count 15, so z is 14, the right shift 10, n 64, the index 0 and the
    // result shift 8.
    n = value >> ((24 - z) & 30);
  } else {
    // Small values are shifted left instead, by the raw count plus 8 masked to an even amount.
    n = static_cast<std::int32_t>(input.value << ((input.lzc + 8) & 30));
    m.rightShift = 24;
  }
  m.resultShift = (30 - z) / 2;
  m.index = 2 * n - 128;
  return m;
}

std::uint32_t scaled(std::int16_t entry, std::int32_t shift) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(entry)) << (static_cast<std::uint32_t>(shift) & 31);
}

Magnitude magnitude(psx::cpu::Gte& gte, const psx::present::EmitMemory& memory, std::uint32_t table,
                    std::uint32_t value) {
  gte.writeData(kLzcs, value);
  // The LZCS write comes before the zero check, so the GTE register is set even when no table read
  // follows.
  if (value == 0) return {};
  Magnitude m = normalize({value, gte.readData(kLzcr)});
  const auto entry = static_cast<std::int16_t>(memory.mem_r16(table + static_cast<std::uint32_t>(m.index)));
  m.result = scaled(entry, m.resultShift);
  return m;
}

}  // namespace zolte::guest_magnitude
