/*
 * Replaces the bitmap letters of the menu strings with outline glyphs by wrapping one loaded
 * module's image drawer. landed first requires that both the glyph table and the module digest are
 * set. landedAs then installs the wrapper only when the loaded module's digest equals the expected
 * one. The wrapper runs the game's drawer and tags the letter primitive that the drawer produced.
 */
#include "titles/zolte2/core/title_strings.h"

#include "game/core/session.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"

namespace zolte2::title_strings {
namespace {

// This is the index of MIPS register a2 in the core's register file, which holds the drawer's
// image number.
constexpr unsigned kA2 = 6;
constexpr std::uint32_t kPrimitiveCursor = 0x80067030;
// The image drawer draws the strings' letters for these images; the
// letter's primitive lies 12 bytes past the cursor the drawer started from.
constexpr std::uint32_t kFirstLetterImage = 60;
constexpr std::uint32_t kLastLetterImage = 74;
// For example, a cursor of 0x800A0000 before the call puts the letter's primitive at 0x800A000C.
constexpr std::uint32_t kLetterOffset = 12;

}  // namespace

// Not pinned: see the header.
const std::span<const psx::present::OutlineFontGlyph> kOutlineGlyphs{};
const std::string_view kModuleDigest{};

std::string_view offReason() {
  // The digest is checked first, so when both values are empty the digest reason is the one
  // reported.
  if (kModuleDigest.empty()) return "the digest of the strings module is not pinned";
  if (kOutlineGlyphs.empty()) return "the glyph table of the strings image is not pinned";
  return {};
}

void landed(Core& core, const psx::code_module::Digest& digest) {
  if (!offReason().empty()) return;
  landedAs(core, digest, kModuleDigest);
}

void landedAs(Core& core, const psx::code_module::Digest& digest, std::string_view expected) {
  // An empty expected digest never matches, so no override goes in against an unpinned module.
  if (expected.empty() || digest.hex != expected) return;
  psx::cpu::tryInstallNativeOverride(core, kImageDrawer, "zolte2-title-strings", &imageDrawer,
                                     psx::cpu::NativeReturn::Value);
}

void imageDrawer(Core& core) {
  // The image and the cursor are read before the original runs, because the call moves the cursor
  // and may change a2.
  const std::uint32_t image = core.gpr[kA2];
  const std::uint32_t cursor = core.mem_r32(kPrimitiveCursor);
  // When the original call does not return normally, nothing is tagged.
  if (!psx::cpu::callOriginalOrPropagate(core, kImageDrawer)) return;
  if (image >= kFirstLetterImage && image <= kLastLetterImage) {
    zolte::session(core).packetLayers.linkedGlyph(cursor + kLetterOffset, kFont);
  }
}

}  // namespace zolte2::title_strings
