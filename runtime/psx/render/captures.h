#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/pixel_size.h"

class Core;

// Pictures and raw copies of what the machine shows, for the debug verbs,
// the display presenter's listed frames and bug reports. Each writer
// answers true only once its whole file is in place; a failed write leaves
// any earlier file as it was.
namespace psx::render {

// A read-back picture of 4 bytes a pixel (blue first when `bgra`) written
// as RGB, with the share of non-black pixels logged on the channel.
bool writePresentShot(std::string_view channel, const std::string& path, std::span<const std::uint8_t> pixels,
                      psx::present::PixelSize size, bool bgra);

// The rectangle of the console's VRAM in 15-bit colour.
bool vramRegion(Core& core, const std::string& path, const psx::gpu::VramRect& rect);
// Halfwords of one VRAM row from column x on, wrapping from column 1023 to
// 0 within the row; any coordinates are taken modulo the VRAM's size.
void vramWords(Core& core, std::int32_t x, std::int32_t y, std::span<std::uint16_t> out);
// The whole VRAM, 1024x512 halfwords little-endian, row after row.
bool vramRaw(Core& core, const std::string& path);

}  // namespace psx::render
