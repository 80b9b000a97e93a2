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

// The title's logo as the record draws it: only the primitives that sample
// the logo's textures are drawn again, on a private console GPU over a
// cleared box, so the background comes back transparent. `vram` is the
// 1024x512 halfwords the record's textures are read from. None when no
// primitive samples them or they draw no pixel.
std::optional<psx::host::LogoImage> drawnLogo(const FrameRecord& record, std::span<const std::uint16_t> vram,
                                              std::span<const LogoTexture> textures);

}  // namespace psx::present
