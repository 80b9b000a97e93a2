#pragma once
#include <cstdint>

// GP0 parameter words as the tests write them.
namespace gp0_words {

// x in bits 0-10 and y in bits 16-26, each 11-bit signed.
constexpr std::uint32_t position(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) & 0x7FF) << 16 | (static_cast<std::uint32_t>(x) & 0x7FF);
}

// u and v, and the CLUT or texture page attribute in the upper half.
constexpr std::uint32_t texel(std::uint32_t u, std::uint32_t v, std::uint32_t attribute) {
  return attribute << 16 | v << 8 | u;
}

}  // namespace gp0_words
