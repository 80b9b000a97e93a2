/*
 * Draws the first title's additive glow halos natively: drawEmitters saves the borrowed registers,
 * GlowFans::begin takes the camera and packet cursor, each record with a nonzero first word is
 * drawn, and end writes the cursor back and leaves camera y and z in v0 and v1. For each record,
 * draw projects the glow centre, links a semi-transparency mode packet into the centre's depth
 * bin, then fans Gouraud triangles from the centre to the rim points, scaled by a guest-side
 * division. Triangles lying wholly past one screen edge are built but not linked, so the next one
 * reuses their bytes.
 */
#include "titles/zolte1/render/glow_fans.h"

#include <algorithm>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/effect_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::glows {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = effect_memory;

// These keep the guest's wrapping 32-bit arithmetic and its 16-bit sign extension.
std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t s16(std::uint32_t value) { return static_cast<std::int16_t>(value); }

using gte_register::kRtps;
constexpr std::uint32_t kGpfFraction = 0x4B98003D;
// Semi-transparency mode 1 (additive) with dithering.
constexpr std::uint32_t kModePacket[] = {0x02000000, 0xE1000220, 0};
constexpr std::uint32_t kModeBytes = 12;
// Tag, centre colour and vertex, then two rim colour and vertex pairs: seven words.
constexpr std::uint32_t kTriangleBytes = 28;
constexpr std::uint32_t kShadedTriangle = 0x32000000;
// Deepest bin index a glow may use.
constexpr std::uint32_t kLastBin = 2047;
// The game's halos have a handful of rim points; a count beyond this is a
// broken record, and drawing it would run the fan through the packet buffer.
constexpr std::uint32_t kMostRimPoints = 256;

// Warns only for the first bad record seen in the run; later ones are dropped silently.
void reportRimCount(std::uint32_t record, std::uint32_t n) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "glow fans: the glow at 0x{:08X} has {} rim points, more than {}; not drawn (reported once)",
               record, n, kMostRimPoints);
}

}  // namespace

GlowFans::GlowFans(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds)
    : core(core), emit(emit), bounds(bounds) {}

// Must run before draw: loads the camera rotation into all five rotation registers with zero
// translation, since draw subtracts the camera position itself.
void GlowFans::begin() {
  psx::cpu::Gte& gte = core.gte();
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, emit.mem_r32(mem::kCameraRotation + 4 * i));
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  cameraX = s32(emit.mem_r32(mem::kCameraPosition));
  cameraY = s32(emit.mem_r32(mem::kCameraPosition + 4));
  cameraZ = s32(emit.mem_r32(mem::kCameraPosition + 8));
  table = emit.mem_r32(mem::kFirstBin);
  cursor = emit.mem_r32(mem::kPacketCursor);
}

// Bit 1 for y at most 1, 2 for y at least 256, 4 for x at or past the right bound, 8 at or before
// the left, each by a wrapped difference; with right 512, (600, 100) gives code 4.
std::uint32_t GlowFans::outcode(Point point) const {
  std::uint32_t code = 0;
  if (s32(u32(point.y) - 1) <= 0) code |= 1;
  if (s32(u32(point.y) - 256) >= 0) code |= 2;
  if (s32(u32(point.x) - u32(bounds.right)) >= 0) code |= 4;
  if (s32(u32(point.x) - u32(bounds.left)) <= 0) code |= 8;
  return code;
}

void GlowFans::link(std::uint32_t pair, std::uint32_t packet) {
  zolte::depth_bins::linkIntoBin(emit, pair, packet, packet);
}

std::optional<std::uint32_t> GlowFans::draw(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t n = emit.mem_r32(record);
  if (n == 0) return std::nullopt;
  if (n > kMostRimPoints) {
    reportRimCount(record, n);
    return std::nullopt;
  }
  const std::uint32_t anchor = emit.mem_r32(record + 8);
  // Anchor plus the record's offset, taken relative to the camera: x as glow minus camera, y and z
  // as camera minus glow.
  std::int32_t dx = s32(emit.mem_r32(anchor) + emit.mem_r32(record + 20) - u32(cameraX));
  std::int32_t dy = s32(u32(cameraY) - (emit.mem_r32(anchor + 4) + emit.mem_r32(record + 24)));
  std::int32_t dz = s32(u32(cameraZ) - (emit.mem_r32(anchor + 8) + emit.mem_r32(record + 28)));
  const auto magnitude = [](std::int32_t v) { return v < 0 ? 0u - u32(v) : u32(v); };
  const std::uint32_t p = magnitude(dx) + magnitude(dy) + magnitude(dz);
  std::uint32_t shift = 0;
  // Large offsets are shifted down so they fit the 16-bit vertex fields: a summed magnitude of
  // 20000 gives shift 2, dividing each by 4, and MAC3 is shifted back up after projection.
  if (s32(p) > 0) {
    shift = std::min(p >> 13, 4u);
    dx >>= shift;
    dy >>= shift;
    dz >>= shift;
  }
  // dx goes to VZ0, with dz and dy in VXY0's upper and lower halves.
  gte.writeData(reg::kVz0, u32(dx));
  gte.writeData(reg::kVxy0, (u32(dz) << 16) | (u32(dy) & 0xFFFF));
  gte.execute(kRtps);

  // The mode packet is written now but kept only if the glow passes the depth check below.
  const std::uint32_t mode = cursor;
  for (std::uint32_t i = 0; i < 3; ++i) emit.mem_w32(mode + 4 * i, kModePacket[i]);
  const psx::gte::ProjectedVertex centre = gte.projected(2);
  const Point centrePoint{s16(centre.screen), s32(centre.screen) >> 16};
  const std::uint32_t z = gte.readData(reg::kMac3) << shift;

  // k = radius × 4096 / depth from the guest's divide is the GPF's integer rim scale, and f the
  // same ratio times 2^-12 unrounded: radius 8 at depth 4096 gives k = 8 and f = 1/512.
  const std::uint32_t radius = emit.mem_r32(record + 16) << 12;
  psx::cpu::divide(core, {radius, z});
  const std::uint32_t k = core.lo;
  // A glow at view depth 0 keeps the console's quotient as its place scale
  // too, so its sub-pixel places stay finite.
  const float f = z != 0 ? static_cast<float>(s32(radius)) / static_cast<float>(s32(z)) * 0x1p-12f
                         : static_cast<float>(s32(k)) * 0x1p-12f;

  // The record's bias at +32 moves the bin; a result at or below 0 draws nothing.
  const std::int32_t d = s32((z >> 7) + emit.mem_r32(record + 32));
  if (d <= 0) return std::nullopt;
  // Bins from 256 up skip 64 places and all clamp to 2047: d = 300 gives 364, d = 2000 gives 2047.
  const std::uint32_t bin = std::min(u32(d < 256 ? d : d + 64), kLastBin);
  const std::uint32_t slot = table + 8 * bin;
  zolte::depth_bins::linkIntoBin(emit, slot, mode, mode);
  cursor += kModeBytes;

  const std::uint32_t centreCode = outcode(centrePoint);
  gte.writeData(reg::kIr0, k);
  // Only the centre takes the record's colour; the rim colour words are 0, so each triangle fades
  // out from the centre.
  const std::uint32_t colour = (emit.mem_r32(record + 12) & 0xFFFFFF) | kShadedTriangle;
  struct RimPoint {
    psx::gte::ProjectedVertex vertex;
    std::uint32_t code = 0;
  };
  const std::uint32_t rim = emit.mem_r32(record + 4);
  // Rim point j: its offsets to IR1 and IR2, scaled by IR0 in the GPF; the
  // place follows the float scale so the rim stays sub-pixel exact.
  const auto rimPoint = [&](std::uint32_t j) {
    const std::uint32_t offsetX = emit.mem_r32(rim + 8 * j);
    const std::uint32_t offsetY = emit.mem_r32(rim + 8 * j + 4);
    gte.writeData(reg::kIr1, offsetX);
    gte.writeData(reg::kIr2, offsetY);
    // The tag goes into the packet now being filled; rim point 0 only starts the fan and has no
    // packet of its own.
    if (j != 0) emit.mem_w32(cursor, 0x06000000);
    gte.execute(kGpfFraction);
    const Point point{s32(u32(centrePoint.x) + gte.readData(reg::kMac1)),
                      s32(u32(centrePoint.y) + gte.readData(reg::kMac2))};
    RimPoint out;
    out.vertex.screen = (u32(point.y) << 16) | (u32(point.x) & 0xFFFF);
    out.vertex.x = centre.x + f * static_cast<float>(s16(offsetX));
    out.vertex.y = centre.y + f * static_cast<float>(s16(offsetY));
    out.code = outcode(point);
    return out;
  };

  RimPoint previous = rimPoint(0);
  // The fan has at least one triangle, whatever the count says.
  const std::uint32_t last = std::max(n - 1, 1u);
  // Triangle j joins the centre to rim points j - 1 and j, so n points make n - 1 triangles and
  // the fan is not closed back to point 0.
  for (std::uint32_t j = 1; j <= last; ++j) {
    const std::uint32_t packet = cursor;
    const RimPoint next = rimPoint(j);
    emit.storeVertex(packet + 8, centre);
    emit.mem_w32(packet + 4, colour);
    emit.storeVertex(packet + 16, previous.vertex);
    emit.mem_w32(packet + 12, 0);
    emit.mem_w32(packet + 20, 0);
    emit.storeVertex(packet + 24, next.vertex);
    // Skipped only when all three outcodes share a bit, that is when every point lies past the
    // same edge.
    if ((previous.code & centreCode & next.code) == 0) {
      link(slot, packet);
      cursor += kTriangleBytes;
    }
    previous = next;
  }
  return bin;
}

// The cursor is written back so the game's later packets follow these.
void GlowFans::end() {
  emit.mem_w32(mem::kPacketCursor, cursor);
  core.gpr[2] = u32(cameraY);
  core.gpr[3] = u32(cameraZ);
}

void drawEmitters(Core& core) {
  zolte::guest_render_globals::spillBorrowedRegisters(core, glow_memory::kSaveArea);
  const psx::present::EmitMemory emit{core};
  // Visibility bounds come from the presented view, built from the shared terrain facts.
  GlowFans fans(core, emit, zolte::presentedBounds(core, zolte1::terrain::kSharedFacts));
  fans.begin();
  for (std::uint32_t i = 0; i < glow_memory::kRecordCount; ++i) {
    const std::uint32_t record = glow_memory::kRecords + glow_memory::kRecordBytes * i;
    // A record whose first word, its rim count, is 0 is passed over.
    if (emit.mem_r32(record) != 0) fans.draw(record);
  }
  fans.end();
}

}  // namespace zolte1::glows
