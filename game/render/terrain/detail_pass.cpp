/*
 * Draws the engine titles' near terrain by giving DetailPassBase's sector walk this title's
 * choices. run loads the camera rotation, the fog factor and the frame's cursors, then walk calls
 * back colourLists for each sector and choose for each polygon, which draws, defers or drops it by
 * its depth sum. paint shades each corner between the near and far colour lists by depth, and
 * keeps the largest fade of the corners in fadeMax_. finishPrimitive turns that fade into a
 * texture variant and level, which pick and adjust the words read from the 48-byte texture entry.
 */
#include "game/render/terrain/detail_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/detail_pass_base.h"
#include "game/render/terrain/sector_packets.h"
#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_projection.h"
#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

// GTE control register that run fills with the fog factor; the camera rotation takes 0 to 4 and
// the camera position 8 to 10 through kEngineDetailFormat, so the three ranges stay apart.
constexpr unsigned kFogRegister = 11;

// Depth sums: at or below the split limit the polygon is deferred; from the
// far threshold on, the far terrain may cover it.
constexpr std::uint32_t kSplitSum = 0x1FFF;
// Example: a quad at depth 0x2000 on each corner sums to 0x8000, past the threshold but within the
// limit, and is dropped because every corner is at or beyond kFarCornerDepth; at 0x1E00 each (sum
// 0x7800) it is drawn.
constexpr std::uint32_t kFarThresholdSum = 0x7C00;
constexpr std::uint32_t kFarLimitSum = 0x87FF;
// Also where the fade reaches zero: shadeVertex takes the fade as this minus the corner depth, so
// a corner at or beyond it gets its far colour alone.
constexpr std::uint32_t kFarCornerDepth = 0x1F00;
// A corner nearer than this takes its near colour unfaded.
constexpr std::uint32_t kFadeStart = 0xF01;
// A deferred polygon with a corner nearer than this needs the fine split.
constexpr std::uint32_t kFineDepth = 0x140;

// Stride of the texture table, indexed by the low 7 bits of the flag word; paint reads two words
// at the entry plus the variant offset.
constexpr std::uint32_t kTextureEntryBytes = 48;
// Byte offset of the second word pair in a texture entry, chosen when the last corner is near or
// the fade reaches the top step.
constexpr std::uint32_t kNearVariant = 8;
// What a near corner counts as in fadeMax_: 0xFFF >> 8 is 15, which finishPrimitive turns into
// level 0 with the near variant.
constexpr std::uint32_t kFullFade = 0xFFF;

// The camera position goes to control registers 8 to 10, the bias sits in flag bits 7 to 9 and the
// winding flags in bits 10 and 11; fineSlotByte stays 0, so a fine deferral leaves the polygon's
// slot byte as it is.
constexpr DetailFormat kEngineDetailFormat{
    .sectorList = scratch_tables::kDetailList,
    .fineList = scratch_tables::kFineList,
    .coarseList = scratch_tables::kCoarseList,
    .cameraRegister = 8,
    .biasShift = 7,
    .reversed = 0x400,
    .doubleSided = 0x800,
    .overflowNeedsProjection = true,
    .culledTriangleAddressInV0 = true,
};

enum class Shade : std::uint8_t { near = 0, far = 1, faded = 2 };

struct VertexShade {
  std::uint32_t offset = 0;  // 4 x colour index
  std::uint32_t depth = 0;
};

// fade is 0x1F00 minus the corner depth and may be negative; raiseFade and finishPrimitive use it
// only for the faded kind.
struct ShadedVertex {
  std::uint32_t colour = 0;
  std::int32_t fade = 0;
  Shade kind = Shade::near;
};

// variant is a byte offset into the texture entry, 0 or 8; level, 0 to 15, is added at bit 22 of
// the entry's first word.
struct TextureChoice {
  std::uint32_t variant = 0;
  std::uint32_t level = 0;
};

class DetailPass final : public DetailPassBase {
 public:
  explicit DetailPass(TerrainFrame& frame) : DetailPassBase(frame, kEngineDetailFormat) {}

  void run();

 private:
  SectorProjection project(std::uint32_t word) override { return projectSector(frame_, word, kDetailPass); }
  void colourLists(const SectorProjection& projection, std::uint32_t colourCount) override;
  Choice choose(const Polygon& polygon) override;
  std::uint32_t paint(const Polygon& polygon, std::uint32_t packet) override;
  ShadedVertex shadeVertex(VertexShade shade);
  TextureChoice finishPrimitive(VertexShade shade, std::uint32_t packet);
  void raiseFade(const ShadedVertex& shaded, bool first);

  // Fog factor as loaded; 0 leaves the colour lists unfaded in colourLists.
  std::uint32_t fog_ = 0;
  // Largest fade among the corners of the polygon being painted, reset by raiseFade at its first
  // corner.
  std::uint32_t fadeMax_ = 0;
};

void DetailPass::run() {
  const auto& globals = frame_.globals;
  const auto& facts = frame_.facts;
  // The five camera rotation words go into control registers 0 to 4 before walk projects any
  // sector.
  for (unsigned r = 0; r < 5; ++r) gte_.writeControl(r, emit_.mem_r32(globals.cameraRotation + 4 * r));
  fog_ = emit_.mem_r32(facts.fogFactor);
  gte_.writeControl(kFogRegister, fog_);
  frame_.cursor = emit_.mem_r32(globals.primitiveCursor);
  frame_.bins = emit_.mem_r32(globals.firstBin);
  frame_.textures = emit_.mem_r32(facts.textureTable);
  walk();
}

// The near list of colourCount words starts at next - 8 and the far list follows it. With fog on,
// v1 gets the far word at +16 and v0 the list's last word; when that far word's bit 31 is clear,
// the near colours are faded toward the fog colour into the shared faded list, and farColours_
// then follows that list at the same spacing.
void DetailPass::colourLists(const SectorProjection& p, std::uint32_t colours) {
  nearColours_ = p.next - 8;
  if (fog_ != 0) {
    const std::uint32_t farWord = emit_.mem_r32(sector_ + 16);
    frame_.result1 = farWord;
    frame_.result0 = p.next + 8 * colours - 4;
    if ((farWord & 0x80000000) == 0) {
      frame_.result1 = fogColours(emit_, gte_, frame_.facts.fogColour, frame_.facts.fadedColours, p.next - 8,
                                  p.next + 8 * colours - 4, fog_);
      nearColours_ = frame_.facts.fadedColours;
    }
  }
  farColours_ = nearColours_ + 4 * colours;
}

// Example: a triangle at depths 0x100, 0x200 and 0x300 sums to 0x100 + 0x200 + 2 * 0x300 = 0x900,
// at most kSplitSum, and with 0x100 below kFineDepth it goes to the fine list; were every corner 0
// it would be dropped instead.
DetailPass::Choice DetailPass::choose(const Polygon& polygon) {
  const std::span<const std::uint32_t> depths = polygon.usedDepths();
  const std::uint32_t sum = polygon.sum;
  if (sum <= kSplitSum) {
    const bool fine = std::any_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d < kFineDepth; });
    if (fine && std::all_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d == 0; })) return Choice::drop;
    return fine ? Choice::fine : Choice::coarse;
  }
  // A sum above kSplitSum and below kFarThresholdSum is always drawn.
  if (sum >= kFarThresholdSum) {
    if (sum > kFarLimitSum) return Choice::drop;
    if (std::all_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d >= kFarCornerDepth; })) {
      return Choice::drop;
    }
  }
  return Choice::draw;
}

std::uint32_t DetailPass::paint(const Polygon& polygon, std::uint32_t packet) {
  const bool triangle = polygon.triangle();
  static constexpr std::array<std::uint32_t, 4> kQuadSlotOfCorner = {0, 1, 3, 2};
  const std::uint32_t colourIndices = emit_.mem_r32(polygon.address + 4);
  const std::size_t last = polygon.count - 1;
  // Every corner but the last goes through raiseFade; the last goes to finishPrimitive, which also
  // sets the slot byte and picks the texture.
  for (std::size_t k = 0; k < last; ++k) {
    const ShadedVertex shaded =
        shadeVertex({4 * cornerByte(colourIndices, static_cast<unsigned>(k)), polygon.depths[k]});
    raiseFade(shaded, k == 0);
    if (k == 0) {
      // The first colour word carries the primitive code in its top byte, 0x34 for a triangle and
      // 0x3C for a quad.
      emit_.mem_w32(packet + kPacketColours[0], shaded.colour | (triangle ? 0x34000000 : 0x3C000000));
    } else {
      emit_.mem_w32(packet + kPacketColours[triangle ? k : kQuadSlotOfCorner[k]], shaded.colour);
    }
  }
  const TextureChoice texture =
      finishPrimitive({4 * cornerByte(colourIndices, static_cast<unsigned>(last)), polygon.depths[last]}, packet);

  const std::uint32_t flags = polygon.flags;
  // Example: flag bits 0 to 6 equal to 5 read the pair at textures + 240, or textures + 248 with
  // the near variant.
  const std::uint32_t entry = frame_.textures + kTextureEntryBytes * (flags & 0x7F) + texture.variant;
  const std::uint32_t a = emit_.mem_r32(entry) + (texture.level << 22);
  const std::uint32_t b = emit_.mem_r32(entry + 4);
  emit_.mem_w32(packet, triangle ? kTrianglePieceTag : kQuadPieceTag);
  // When the second texture word has bit 31 set, the byte at packet + 7 becomes 0x36 or 0x3E, the
  // codes written above with bit 1 set.
  if ((b & 0x80000000) != 0) emit_.mem_w8(packet + 7, triangle ? 0x36 : 0x3E);
  if (triangle) {
    frame_.result1 = writeTriangleUvs(emit_, packet, {a, b}, flags & 0x3000);
    return kTrianglePieceBytes;
  }
  // The quad's texture words are a, b less 0x1F00, a plus 0x1F00 and b's low half; 0x1F00 steps v
  // by 31 texels, and v1 keeps the third word.
  emit_.mem_w32(packet + kPacketUvs[0], a);
  emit_.mem_w32(packet + kPacketUvs[1], b - 0x1F00);
  emit_.mem_w32(packet + kPacketUvs[2], a + 0x1F00);
  emit_.mem_w16(packet + kPacketUvs[3], static_cast<std::uint16_t>(b));
  frame_.result1 = a + 0x1F00;
  return kQuadPieceBytes;
}

// A near corner lifts fadeMax_ to kFullFade; a far corner adds nothing but clears it when it comes
// first; a faded corner sets it when first and otherwise raises it. So after the first corner
// fadeMax_ only grows.
void DetailPass::raiseFade(const ShadedVertex& shaded, bool first) {
  switch (shaded.kind) {
    case Shade::near:
      fadeMax_ = kFullFade;
      break;
    case Shade::far:
      if (first) fadeMax_ = 0;
      break;
    case Shade::faded:
      if (first || static_cast<std::uint32_t>(shaded.fade) >= fadeMax_) fadeMax_ = static_cast<std::uint32_t>(shaded.fade);
      break;
  }
}

// Example: depth 0x1700 gives fade 0x800, between kFadeStart and kFarCornerDepth, so fadeColour
// mixes the near and far colours; 0x1F00 or more gives fade 0 or less and the far colour; below
// 0xF01 the far list is not read.
ShadedVertex DetailPass::shadeVertex(VertexShade shade) {
  const std::uint32_t near = emit_.mem_r32(nearColours_ + shade.offset);
  const std::int32_t fade = static_cast<std::int32_t>(kFarCornerDepth - shade.depth);
  if (shade.depth < kFadeStart) return {near, fade, Shade::near};
  const std::uint32_t far = emit_.mem_r32(farColours_ + shade.offset);
  if (fade <= 0) return {far, fade, Shade::far};
  return {fadeColour(gte_, {near, far, static_cast<std::uint32_t>(fade)}), fade, Shade::faded};
}

// The last corner's colour goes to colour slot 2, which is its place for a triangle (corner 2) and
// for a quad (corner 3 at GPU slot 2).
TextureChoice DetailPass::finishPrimitive(VertexShade shade, std::uint32_t packet) {
  const ShadedVertex shaded = shadeVertex(shade);
  slotByte(kSlotDrawnWhole);
  emit_.mem_w32(packet + kPacketColours[2], shaded.colour);
  switch (shaded.kind) {
    case Shade::near:
      return {kNearVariant, 0};
    case Shade::faded:
      fadeMax_ = std::max(fadeMax_, static_cast<std::uint32_t>(shaded.fade));
      // Example: fadeMax_ 0x800 gives level 15 - 8 = 7 with variant 0; 0xF80 gives step 15, so
      // level 0 with the near variant.
      return {(fadeMax_ >> 8) == 15 ? kNearVariant : 0, 15 - (fadeMax_ >> 8)};
    case Shade::far:
      break;
  }
  // A far last corner leaves fadeMax_ as the earlier corners set it, with the plain variant.
  return {0, 15 - (fadeMax_ >> 8)};
}

}  // namespace

// A new pass for each call, so fog_ and fadeMax_ start at 0.
void drawDetailSectors(TerrainFrame& frame) { DetailPass(frame).run(); }

}  // namespace zolte::guest_terrain
