#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/psx/host/logo_image.h"

namespace psx::present {

class FrameRecord;

// A VRAM texture a title's logo is drawn from. Page and CLUT x count
// halfwords.
struct LogoTexture {
  std::uint16_t pageX = 0;
  std::uint16_t pageY = 0;
  std::uint16_t clutX = 0;
  std::uint16_t clutY = 0;
  bool usesClut = false;
};

// The title's logo as drawn in a frame record. Stand-in: no logo is ever
// found.
inline std::optional<psx::host::LogoImage> drawnLogo(const FrameRecord&, std::span<const std::uint16_t>,
                                                     std::span<const LogoTexture>) {
  return std::nullopt;
}

}  // namespace psx::present
