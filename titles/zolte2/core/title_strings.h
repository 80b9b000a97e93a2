#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/psx/present/outline_font.h"

class Core;
namespace psx::code_module {
struct Digest;
}

// The second title's menu and memory-card strings are drawn from an image
// the game loads with a code module; their glyphs become outline glyphs of
// font 2 once that module's image drawer is wrapped.
namespace zolte2::title_strings {

inline constexpr std::uint32_t kImageDrawer = 0x80079878;
inline constexpr std::uint8_t kFont = 2;

// The glyphs of the strings image and the digest of the module that draws
// it come from the game's own data and are not part of this program; while
// either is empty the strings keep the game's bitmap font.
extern const std::span<const psx::present::OutlineFontGlyph> kOutlineGlyphs;
extern const std::string_view kModuleDigest;

// Why the strings keep the bitmap font, or empty when they do not.
std::string_view offReason();
// A module landed: wraps its image drawer when it is the strings module.
void landed(Core& core, const psx::code_module::Digest& digest);
// The same against a given module digest.
void landedAs(Core& core, const psx::code_module::Digest& digest, std::string_view expected);
// The override body.
void imageDrawer(Core& core);

}  // namespace zolte2::title_strings
