/*
 * Turns a sector's packed vertex words into camera-relative grid points and projects the filled
 * scratchpad grid through the GTE. readSplitHeader derives the sector's origin, height scale and
 * word addresses. unpackGridVertex applies them to one vertex word, and storeGridPoint writes the
 * result into a slot. loadCornerColours fades colours with GTE control 11, gated by the control 12
 * flag that the header sets. projectGrid then rewrites each slot's first two words as a screen
 * word and a depth word whose bits 12-15 flag the screen edges the point passed.
 */
#include "game/render/terrain/split_projection.h"

#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/split_list.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/terrain_frame.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr std::uint32_t kRtps = 0x4A180001;
constexpr unsigned kVxy0 = 0;
constexpr unsigned kVz0 = 1;
constexpr unsigned kRgbc = 6;
constexpr unsigned kIr0 = 8;
constexpr unsigned kSz3 = 19;
constexpr unsigned kRgb2 = 22;
constexpr unsigned kCameraDepth = 8;  // then horizontal, vertical
constexpr unsigned kFogFactor = 11;
constexpr unsigned kUnfaded = 12;

// Times 16, these values stay within -4096..4080, so a scaled component still fits the 16-bit half
// it is packed into.
bool fitsScaled(std::int32_t value) { return value >= -256 && value <= 255; }

std::int32_t signed16(std::uint32_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }

void loadIntoGte(psx::cpu::Gte& gte, const GridVertex& vertex) {
  gte.writeData(kVz0, vertex.vz);
  gte.writeData(kVxy0, vertex.vxy);
}

// Top and bottom test the whole 32-bit difference, so the high half decides and the low half
// matters only through its borrow. Left and right look only at the low 16 bits. These are the bits
// that pieceOutside ANDs across a piece's corners.
std::uint32_t edgeBits(const ScreenBounds& bounds, std::uint32_t screen) {
  std::uint32_t bits = 0;
  if (static_cast<std::int32_t>(screen - static_cast<std::uint32_t>(bounds.top)) <= 0) bits |= 0x1000;
  if (static_cast<std::int32_t>(screen - static_cast<std::uint32_t>(bounds.bottom)) >= 0) bits |= 0x2000;
  if (signed16(screen - static_cast<std::uint32_t>(bounds.left)) <= 0) bits |= 0x4000;
  if (signed16(screen - static_cast<std::uint32_t>(bounds.right)) >= 0) bits |= 0x8000;
  return bits;
}

}  // namespace

SplitSector readSplitHeader(TerrainFrame& frame, std::uint32_t headerWord) {
  const psx::present::EmitMemory& emit = frame.emit;
  psx::cpu::Gte& gte = frame.core.gte();
  // The header word is a word index, so the record's byte address is four times it.
  const std::uint32_t record = headerWord << 2;
  const std::uint32_t origin = emit.mem_r32(record + 8);
  gte.writeControl(kUnfaded, emit.mem_r32(record + 16) >> 31);
  const std::uint32_t vertical = emit.mem_r16(record + 14);
  SplitSector sector;
  // Depth comes from bits 14-31 of the origin word minus camera control 8. Horizontal and vertical
  // are controls 9 and 10 minus four times the origin's low half and four times the halfword at
  // +14.
  sector.depth = static_cast<std::int32_t>((origin >> 14) - gte.readControl(kCameraDepth));
  sector.horizontal = static_cast<std::int32_t>(gte.readControl(kCameraDepth + 1) - 4 * (origin & 0xFFFF));
  sector.vertical = static_cast<std::int32_t>(gte.readControl(kCameraDepth + 2) - 4 * vertical);
  // Both address forms reach the same record through the RAM mirror; the
  // form says which projector deferred it, and so the height scale.
  if ((headerWord & kSplitDetailSector) != 0) {
    sector.heightShift = 3;
    sector.heightMask = 0x1FFC;
  } else {
    sector.heightShift = 0;
    sector.heightMask = 0x3FF;
  }
  const std::uint32_t counts = emit.mem_r32(record + 20);
  // After the 28-byte header, counts >> 24 words are skipped before the vertex words, and counts &
  // 0xFF vertex words come before the colours. For example, counts 0x02000010 puts the vertices at
  // record + 36 and the colours 64 bytes later.
  sector.vertices = record + 28 + 4 * (counts >> 24);
  sector.colours = sector.vertices + 4 * (counts & 0xFF);
  frame.result0 = counts;
  frame.result1 = vertical;
  return sector;
}

GridPoint unpackGridVertex(const TerrainFrame& frame, const SplitSector& sector, std::uint32_t offset) {
  const std::uint32_t word = frame.emit.mem_r32(sector.vertices + offset);
  GridPoint point;
  // Bits 21-31 give depth and bits 10-20 give horizontal, each times 4. Height is word & 0x3FF, or
  // 8 times that in a detail sector, because (word << 3) & 0x1FFC equals 8 * (word & 0x3FF): low
  // bits of 5 give 5 or 40.
  point.depth = static_cast<std::int32_t>(static_cast<std::uint32_t>(sector.depth) + 4 * (word >> 21));
  point.horizontal = static_cast<std::int32_t>(static_cast<std::uint32_t>(sector.horizontal) - ((word >> 8) & 0x1FFC));
  point.vertical = static_cast<std::int32_t>(static_cast<std::uint32_t>(sector.vertical) -
                                             ((word << (sector.heightShift & 31)) & sector.heightMask));
  return point;
}

void storeGridPoint(TerrainFrame& frame, std::uint32_t slot, const GridPoint& point) {
  const std::uint32_t address = gridSlot(slot);
  frame.emit.mem_w16(address, static_cast<std::uint16_t>(point.depth));
  frame.emit.mem_w16(address + 2, static_cast<std::uint16_t>(point.horizontal));
  frame.emit.mem_w16(address + 4, static_cast<std::uint16_t>(point.vertical));
}

void loadCornerColours(TerrainFrame& frame, std::span<std::uint32_t> colours) {
  psx::cpu::Gte& gte = frame.core.gte();
  const std::uint32_t factor = gte.readControl(kFogFactor);
  // The order sets the GTE state left behind. A zero factor returns before IR0 is written. An
  // unfaded sector returns with IR0 and RGBC already written but with its colours unchanged.
  if (factor == 0) return;
  gte.writeData(kIr0, factor);
  if (colours.empty()) return;
  gte.writeData(kRgbc, colours[0]);
  if (static_cast<std::int32_t>(gte.readControl(kUnfaded)) > 0) return;
  for (std::size_t k = 0; k < colours.size(); ++k) {
    if (k != 0) gte.writeData(kRgbc, colours[k]);
    gte.execute(kDpcs);
    colours[k] = gte.readData(kRgb2);
  }
}

GridVertex loadGridVertex(const psx::present::EmitMemory& emit, std::uint32_t slotAddress) {
  const std::int32_t d = static_cast<std::int16_t>(emit.mem_r16(slotAddress));
  const std::int32_t x = static_cast<std::int16_t>(emit.mem_r16(slotAddress + 2));
  const std::int32_t y = static_cast<std::int16_t>(emit.mem_r16(slotAddress + 4));
  const bool scaled = fitsScaled(d) && fitsScaled(x) && fitsScaled(y);
  const std::int32_t scale = scaled ? 16 : 1;
  // One 32-bit sum: a negative horizontal part borrows from the vertical half.
  const std::uint32_t vxy = (static_cast<std::uint32_t>(scale * y) << 16) + static_cast<std::uint32_t>(scale * x);
  return {static_cast<std::uint32_t>(scale * d), vxy, scaled};
}

void projectGrid(TerrainFrame& frame, std::uint32_t count, bool clampNear) {
  const psx::present::EmitMemory& emit = frame.emit;
  psx::cpu::Gte& gte = frame.core.gte();
  // The look-ahead past the last point reads this word.
  emit.mem_w32(gridSlot(count), 0);
  GridVertex vertex = loadGridVertex(emit, gridSlot(0));
  loadIntoGte(gte, vertex);
  for (std::uint32_t i = 0; i < count; ++i) {
    gte.execute(kRtps);
    const GridVertex next = loadGridVertex(emit, gridSlot(i + 1));
    psx::gte::ProjectedVertex projected;
    if (vertex.scaled) {
      // The precise depth in unscaled units: the point went in 16 times nearer.
      const float scale = gte.baseDepthScale;
      const float bias = gte.baseDepthBias;
      // The depth scale is swapped only around this call and then restored, so unscaled points
      // still project with the frame's own settings.
      gte.baseDepthScale = 1.0f / 16.0f;
      gte.baseDepthBias = 0.0f;
      projected = gte.projected(2);
      gte.baseDepthScale = scale;
      gte.baseDepthBias = bias;
    } else {
      projected = gte.projected(2);
    }
    std::uint32_t depth = gte.readData(kSz3);
    loadIntoGte(gte, next);
    // A scaled point's SZ3 is 16 times too large: 0x640 becomes 0x64.
    if (vertex.scaled) depth >>= 4;
    std::uint32_t bits = 0;
    if (clampNear && static_cast<std::int32_t>(depth) <= 0) bits |= kOutsideBits;
    bits |= edgeBits(frame.bounds, projected.screen);
    emit.storeVertex(gridSlot(i), projected);
    emit.mem_w32(gridSlot(i) + 4, depth | bits);
    vertex = next;
  }
}

}  // namespace zolte::guest_terrain
