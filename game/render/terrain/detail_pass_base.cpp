/*
 * Walks the detail sector list and turns each polygon record into a linked GPU packet, a
 * split-list entry or nothing. walk sets the split cursors and the camera, sector projects one
 * sector and steps through its 16-byte polygon records, and polygon reads the corners, screen
 * words and depths, clip-tests and culls, then asks the title's choose and draws, defers or drops.
 * slot_ and sector_ carry per-sector state between these steps: slot_ points one past the current
 * polygon's slot byte, and the low bits of sector_ record which split lists already hold this
 * sector's header.
 */
#include "game/render/terrain/detail_pass_base.h"

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_lists.h"
#include "game/render/terrain/sector_packets.h"
#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

using scratch_tables::kDepthTable;
using scratch_tables::kVertexTable;

// The GPU takes a quad's corners as 0, 1, 3, 2.
constexpr std::array<std::uint32_t, 4> kQuadSlotOfCorner = {0, 1, 3, 2};

}  // namespace

DetailPassBase::DetailPassBase(TerrainFrame& frame, const DetailFormat& format)
    : frame_(frame), format_(format), emit_(frame.emit), gte_(frame.core.gte()) {}

// The list cursors restart from their scratch offsets on each walk; draw and defer advance these
// and frame_.cursor, and the passes after this one read them as left.
void DetailPassBase::walk() {
  frame_.fineList = frame_.scratch + format_.fineList;
  frame_.coarseList = frame_.scratch + format_.coarseList;
  std::array<std::uint32_t, 3> camera{};
  for (unsigned i = 0; i < 3; ++i) {
    // Each camera position word is shifted right by 2 before the GTE gets it.
    camera[i] = emit_.mem_r32(frame_.globals.cameraPosition + 4 * i) >> 2;
    gte_.writeControl(format_.cameraRegister + i, camera[i]);
  }
  frame_.result0 = camera[1];
  frame_.result1 = camera[2];

  // Each nonzero word from the list is one sector; a zero word ends the walk.
  SectorList list(emit_, frame_.scratch + format_.sectorList, "detail sector");
  while (const std::uint32_t word = list.next()) sector(word);
}

// slot_ is advanced before each polygon is read, so the current polygon's byte is the one just
// behind it.
void DetailPassBase::slotByte(std::uint8_t value) { emit_.mem_w8(slot_ - 1, value); }

void DetailPassBase::colourLists(const SectorProjection& projection, std::uint32_t colourCount) {
  nearColours_ = projection.next - 8;
  farColours_ = nearColours_ + 4 * colourCount;
}

void DetailPassBase::sector(std::uint32_t word) {
  // The low two bits are defer's header flags, cleared for each new sector.
  sector_ = word & ~3u;
  // The sector's slot bytes start at the 16-bit scratch offset at +12; polygon j's byte is that
  // start plus j.
  slot_ = frame_.scratch + emit_.mem_r16(sector_ + 12);
  const SectorProjection p = project(word);
  if (!p.visible) return;
  // Guest RAM is mirrored at 0, so the slot bytes are still reached.
  if (!p.clipped) slot_ &= 0x7FFFFFFF;

  // Bits 8 to 15 give the colour count and bits 16 to 23 the polygon count.
  const std::uint32_t counts = emit_.mem_r32(sector_ + 20);
  const std::uint32_t colours = (counts >> 8) & 0xFF;
  colourLists(p, colours);
  overflowed_ = p.overflowed;

  // Polygons follow both colour lists. Example: 5 colours and next X put the near colours at X -
  // 8, the far ones at X + 12 and the first polygon at X + 32, each later one 16 bytes on.
  const std::uint32_t first = p.next - 8 + 8 * colours;
  const std::uint32_t count = (counts >> 16) & 0xFF;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t address = first + 16 * j;
    slot_ += 1;
    polygon(address, emit_.mem_r32(address));
  }
}

void DetailPassBase::polygon(std::uint32_t address, std::uint32_t vertices) {
  // v0 and v1 get the second and third corners' colour offsets before any test, so they hold these
  // if the polygon is skipped as outside.
  frame_.result0 = 4 * cornerByte(vertices, 1);
  frame_.result1 = 4 * cornerByte(vertices, 2);
  Polygon p;
  p.address = address;
  // A record whose third and fourth corner bytes match is a triangle.
  p.count = cornerByte(vertices, 2) == cornerByte(vertices, 3) ? 3 : 4;
  for (std::size_t k = 0; k < p.count; ++k) {
    p.corners[k] = cornerByte(vertices, static_cast<unsigned>(k));
    p.screens[k] = emit_.mem_r32(kVertexTable + 4 * p.corners[k]);
  }
  bool overflow = false;
  // Only a clipped sector keeps bit 31 in slot_, and only its polygons are tested corner by
  // corner.
  if ((slot_ & 0x80000000) != 0) {
    std::uint32_t all = 0xFFFFFFFF;
    std::uint32_t any = 0;
    for (std::size_t k = 0; k < p.count; ++k) {
      all &= p.screens[k];
      any |= p.screens[k];
    }
    // The AND keeps only the bits that every corner shares, so the polygon is skipped when all
    // corners carry the same outside bit.
    if ((all & scratch_tables::kOutside) != 0) return;
    // An overflow bit on any corner makes the facing tests pass unconditionally and is carried in
    // the split word; under overflowNeedsProjection it counts only when the projection also
    // reported overflow.
    overflow = (overflowed_ || !format_.overflowNeedsProjection) && (any & scratch_tables::kOverflow) != 0;
    for (std::size_t k = 0; k < p.count; ++k) {
      // An arithmetic shift, so negative screen coordinates keep their sign.
      p.screens[k] = static_cast<std::uint32_t>(static_cast<std::int32_t>(p.screens[k]) >> scratch_tables::kClipShift);
    }
  }

  p.flags = emit_.mem_r32(address + 12);
  const Sidedness sides =
      ((p.flags & format_.reversed) != 0 ? kReversed : 0) | ((p.flags & format_.doubleSided) != 0 ? kDoubleSided : 0);
  for (std::size_t k = 0; k < p.count; ++k) p.depths[k] = emit_.mem_r16(kDepthTable + 2 * p.corners[k]);
  if (p.triangle()) {
    frame_.result0 = p.depths[1];
    const std::array<std::uint32_t, 3> points = {p.screens[0], p.screens[1], p.screens[2]};
    // A culled triangle returns with depth-table addresses in v1 and, when the format says so, in
    // v0; otherwise v0 keeps the depth read above.
    if (!nearTriangleFacesCamera(gte_, points, sides, overflow)) {
      if (format_.culledTriangleAddressInV0) frame_.result0 = kDepthTable + 2 * p.corners[1];
      frame_.result1 = kDepthTable + 2 * p.corners[2];
      return;
    }
  }
  frame_.result0 = p.depths[1];
  frame_.result1 = p.depths[2];
  if (!p.triangle()) {
    // The quad is tested in GPU corner order 0, 1, 3, 2.
    const std::array<std::uint32_t, 4> points = {p.screens[0], p.screens[1], p.screens[3], p.screens[2]};
    if (!nearQuadFacesCamera(gte_, points, sides, overflow)) return;
  }

  // Counting a triangle's third corner twice puts both shapes on a four-depth scale, so choose and
  // the bin index treat them alike.
  p.sum = p.triangle() ? p.depths[0] + p.depths[1] + 2 * p.depths[2]
                       : p.depths[0] + p.depths[1] + p.depths[2] + p.depths[3];
  // The split word is the record address with the overflow and triangle flags ORed in.
  p.code = (address + (overflow ? kSplitTestsFacing : 0)) | (p.triangle() ? kSplitTriangle : 0);
  switch (choose(p)) {
    case Choice::draw:
      draw(p);
      break;
    case Choice::coarse:
      defer(false, p.code);
      break;
    case Choice::fine:
      defer(true, p.code);
      break;
    case Choice::drop:
      break;
  }
}

void DetailPassBase::draw(const Polygon& polygon) {
  const std::uint32_t bias = polygon.bias(format_.biasShift);
  const std::uint32_t packet = frame_.cursor;
  for (std::size_t k = 0; k < polygon.count; ++k) {
    const std::size_t slot = polygon.triangle() ? k : kQuadSlotOfCorner[k];
    psx::gte::ProjectedVertex vertex =
        cornerVertex(emit_, kVertexTable + 4 * polygon.corners[k], polygon.screens[k]);
    // Each vertex's step is bias * 128, with the bias from 0 to 7.
    vertex.step = static_cast<float>(bias * 128);
    emit_.storeVertex(packet + kPacketScreens[slot], vertex);
  }
  const std::uint32_t size = paint(polygon, packet);
  frame_.result0 = packet >> 16;
  // The bin index is sum / 128 plus 4 per bias step, at 8 bytes per bin. Example: sum 0x2400 and
  // bias 2 give 0x48 + 8 = 0x50, the bin at bins + 0x280.
  zolte::depth_bins::linkIntoBin(emit_, frame_.bins + 8 * ((polygon.sum >> 7) + 4 * bias), packet, packet);
  frame_.cursor += size;
}

void DetailPassBase::defer(bool fine, std::uint32_t code) {
  // The sector's header goes before its first polygon in each list.
  const std::uint32_t headerBit = fine ? 2 : 1;
  std::uint32_t& list = fine ? frame_.fineList : frame_.coarseList;
  if ((sector_ & headerBit) == 0) {
    // Shifting sector_ right by 2 drops the header flags, so both lists get the same sector word,
    // and each gets it only once.
    emit_.mem_w32(list, sector_ >> 2);
    list += 4;
    sector_ |= headerBit;
  }
  emit_.mem_w32(list, code);
  list += 4;
  if (!fine) {
    slotByte(kSlotCoarseSplit);
  } else if (format_.fineSlotByte != 0) {
    slotByte(format_.fineSlotByte);
  }
}

}  // namespace zolte::guest_terrain
