/*
 * Records, as main-RAM offsets, which primitives of the frame being built are UI and which are
 * glyphs of each of four fonts. Reports arrive either as one primitive or as a linked chain walked
 * through emit memory, and land in a Layer's pending list. flattened moves pending into sealed and
 * sorts it; uiPacket and glyphFont then answer by binary search over the sealed lists. Calling
 * secondPass before flattened makes that flatten add to what the frame already sealed instead of
 * replacing it.
 */
#include "game/render/packet_layers.h"

#include <algorithm>
#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace zolte {
namespace {

// Keeps the word-aligned offset bits inside 2 MB, so the KUSEG, KSEG0 and KSEG1 addresses of one
// primitive compare equal.
constexpr std::uint32_t kOffsetMask = 0x1FFFFC;

std::uint32_t offsetOf(std::uint32_t address) { return address & kOffsetMask; }

bool crops(Core& core) { return psx::present::latchedProjectionPlan(core).band.crops(); }

// Needs sealed in ascending order, as flatten leaves it.
bool holds(const std::vector<std::uint32_t>& sealed, std::uint32_t primitive) {
  return std::binary_search(sealed.begin(), sealed.end(), offsetOf(primitive));
}

}  // namespace

bool PacketLayers::Layer::link(const psx::present::EmitMemory& emit, std::uint32_t first, std::uint32_t last) {
  // Marks where this chain's entries start, so a refused chain is taken back out without touching
  // earlier reports.
  const std::size_t kept = pending.size();
  // Brent's cycle check bounds the walk: a chain that loops meets the node
  // saved at the last power of two within twice the loop's length.
  std::uint32_t power = 1;
  std::uint32_t steps = 0;
  std::uint32_t saved = 1;  // no offset has its low bits set
  std::uint32_t node = first;
  for (;;) {
    // The saved node moves to the 1st, 3rd, 7th, 15th... node walked as power doubles.
    if (steps + 1 == power) {
      saved = offsetOf(node);
      power *= 2;
      steps = 0;
    } else {
      ++steps;
    }
    pending.push_back(offsetOf(node));
    // node is compared unmasked: first is matched as given, later nodes only as KSEG0 addresses.
    if (node == last) return true;
    // The low 24 bits of a primitive's first word link to the next one. 0xFFFFFF ends an
    // ordering-table chain, and 0 is treated as an end too.
    const std::uint32_t link = emit.mem_r32(node) & 0xFFFFFF;
    if (link == 0 || link == 0xFFFFFF || offsetOf(link) == saved) break;
    node = offsetOf(link) | 0x80000000u;
  }
  // Drops only this chain's entries.
  pending.resize(kept);
  return false;
}

void PacketLayers::Layer::flatten(bool second) {
  if (second) {
    sealed.insert(sealed.end(), pending.begin(), pending.end());
    pending.clear();
  } else {
    // A first flatten replaces the previous frame's sealed list with this frame's reports.
    sealed.swap(pending);
    pending.clear();
  }
  // Duplicates are kept; binary search still finds them.
  std::sort(sealed.begin(), sealed.end());
}

void PacketLayers::collect(Layer& layer, const psx::present::EmitMemory& emit, std::uint32_t first,
                           std::uint32_t last) {
  // Only the first refused chain is logged, because this class never clears the flag.
  if (layer.link(emit, first, last) || refusalReported_) return;
  refusalReported_ = true;
  quorin::warn("render",
               "packet layers: the chain 0x{:08X} .. 0x{:08X} ends or loops before its last primitive; it is left out "
               "of this frame's layers (reported once)",
               first, last);
}

void PacketLayers::linked(Core& core, std::uint32_t primitive) {
  // A single primitive is recorded without any link walk.
  if (crops(core)) ui_.pending.push_back(offsetOf(primitive));
}

void PacketLayers::linkedChain(Core& core, const psx::present::EmitMemory& emit, std::uint32_t first,
                               std::uint32_t last) {
  if (crops(core)) collect(ui_, emit, first, last);
}

void PacketLayers::linkedGlyphs(const psx::present::EmitMemory& emit, std::uint32_t first, std::uint32_t last) {
  // Chains of glyphs are always filed under font 0.
  collect(glyphs_[0], emit, first, last);
}

void PacketLayers::linkedGlyph(std::uint32_t primitive, std::uint8_t font) {
  if (font >= kFonts) {
    quorin::error("render", "FATAL: glyph font {} named for primitive 0x{:08X}; the fonts are 0 to {}", font,
                  primitive, kFonts - 1);
    std::abort();
  }
  glyphs_[font].pending.push_back(offsetOf(primitive));
}

void PacketLayers::flattened(bool wholeFrame) {
  // Only a frame's first flatten sets wholeFrame_, and clearing second_ makes the next flatten a
  // first one again.
  if (!second_) wholeFrame_ = wholeFrame;
  ui_.flatten(second_);
  for (Layer& layer : glyphs_) layer.flatten(second_);
  second_ = false;
}

bool PacketLayers::uiPacket(std::uint32_t primitive, std::uint32_t) const {
  // While wholeFrame_ is set, every primitive counts as UI.
  return wholeFrame_ || holds(ui_.sealed, primitive);
}

std::optional<std::uint8_t> PacketLayers::glyphFont(std::uint32_t primitive) const {
  // If a primitive was reported for several fonts, the lowest font wins.
  for (std::uint8_t font = 0; font < kFonts; ++font) {
    if (holds(glyphs_[font].sealed, primitive)) return font;
  }
  return std::nullopt;
}

}  // namespace zolte
