/*
 * Walks the translucent sector list and projects each visible sector. With the GTE far colour set
 * to black and the sector's one colour in RGBC, it turns each polygon into a semi-transparent
 * textured Gouraud primitive, darkened per corner by depth and linked into the depth bins.
 * Polygons with a small depth sum are not drawn. Instead they are queued as code words on the
 * coarse or fine split list, and each list gets the sector's header word before its first entry.
 * The result words are rewritten while each polygon is handled, so whatever the last polygon
 * leaves goes to v0 and v1.
 */
#include "game/render/terrain/translucent_pass.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "game/render/depth_bins.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/sector_lists.h"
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

using scratch_tables::kDepthTable;
using scratch_tables::kVertexTable;
// A polygon is split when its depth sum is at most 8,191 and skipped when it is above 24,575.
// Anything between becomes one primitive.
constexpr std::uint32_t kSplitSum = 0x1FFF;
constexpr std::uint32_t kFarLimitSum = 0x5FFF;
// A split polygon goes to the coarse list only when every corner is at least 320 deep.
constexpr std::uint32_t kFineDepth = 0x140;
// Texture entries are indexed by the low seven bits of the polygon's flags word.
constexpr std::uint32_t kTextureEntryBytes = 48;

// GTE data registers RGBC, IR0 and RGB2, and control register RFC, the first of the three
// far-colour words.
constexpr unsigned kRgbc = 6;
constexpr unsigned kIr0 = 8;
constexpr unsigned kRgb2 = 22;
constexpr unsigned kRfc = 21;

// Corner 0 is the top byte and corner 3 the lowest: for 0x0A0B0C0D, corner 0 is 0x0A and corner 3
// is 0x0D.
std::uint32_t cornerByte(std::uint32_t word, unsigned corner) { return (word >> (24 - 8 * corner)) & 0xFF; }

// The depth cue of a translucent corner: none before 4,096, then twice the
// distance on; the clamp tests two bits, so depths from 12,288 pass unclamped
// as the game's routine lets them.
std::uint32_t fadeByDepth(std::uint32_t depth) {
  // Example: depth 5,000 gives 1,808, which has neither bit set and passes. Depth 7,000 gives
  // 5,808 (0x16B0), which has bit 0x1000 set and clamps to 4,095.
  const std::uint32_t f = depth < 4096 ? 0 : 2 * depth - 8192;
  return (f & 0x3000) != 0 ? 4095 : f;
}

class TranslucentPass {
 public:
  enum class Split : std::uint8_t { coarse = 0, fine = 1, dropped = 2 };

  explicit TranslucentPass(TerrainFrame& frame) : frame_(frame), emit_(frame.emit), gte_(frame.core.gte()) {}

  void run();

 private:
  void sector(std::uint32_t word);
  void polygon(std::uint32_t address, std::uint32_t vertices);
  void draw(std::uint32_t flags, std::span<const std::uint32_t> corners, std::span<const std::uint32_t> screens,
            std::span<const std::uint32_t> depths, std::uint32_t sum);
  void defer(Split split, std::uint32_t code);
  std::uint32_t fadedColour(std::uint32_t depth);

  TerrainFrame& frame_;
  const psx::present::EmitMemory& emit_;
  psx::cpu::Gte& gte_;
  std::uint32_t sector_ = 0;  // bits 0 and 1: header already in the coarse, the fine list
  // Set per sector; when true, vertex words carry flag bits in their low nibble and are shifted
  // before use.
  bool clipped_ = false;
};

void TranslucentPass::run() {
  SectorList list(emit_, frame_.scratch + scratch_tables::kTranslucentList, "translucent sector");
  while (const std::uint32_t word = list.next()) sector(word);
  // The detail pass and this one filled the split lists; the split passes
  // walk them up to these.
  emit_.mem_w32(frame_.coarseList, 0);
  emit_.mem_w32(frame_.fineList, 0);
}

void TranslucentPass::sector(std::uint32_t word) {
  // The two low bits of the list word are cleared and then reused as the header bits, so each
  // sector starts with no header written to either list.
  sector_ = word & ~3u;
  const SectorProjection p = projectSector(frame_, word, kTranslucentPass);
  if (!p.visible) return;
  clipped_ = p.clipped;

  // Byte 1 of the counts word is the number of 8-byte colour entries and byte 2 the number of
  // 16-byte polygon records. With 2 and 3, the polygons start 16 bytes past the colour and end 48
  // bytes later.
  const std::uint32_t counts = emit_.mem_r32(sector_ + 20);
  const std::uint32_t colour = emit_.mem_r32(p.next - 8);
  std::uint32_t cursor = p.next - 8 + 8 * ((counts >> 8) & 0xFF);
  // Each record's first word holds its four corner indices; it is fetched one record ahead of the
  // polygon being handled.
  std::uint32_t vertices = emit_.mem_r32(cursor);
  const std::uint32_t end = cursor + 16 * ((counts >> 16) & 0xFF);
  // With the far colour at zero, DPCS moves the sector colour toward black as IR0 grows.
  for (unsigned r = 0; r < 3; ++r) gte_.writeControl(kRfc + r, 0);
  gte_.writeData(kRgbc, colour);
  while (cursor != end) {
    const std::uint32_t current = vertices;
    vertices = emit_.mem_r32(cursor + 16);
    cursor += 16;
    polygon(cursor - 16, current);
  }
}

void TranslucentPass::polygon(std::uint32_t address, std::uint32_t vertices) {
  // If the clip test below rejects the polygon, these corner offsets are the words left for v0 and
  // v1.
  frame_.result0 = 4 * cornerByte(vertices, 1);
  frame_.result1 = 4 * cornerByte(vertices, 2);
  // Equal corners 2 and 3 mark a triangle: 0x01020303 is drawn over vertices 1, 2 and 3.
  const bool triangle = cornerByte(vertices, 2) == cornerByte(vertices, 3);
  const std::size_t count = triangle ? 3 : 4;
  std::array<std::uint32_t, 4> corners{};
  std::array<std::uint32_t, 4> screens{};
  for (std::size_t k = 0; k < count; ++k) {
    corners[k] = cornerByte(vertices, static_cast<unsigned>(k));
    screens[k] = emit_.mem_r32(kVertexTable + 4 * corners[k]);
  }
  if (clipped_) {
    std::uint32_t all = 0xFFFFFFFF;
    for (std::size_t k = 0; k < count; ++k) all &= screens[k];
    // A flag bit shared by every corner means the whole polygon lies beyond one bound, so it is
    // skipped.
    if ((all & 0xF) != 0) return;
    for (std::size_t k = 0; k < count; ++k) {
      screens[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(screens[k]) >> 5);
    }
  }

  const std::uint32_t flags = emit_.mem_r32(address + 12);
  std::array<std::uint32_t, 4> depths{};
  for (std::size_t k = 0; k < count; ++k) depths[k] = emit_.mem_r16(kDepthTable + 2 * corners[k]);
  frame_.result0 = depths[1];
  frame_.result1 = depths[2];
  // A triangle counts its third depth twice, so its sum meets the same thresholds as four corners.
  // Depths 2,000, 2,000 and 2,100 give 8,200, just above the split limit.
  const std::uint32_t sum =
      triangle ? depths[0] + depths[1] + 2 * depths[2] : depths[0] + depths[1] + depths[2] + depths[3];
  const std::span<const std::uint32_t> used(depths.data(), count);
  if (sum <= kSplitSum) {
    const bool coarse = std::all_of(used.begin(), used.end(), [](std::uint32_t d) { return d >= kFineDepth; });
    // A sum of zero has every depth below 320, so it is dropped rather than sent to the fine list.
    const Split split = coarse ? Split::coarse : sum == 0 ? Split::dropped : Split::fine;
    // The code word is the polygon record's address, with kSplitTriangle added for a triangle.
    defer(split, triangle ? address | kSplitTriangle : address);
    return;
  }
  // Sums from 8,192 to 24,575 reach draw.
  if (sum > kFarLimitSum) return;
  draw(flags, std::span(corners.data(), count), std::span(screens.data(), count), used, sum);
}

void TranslucentPass::draw(std::uint32_t flags, std::span<const std::uint32_t> corners,
                           std::span<const std::uint32_t> screens, std::span<const std::uint32_t> depths,
                           std::uint32_t sum) {
  const bool triangle = corners.size() == 3;
  const std::uint32_t packet = frame_.cursor;
  // The GPU takes a quad's corners as 0, 1, 3, 2; its colours stay in
  // corner order, as the game's routine writes them.
  static constexpr std::array<std::uint32_t, 4> kQuadSlotOfCorner = {0, 1, 3, 2};
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const std::size_t slot = triangle ? k : kQuadSlotOfCorner[k];
    // Screens are placed in GPU slots, but the vertex lookups still use corner order.
    emit_.storeVertex(packet + kPacketScreens[slot], cornerVertex(emit_, kVertexTable + 4 * corners[k], screens[k]));
  }
  for (std::size_t k = 0; k < corners.size(); ++k) {
    std::uint32_t colour = fadedColour(depths[k]);
    // Only the first colour word carries the command byte: 0x36 for a semi-transparent shaded
    // textured triangle, 0x3E for the quad.
    if (k == 0) colour |= triangle ? 0x36000000 : 0x3E000000;
    emit_.mem_w32(packet + kPacketColours[k], colour);
  }

  // The entry's first two words are the texel words of opposite corners, with the CLUT and page in
  // their high halves.
  const std::uint32_t entry = frame_.textures + kTextureEntryBytes * (flags & 0x7F);
  const std::uint32_t a = emit_.mem_r32(entry);
  const std::uint32_t b = emit_.mem_r32(entry + 4);
  if (triangle) {
    emit_.mem_w32(packet, kTrianglePieceTag);
    frame_.result1 = writeTriangleUvs(emit_, packet, {a, b}, flags & 0x3000);
  } else {
    emit_.mem_w32(packet, kQuadPieceTag);
    // The two other texel words are made by moving 31 rows (0x1F00 in the v byte): down from the
    // first word and up from the last.
    emit_.mem_w32(packet + kPacketUvs[0], a);
    emit_.mem_w32(packet + kPacketUvs[1], b - 0x1F00);
    emit_.mem_w32(packet + kPacketUvs[2], a + 0x1F00);
    emit_.mem_w16(packet + kPacketUvs[3], static_cast<std::uint16_t>(b));
    frame_.result1 = a + 0x1F00;
  }
  // Flags bits 7 to 9 push the polygon back by four bins per step. For sum 10,000 and bias 2 the
  // bin is 78 + 8 = 86, at bins + 688 since each bin takes 8 bytes.
  const std::uint32_t bias = (flags >> 7) & 7;
  // The high half of the packet address and the last texel word are what this polygon leaves for
  // v0 and v1.
  frame_.result0 = packet >> 16;
  zolte::depth_bins::linkIntoBin(emit_, frame_.bins + 8 * ((sum >> 7) + 4 * bias), packet, packet);
  frame_.cursor += triangle ? kTrianglePieceBytes : kQuadPieceBytes;
}

std::uint32_t TranslucentPass::fadedColour(std::uint32_t depth) {
  // DPCS interpolates RGBC toward the far colour by IR0 / 4,096, so a factor of 4,095 gives nearly
  // black.
  gte_.writeData(kIr0, fadeByDepth(depth));
  gte_.execute(kDpcs);
  return gte_.readData(kRgb2);
}

void TranslucentPass::defer(Split split, std::uint32_t code) {
  if (split == Split::dropped) return;
  // Bit 1 of sector_ records the fine list's header and bit 0 the coarse list's, so a sector heads
  // each list at most once.
  const std::uint32_t headerBit = split == Split::fine ? 2 : 1;
  std::uint32_t& list = split == Split::fine ? frame_.fineList : frame_.coarseList;
  if ((sector_ & headerBit) == 0) {
    // The header is the sector address shifted right by two and cut to 29 bits: 0x80100000 becomes
    // 0x00040000.
    emit_.mem_w32(list, (sector_ >> 2) & 0x1FFFFFFF);
    list += 4;
    sector_ |= headerBit;
  }
  emit_.mem_w32(list, code);
  list += 4;
}

}  // namespace

// Each call builds a fresh pass, so the header bits and clip state never carry over between draws.
void drawTranslucentSectors(TerrainFrame& frame) { TranslucentPass(frame).run(); }

}  // namespace zolte::guest_terrain
