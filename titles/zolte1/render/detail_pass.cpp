/*
 * Draws the first title's detail terrain sectors by filling in DetailPassBase's hooks, with the
 * walk itself left to the base. Sectors are projected with the title-1 detail projector. choose
 * decides for each polygon whether it is dropped, drawn as one primitive, or deferred to the
 * coarse or fine split list. paint then writes the packet's corner colours, each faded between the
 * near and far colour tables by its depth, and either texture words or, for untextured polygons, a
 * shorter Gouraud packet. run reads the level's draw distance and detail texture table before the
 * walk and writes zero to the coarse and fine list words after it.
 */
#include "titles/zolte1/render/terrain_passes.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/detail_pass_base.h"
#include "game/render/terrain/sector_projection.h"
#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"

namespace zolte1::terrain {
namespace {

using zolte::guest_terrain::DetailFormat;
using zolte::guest_terrain::DetailPassBase;
using zolte::guest_terrain::kPacketColours;
using zolte::guest_terrain::kPacketScreens;
using zolte::guest_terrain::kPacketUvs;

constexpr DetailFormat kDetailFormat{
    .sectorList = kNearSectorList,
    .fineList = kFineSplitList,
    .coarseList = kCoarseSplitList,
    .cameraRegister = 13,
    .biasShift = 3,
    .reversed = 0x2,
    .doubleSided = 0x4,
    .fineSlotByte = 4,
};

// Flag word: widen the near-colour zone, prefer the coarse split, never
// split.
constexpr std::uint32_t kWideNearZone = 0x01;
// Note the inversion in choose: with no corner nearer than kFineDepth this flag means draw whole,
// and with a near corner it means coarse rather than fine.
constexpr std::uint32_t kPreferCoarse = 0x40;
constexpr std::uint32_t kNeverSplit = 0x80;
constexpr std::uint32_t kWideNearBy = 8192;
// Depth sums from here on fit one primitive.
constexpr std::uint32_t kWholeSum = 8192;
// A deferred polygon with a corner nearer than this needs the fine split.
constexpr std::uint32_t kFineDepth = 320;
constexpr std::int32_t kFadeSpan = 4096;

constexpr std::uint32_t kTextureEntryBytes = 16;
constexpr std::uint32_t kNearVariant = 8;
constexpr std::uint32_t kUntextured = 0xFF;
constexpr std::uint32_t kSemiTransparent = 0x80;
constexpr std::uint32_t kTexelsAcross = 0x1F;
constexpr std::uint32_t kTexelsDown = 0x1F00;

class DetailPass final : public DetailPassBase {
 public:
  DetailPass(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts)
      : DetailPassBase(frame, kDetailFormat), facts_(facts) {}

  void run();

 private:
  zolte::guest_terrain::SectorProjection project(std::uint32_t word) override {
    zolte::guest_terrain::Title1DetailProjector projector(frame_);
    return projector.project(word);
  }
  Choice choose(const Polygon& polygon) override;
  std::uint32_t paint(const Polygon& polygon, std::uint32_t packet) override;
  std::uint32_t shade(std::uint32_t offset, std::uint32_t depth);
  std::uint32_t repackUntextured(bool triangle, std::uint32_t packet);
  std::uint32_t texture(const Polygon& polygon, std::uint32_t index, std::uint32_t rotation, std::uint32_t packet);

  const Facts& facts_;
  std::uint32_t drawDistance_ = 0;
  std::uint32_t textures_ = 0;
  std::uint32_t fadeReference_ = 0;
};

void DetailPass::run() {
  drawDistance_ = emit_.mem_r32(facts_.levelHeader + kDrawDistance);
  textures_ = emit_.mem_r32(facts_.levelHeader + kDetailTextures);
  walk();
  emit_.mem_w32(frame_.coarseList, 0);
  emit_.mem_w32(frame_.fineList, 0);
}

// Trace, no flags: sum 5000 with corner depths {300, 1200, 1300} is under kWholeSum and has a
// corner under 320, so it goes to the fine split. The same polygon with depths {900, 1200, 1300}
// goes to the coarse split.
DetailPass::Choice DetailPass::choose(const Polygon& polygon) {
  const std::uint32_t sum = polygon.sum;
  // The signed difference drops any polygon whose sum reaches the draw distance, and also any
  // whose sum lies so far past it that the unsigned subtraction wraps.
  if (static_cast<std::int32_t>(drawDistance_ - sum) <= 0) return Choice::drop;
  if (sum >= kWholeSum || (polygon.flags & kNeverSplit) != 0) return Choice::draw;
  const auto depths = polygon.usedDepths();
  const bool near = std::any_of(depths.begin(), depths.end(), [](std::uint32_t d) { return d < kFineDepth; });
  const bool coarse = (polygon.flags & kPreferCoarse) != 0;
  if (!near) return coarse ? Choice::draw : Choice::coarse;
  // A zero sum is only dropped once a near corner has been found.
  if (sum == 0) return Choice::drop;
  return coarse ? Choice::coarse : Choice::fine;
}

// fade is how far the corner lies inside the fade reference. At kFadeSpan or more the near colour
// is used alone, and at zero or less the far colour alone. In between both are blended on the GTE;
// for example, reference 5000 and depth 3000 give a fade of 2000.
std::uint32_t DetailPass::shade(std::uint32_t offset, std::uint32_t depth) {
  const auto fade = static_cast<std::int32_t>(fadeReference_ - depth);
  const std::uint32_t first = emit_.mem_r32(nearColours_ + offset);
  if (fade >= kFadeSpan) return first;
  const std::uint32_t second = emit_.mem_r32(farColours_ + offset);
  if (fade <= 0) return second;
  return zolte::guest_terrain::fadeColour(gte_, {first, second, static_cast<std::uint32_t>(fade)});
}

std::uint32_t DetailPass::paint(const Polygon& polygon, std::uint32_t packet) {
  const bool triangle = polygon.triangle();
  // Example: a draw distance of 16000 gives a reference of 4000, or 12192 when flag bit 0 widens
  // the near zone. The reference also sets the texture variant in texture().
  fadeReference_ = (drawDistance_ >> 2) + kWideNearBy * (polygon.flags & kWideNearZone);
  // Corner k's colour; a quad's corners 2 and 3 lie in the GPU's order.
  static constexpr std::array<std::uint32_t, 4> kQuadColour = {4, 16, 40, 28};
  // Word 4 of the polygon holds one colour-table byte index per corner, scaled by 4 into a word
  // offset.
  const std::uint32_t colourIndices = emit_.mem_r32(polygon.address + 4);
  for (std::size_t k = 0; k < polygon.count; ++k) {
    std::uint32_t colour = shade(4 * cornerByte(colourIndices, static_cast<unsigned>(k)), polygon.depths[k]);
    // The top byte of the first colour word is the GPU command: 0x34 for a shaded textured
    // triangle, 0x3C for a shaded textured quad.
    if (k == 0) colour |= triangle ? 0x34000000 : 0x3C000000;
    emit_.mem_w32(packet + (triangle ? kPacketColours[k] : kQuadColour[k]), colour);
  }
  slotByte(zolte::guest_terrain::kSlotDrawnWhole);

  const std::uint32_t textureWord = emit_.mem_r32(polygon.address + 8);
  const std::uint32_t t = textureWord & 0xFF;
  // kUntextured is itself at or above 0x80, so an untextured polygon also gets the
  // semi-transparent code here before repackUntextured overwrites byte 7.
  if (t >= kSemiTransparent) emit_.mem_w8(packet + 7, triangle ? 0x36 : 0x3E);
  if (t == kUntextured) return repackUntextured(triangle, packet);
  // The low 7 bits pick the texture entry and bits 8–9 pick the triangle's corner rotation.
  return texture(polygon, t & 0x7F, (textureWord >> 8) & 3, packet);
}

std::uint32_t DetailPass::repackUntextured(bool triangle, std::uint32_t packet) {
  // Without texture words the corners close up: each (colour, vertex) pair
  // moves to 8-byte steps.
  const std::size_t corners = triangle ? 3 : 4;
  std::array<std::uint32_t, 4> colours{};
  std::array<psx::gte::ProjectedVertex, 4> vertices{};
  // Corner 0's colour and vertex already sit at +4 and +8. All the other corners are read before
  // any is written, because the new slots overlap later corners' old ones.
  for (std::size_t k = 1; k < corners; ++k) {
    colours[k] = emit_.mem_r32(packet + kPacketColours[k]);
    vertices[k] = emit_.loadVertex(packet + kPacketScreens[k]);
  }
  for (std::size_t k = 1; k < corners; ++k) {
    emit_.mem_w32(packet + 4 + 8 * static_cast<std::uint32_t>(k), colours[k]);
    emit_.storeVertex(packet + 8 + 8 * static_cast<std::uint32_t>(k), vertices[k]);
  }
  emit_.mem_w8(packet + 7, triangle ? 0x30 : 0x38);
  // The tag's top byte is the word count after it: 3 or 4 pairs of colour and vertex words give 6
  // or 8. The returned bytes add the tag word, so 4 + 24 = 28 and 4 + 32 = 36.
  emit_.mem_w32(packet, triangle ? 0x06000000 : 0x08000000);
  frame_.result1 = triangle ? colours[1] : vertices[3].screen;
  return triangle ? 28 : 36;
}

std::uint32_t DetailPass::texture(const Polygon& polygon, std::uint32_t index, std::uint32_t rotation,
                                  std::uint32_t packet) {
  // The quarter sum is rounded down to a multiple of 32 and measured against the reference.
  // Example: sum 6000 gives 1500, rounded to 1472. With a reference of 4000 this makes z = 1472 -
  // 4000 + 4096 = 1568, which is positive, so the entry's first variant is used.
  std::int32_t z = static_cast<std::int32_t>(((polygon.sum >> 2) & ~0x1Fu) - fadeReference_ + 4096);
  const std::uint32_t entry = textures_ + kTextureEntryBytes * index + (z <= 0 ? kNearVariant : 0);
  z = std::max(z, 0);
  // For z below 2^18 this adds z >> 8 at bit 22 of word a. With z = 1568 that is 6 << 22; a z
  // clamped to 0 adds nothing.
  const std::uint32_t a = emit_.mem_r32(entry) + ((static_cast<std::uint32_t>(z) << 14) & 0xFFC00000);
  const std::uint32_t b = emit_.mem_r32(entry + 4);
  if (!polygon.triangle()) {
    emit_.mem_w32(packet + kPacketUvs[0], a);
    emit_.mem_w32(packet + kPacketUvs[1], b);
    emit_.mem_w32(packet + kPacketUvs[2], a + kTexelsDown);
    emit_.mem_w32(packet + kPacketUvs[3], a + kTexelsDown + kTexelsAcross);
    emit_.mem_w32(packet, zolte::guest_terrain::kQuadPieceTag);
    frame_.result1 = a + kTexelsDown;
    return zolte::guest_terrain::kQuadPieceBytes;
  }
  struct Uvs {
    std::uint32_t first, second, third, result;
  };
  // One row per rotation, with rotation masked to 0..3. Each row gives the three corners' UV words
  // and the word left in result1, built from a, b and the 0x1F texel offsets across and down.
  const std::array<Uvs, 4> turns = {{
      {a, b, a + kTexelsDown, a + kTexelsDown},
      {a + kTexelsAcross, b + kTexelsDown, a, a + kTexelsAcross},
      {a + kTexelsDown + kTexelsAcross, b + kTexelsDown - kTexelsAcross, b, b + kTexelsDown - kTexelsAcross},
      {a + kTexelsDown, b - kTexelsAcross, a + kTexelsDown + kTexelsAcross, a + kTexelsDown},
  }};
  const Uvs& uvs = turns[rotation];
  emit_.mem_w32(packet + kPacketUvs[0], uvs.first);
  emit_.mem_w32(packet + kPacketUvs[1], uvs.second);
  emit_.mem_w32(packet + kPacketUvs[2], uvs.third);
  emit_.mem_w32(packet, zolte::guest_terrain::kTrianglePieceTag);
  frame_.result1 = uvs.result;
  return zolte::guest_terrain::kTrianglePieceBytes;
}

}  // namespace

void drawDetailSectors(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts) {
  DetailPass(frame, facts).run();
}

}  // namespace zolte1::terrain
