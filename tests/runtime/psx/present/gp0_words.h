#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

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

// A transfer's or sprite's size word.
constexpr std::uint32_t size(std::uint32_t w, std::uint32_t h) { return w | h << 16; }

using Words = std::vector<std::uint32_t>;

inline Words fill(std::uint32_t colour, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  return {0x02000000 | colour, x | y << 16, size(w, h)};
}
inline Words copy(std::uint32_t sx, std::uint32_t sy, std::uint32_t dx, std::uint32_t dy, std::uint32_t w,
                  std::uint32_t h) {
  return {0x80000000, sx | sy << 16, dx | dy << 16, size(w, h)};
}
inline Words concat(std::initializer_list<Words> parts) {
  Words words;
  for (const Words& part : parts) words.insert(words.end(), part.begin(), part.end());
  return words;
}

}  // namespace gp0_words
