#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/present/drawn_logo.h"

class Core;

namespace zolte {

// When a title shows its own logo: guest words that hold known values while
// the logo screen is up, and the textures the logo is drawn from.
struct TitleLogoFacts {
  std::uint32_t gateA = 0;
  std::uint32_t expectedA = 0;
  // 0: no second gate.
  std::uint32_t gateB = 0;
  std::uint32_t expectedB = 0;
  std::uint32_t flagAddress = 0;
  std::uint32_t mask = 0;
  std::uint32_t expectedMasked = 0;
  std::span<const psx::present::LogoTexture> textures;
};

// Never opens: it names no texture.
inline constexpr TitleLogoFacts kNoLogoFacts{0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, {}};

bool titleLogoGateOpen(Core& core, const TitleLogoFacts& facts);

}  // namespace zolte
