/*
 * Projects one terrain sector's detail vertices with the GTE into the scratchpad vertex and depth
 * tables. project makes the sector's origin camera-relative, then walks the vertex words with a
 * one-word look-ahead: each pass runs RTPS on the loaded vertex, loads the next one, and then
 * collects the results. The inside form stores plain screen words, the edge form stores clip-code
 * words from edgeOutcode, and the close form also re-projects near vertices at full scale and
 * flags GTE overflow. product_ is the AND of every clip code, so a bit still set means all
 * vertices lie outside that bound.
 */
#include "game/render/terrain/sector_projection.h"

#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_record.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

namespace {

namespace tables = scratch_tables;

// The GTE command word run once per vertex on VXY0/VZ0; results are read from screen slot 2 and
// SZ3.
constexpr std::uint32_t kRtps = 0x4A180001;
constexpr unsigned kVxy0 = 0;
constexpr unsigned kVz0 = 1;
constexpr unsigned kSz3 = 19;
constexpr unsigned kMac1 = 25;
constexpr unsigned kMac2 = 26;
constexpr unsigned kFlag = 31;
// In the close form, a vertex at depth 0x600 or more takes the edge form's code, with no
// refinement or overflow test.
constexpr std::uint32_t kFarDepth = 0x600;
constexpr std::uint32_t kRefineDepth = 255;

std::int32_t signedWord(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::int16_t lowHalf(std::uint32_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }
bool withinRefinement(std::uint32_t mac) { return signedWord(mac) >= -255 && signedWord(mac) <= 255; }

// The game's loop needs at least one vertex to end, and a sector of more
// vertices than the table holds would write over the depth table and past
// the scratchpad.
bool refuseCount(std::uint32_t sector, std::uint32_t count) {
  // With count 0 the cursor starts equal to end_, and the first advance moves it past, so the
  // loops' cursor_ != end_ test would never fail.
  if (count != 0 && count <= tables::kDetailVertexRoom) return false;
  // The flag is a single static, so only the first bad sector in the process is logged.
  static bool reported = false;
  if (!reported) {
    reported = true;
    quorin::warn("render", "terrain projection: sector 0x{:08X} has {} detail vertices (1 to {} fit); it is not "
                 "drawn (reported once)", sector, count, tables::kDetailVertexRoom);
  }
  return true;
}

}  // namespace

// Both table cursors start at the tables' heads and move 4 and 2 bytes per stored vertex.
SectorProjector::SectorProjector(TerrainFrame& frame)
    : frame_(frame), vertexTable_(tables::kVertexTable), depthTable_(tables::kDepthTable) {}

// Bits 21-31 give depth times 4, and bits 10-20 horizontal times 4, subtracted; the variant's
// height is subtracted from the vertical origin in the high half. For example, word 0x00200400
// with zero origins gives vz0 = 4 and vxy0 = 0xFFFFFFFC, a low half of -4 and a high half of -1.
SectorProjector::UnpackedVertex SectorProjector::unpack(std::uint32_t word) const {
  const std::uint32_t h = height(word);
  // One sum: a negative horizontal value borrows from the vertical half.
  return {z0_ + 4 * (word >> 21), ((y0_ - h) << 16) + (x0_ - 4 * ((word >> 10) & 0x7FF))};
}

// Keeps the vertex in current_ so the close form can rescale it later.
void SectorProjector::load(const UnpackedVertex& vertex) {
  psx::cpu::Gte& gte = frame_.core.gte();
  gte.writeData(kVz0, vertex.vz0);
  gte.writeData(kVxy0, vertex.vxy0);
  current_ = vertex;
}

// A sector of count vertices reads count + 2 words in all; the last two are look-ahead only.
void SectorProjector::advance() {
  const UnpackedVertex next = unpack(held_);
  held_ = frame_.emit.mem_r32(cursor_);
  cursor_ += 4;
  load(next);
}

// The depth goes into the table truncated to 16 bits.
void SectorProjector::store(const Projected& projected) {
  frame_.emit.storeVertex(vertexTable_, projected.vertex);
  frame_.emit.mem_w16(depthTable_, projected.depth);
  vertexTable_ += 4;
  depthTable_ += 2;
}

// The vertical tests compare the whole screen word with the bounds; the horizontal test uses the
// signed low half. The call also leaves v0/v1 in the frame's result words and narrows product_.
std::uint32_t SectorProjector::edgeOutcode(std::uint32_t s) {
  const ScreenBounds& bounds = frame_.bounds;
  std::uint32_t code = s << tables::kClipShift;
  if (signedWord(s - static_cast<std::uint32_t>(bounds.top)) <= 0) code |= tables::kAboveTop;
  if (signedWord(s - static_cast<std::uint32_t>(bounds.bottom)) >= 0) code |= tables::kBelowBottom;
  const std::int32_t x = lowHalf(s);
  if (x >= bounds.right || x < bounds.left) code += tables::kOutsideHorizontal;
  frame_.result0 = code;
  frame_.result1 = s & 0xFE00;
  product_ &= code;
  return code;
}

SectorProjection SectorProjector::project(std::uint32_t sectorWord) {
  // Clearing the two flag bits gives the record address.
  const std::uint32_t base = sectorWord & ~sector_record::kWordFlags;
  const unsigned r = cameraRegister();
  const psx::present::EmitMemory& emit = frame_.emit;
  psx::cpu::Gte& gte = frame_.core.gte();
  const std::uint32_t o1 = emit.mem_r32(base + sector_record::kOrigin1);
  const std::uint32_t o2 = emit.mem_r32(base + sector_record::kOrigin2);
  // Depth is origin minus camera, while horizontal and vertical are camera minus origin, matching
  // unpack's subtraction of the vertex offsets.
  z0_ = (o1 >> 14) - gte.readControl(r);
  x0_ = gte.readControl(r + 1) - 4 * (o1 & 0xFFFF);
  y0_ = gte.readControl(r + 2) - (o2 >> 14);

  const std::uint32_t counts = emit.mem_r32(base + sector_record::kCountWord);
  const std::uint32_t skip = counts >> 24;
  const std::uint32_t count = counts & 0xFF;
  // The vertex words follow skip far-data words; for example, skip 3 and count 10 give words =
  // base + 40 and end_ = base + 88.
  const std::uint32_t words = base + sector_record::kFarData + 4 * skip;
  end_ = words + 8 + 4 * count;
  // A refused sector comes back not visible, but next still lets the caller step past it.
  if (refuseCount(base, count)) return {.next = end_};

  // Primes the look-ahead: vertex 0 goes into the GTE and vertex 1's word is held.
  held_ = emit.mem_r32(words + 4);
  load(unpack(emit.mem_r32(words)));
  cursor_ = words + 8;

  // kClose is tested first, so a word with both flags takes the close form.
  if ((sectorWord & sector_record::kClose) != 0) {
    projectClose();
    return {(product_ & tables::kOutside) == 0, true, overflow_ != 0, end_};
  }
  if ((sectorWord & sector_record::kClipped) != 0) {
    projectEdge();
    return {(product_ & tables::kOutside) == 0, true, false, end_};
  }
  // The inside form makes no clip codes and always reports the sector visible.
  projectInside();
  return {true, false, false, end_};
}

void SectorProjector::projectInside() {
  psx::cpu::Gte& gte = frame_.core.gte();
  do {
    gte.execute(kRtps);
    advance();
    // This is the projection of the vertex that was loaded before advance() replaced it.
    const psx::gte::ProjectedVertex p = gte.projected(2);
    const std::uint32_t depth = gte.readData(kSz3);
    frame_.result0 = p.screen;
    frame_.result1 = depth;
    store({p, static_cast<std::uint16_t>(depth)});
  } while (cursor_ != end_);
}

void SectorProjector::projectEdge() {
  psx::cpu::Gte& gte = frame_.core.gte();
  do {
    gte.execute(kRtps);
    advance();
    psx::gte::ProjectedVertex p = gte.projected(2);
    const std::uint32_t depth = gte.readData(kSz3);
    p.screen = edgeOutcode(p.screen);
    store({p, static_cast<std::uint16_t>(depth)});
  } while (cursor_ != end_);
}

void SectorProjector::projectClose() {
  psx::cpu::Gte& gte = frame_.core.gte();
  const ScreenBounds& bounds = frame_.bounds;
  std::uint32_t depthSum = 0;
  bool lastNear = false;
  do {
    gte.execute(kRtps);
    const UnpackedVertex next = unpack(held_);
    held_ = frame_.emit.mem_r32(cursor_);
    cursor_ += 4;
    const std::uint32_t depth = gte.readData(kSz3);
    psx::gte::ProjectedVertex p = gte.projected(2);
    const bool far = depth >= kFarDepth;
    // Detail variants sum every depth, the translucent one only near depths, and the first title
    // none.
    if (sumsDepth(far)) depthSum += depth;
    lastNear = !far;
    if (far) {
      load(next);
      p.screen = edgeOutcode(p.screen);
      store({p, static_cast<std::uint16_t>(depth)});
      continue;
    }
    // Near the eye a sixteenth-scale vertex loses too much to rounding; the
    // game projects it again at full scale.
    if (depth <= kRefineDepth && refines(depth) && withinRefinement(gte.readData(kMac1)) &&
        withinRefinement(gte.readData(kMac2))) {
      // Scales the current vertex by 16; the mask drops the bits shifted out of the low half into
      // the high half. For example, vxy0 0x0005FFFC becomes 0x0050FFC0.
      load({current_.vz0 << 4, (current_.vxy0 << 4) & 0xFFF0FFF0});
      gte.execute(kRtps);
      p = gte.projected(2);
    }
    const std::uint32_t s = p.screen;
    std::uint32_t code = s << tables::kClipShift;
    // FLAG bit 31 marks an error in the last projection; it sets the code's overflow bit and the
    // sector's overflowed result.
    if (reportsOverflow() && (gte.readControl(kFlag) & 0x80000000) != 0) {
      code |= tables::kOverflow;
      overflow_ = 1;
    }
    load(next);
    // Unlike the edge form, left and right each get their own bit, tested on the low half after
    // subtracting the bound.
    if (signedWord(s - static_cast<std::uint32_t>(bounds.top)) <= 0) code |= tables::kAboveTop;
    if (signedWord(s - static_cast<std::uint32_t>(bounds.bottom)) >= 0) code |= tables::kBelowBottom;
    if (lowHalf(s - static_cast<std::uint32_t>(bounds.left)) <= 0) code |= tables::kLeftOfLeft;
    if (lowHalf(s - static_cast<std::uint32_t>(bounds.right)) >= 0) code |= tables::kRightOfRight;
    frame_.result0 = code;
    // For example, a low half of 0x0040 leaves 0x00400000 - 0x02000000 = 0xFE400000.
    frame_.result1 = (s << 16) - 0x2000000;
    product_ &= code;
    p.screen = code;
    store({p, static_cast<std::uint16_t>(depth)});
  } while (cursor_ != end_);
  // Every vertex at depth 0 lies behind the eye: the sector is not seen.
  if (testsBehind() && lastNear && (product_ & tables::kOutside) == 0 && depthSum == 0) product_ = tables::kOutside;
}

// Any pass other than kDetailPass uses TranslucentProjector; Title1DetailProjector is not chosen
// here.
SectorProjection projectSector(TerrainFrame& frame, std::uint32_t sectorWord, NearPass pass) {
  if (pass == kDetailPass) {
    DetailProjector projector(frame);
    return projector.project(sectorWord);
  }
  TranslucentProjector projector(frame);
  return projector.project(sectorWord);
}

}  // namespace zolte::guest_terrain
