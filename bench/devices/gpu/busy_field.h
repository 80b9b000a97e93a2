#pragma once
#include <cstdint>
#include <vector>

// The busy field of a game as GP0 words: a full-screen fill, 2,000 textured
// Gouraud triangles of about 150 pixels and 500 textured 16 x 16 sprites,
// drawn into a 320 x 240 field at the top left from a 4-bit texture.
namespace busy_field {

inline constexpr std::uint32_t kGp0 = 0x1F801810;
inline constexpr int kTriangles = 2000;
inline constexpr int kSprites = 500;
inline constexpr std::uint32_t kTexturePage = 10;  // column 640, 4-bit
inline constexpr std::uint32_t kClut = 480 << 6;   // row 480, column 0

class Lcg {
 public:
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  std::uint32_t below(std::uint32_t bound) { return next() % bound; }

 private:
  std::uint32_t state_ = 1;
};

inline std::uint32_t vertex(std::uint32_t x, std::uint32_t y) { return x | (y << 16); }

// A texture the way games draw them: patches of one index, index 0 (a
// transparent palette entry) around them, a few semi-transparent entries.
inline void paintTexture(std::uint16_t* vram) {
  for (std::uint32_t v = 0; v < 256; ++v) {
    for (std::uint32_t u = 0; u < 256; ++u) {
      const std::uint32_t index = ((u / 8) * 7 + (v / 8) * 3) % 17 % 16;
      vram[v * 1024 + 640 + u / 4] |= static_cast<std::uint16_t>(index << (4 * (u % 4)));
    }
  }
  for (std::uint32_t i = 1; i < 256; ++i) {
    vram[480 * 1024 + i] = static_cast<std::uint16_t>((i * 0x0843) & 0x7FFF) | (i % 16 == 15 ? 0x8000 : 0);
  }
}

// Texture page, window, the 320 x 240 drawing area and no offset.
inline std::vector<std::uint32_t> environment() {
  return {0xE1000000 | kTexturePage, 0xE2000000, 0xE3000000, 0xE4000000 | 319 | (239 << 10), 0xE5000000};
}

inline void addFill(std::vector<std::uint32_t>& words) { words.insert(words.end(), {0x02203040, 0, vertex(320, 240)}); }

// Right triangles with 17-pixel legs (about 150 pixels each), textured and
// Gouraud shaded.
inline void addTriangles(std::vector<std::uint32_t>& words, Lcg& rng) {
  for (int i = 0; i < kTriangles; ++i) {
    const std::uint32_t x = rng.below(300), y = rng.below(220), u = rng.below(200), v = rng.below(200);
    words.insert(words.end(), {0x34000000 | (rng.next() & 0xFFFFFF), vertex(x, y), (kClut << 16) | u | (v << 8),
                               rng.next() & 0xFFFFFF, vertex(x + 17, y), (kTexturePage << 16) | (u + 17) | (v << 8),
                               rng.next() & 0xFFFFFF, vertex(x, y + 17), u | ((v + 17) << 8)});
  }
}

inline void addSprites(std::vector<std::uint32_t>& words, Lcg& rng, std::uint32_t command, int count) {
  for (int i = 0; i < count; ++i) {
    words.insert(words.end(), {(command << 24) | (rng.next() & 0xFFFFFF), vertex(rng.below(304), rng.below(224))});
    if (command & 0x04) words.push_back((kClut << 16) | rng.below(240) | (rng.below(240) << 8));
  }
}

inline std::vector<std::uint32_t> words(bool fill, bool triangles, bool sprites) {
  Lcg rng;
  std::vector<std::uint32_t> words;
  if (fill) addFill(words);
  if (triangles) addTriangles(words, rng);
  if (sprites) addSprites(words, rng, 0x7C, kSprites);
  return words;
}

}  // namespace busy_field
