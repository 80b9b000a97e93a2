/*
 * Ages, culls and draws each sparkle record as a cross of two lines linked into the depth bins, in
 * place of the game's routine. drawSparkles calls begin once, then draw on each record, then end.
 * begin loads the camera rotation into the GTE and reads the packet cursor and bin table. Each
 * draw restores the GTE to that state for the next record, and end writes the cursor back along
 * with the guest result registers. The v0 and v1 fields track the values that end puts in guest
 * registers 2 and 3.
 */
#include "titles/zolte1/render/sparkles.h"

#include <algorithm>

#include "game/render/depth_bins.h"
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

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
// Sign-extends the low 16 bits, which is the screen x half of a packed screen word.
std::int32_t s16(std::uint32_t value) { return static_cast<std::int16_t>(value); }

using gte_register::kRtps;
using gte_register::kRtpt;
using gte_register::kGpf;
using gte_register::kVxy1;
using gte_register::kVz1;
using gte_register::kVxy2;
using gte_register::kVz2;
constexpr std::uint32_t kMonochromeLine = 0x40000000;
// Two 16-byte line packets per sparkle, each holding a tag, a colour and two vertices.
constexpr std::uint32_t kSparkleBytes = 32;
// Nearer than this the sparkle goes to the bins in front of the far ones.
constexpr std::int32_t kFarDepth = 8416;

}  // namespace

Sparkles::Sparkles(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds)
    : core(core), emit(emit), bounds(bounds) {}

void Sparkles::begin(std::uint32_t elapsedTicks) {
  psx::cpu::Gte& gte = core.gte();
  ticks = elapsedTicks;
  std::uint32_t rotation[5];
  for (unsigned i = 0; i < 5; ++i) rotation[i] = emit.mem_r32(mem::kCameraRotation + 4 * i);
  // The rotation also goes into the light matrix, which serves as a save slot: draw overwrites the
  // rotation with its scale and then restores it from there.
  for (unsigned i = 0; i < 5; ++i) {
    gte.writeControl(reg::kRotation0 + i, rotation[i]);
    gte.writeControl(reg::kLight0 + i, rotation[i]);
  }
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  gte.writeControl(reg::kDqb, 0);
  gte.writeControl(reg::kDqa, 256);
  v0 = rotation[1];
  v1 = rotation[2];
  cursor = emit.mem_r32(mem::kPacketCursor);
  table = emit.mem_r32(mem::kFirstBin);
  cameraX = s32(emit.mem_r32(mem::kCameraPosition));
  cameraY = s32(emit.mem_r32(mem::kCameraPosition + 4));
  cameraZ = s32(emit.mem_r32(mem::kCameraPosition + 8));
}

void Sparkles::retire(std::uint32_t record) { emit.mem_w8(record + 12, 0); }

std::optional<std::uint32_t> Sparkles::draw(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  retireFlag = 0;
  // Word 12 packs the life left in byte 0, the full life in byte 1, the phase in byte 2 and a
  // signed spin rate in byte 3; draw writes the new life and phase back to bytes 12 and 14.
  const std::uint32_t w = emit.mem_r32(record + 12);
  const std::int32_t left = s32((w & 0xFF) - ticks);
  v1 = u32(left);
  v0 = u32(s32(w) >> 24);
  // A life at or below zero retires the record by clearing byte 12.
  if (left <= 0) {
    retire(record);
    return std::nullopt;
  }
  emit.mem_w8(record + 12, static_cast<std::uint8_t>(left));
  // The spin rate times the elapsed ticks advances the phase, which wraps at 256 steps. The shift
  // also carries byte 3 into bits 8 and up, where the mask drops it.
  const std::uint32_t phase = (ticks * u32(s32(w) >> 24) + (w >> 16)) & 0xFF;
  emit.mem_w8(record + 14, static_cast<std::uint8_t>(phase));
  const std::uint32_t full = (w >> 8) & 0xFF;
  const std::int32_t gap = s32(full) - left;
  // fade = |full - left| * 256 / full through the guest divide, read back from lo. With full 40
  // and left 30 it is 2560 / 40 = 64. It rises from 0 at birth toward 256 as the life runs out,
  // and that shrinks the cross through IR0 below.
  psx::cpu::divide(core, {u32(gap < 0 ? -gap : gap) * 256, full});
  const std::uint32_t fade = core.lo;

  const std::uint32_t x = emit.mem_r32(record);
  const std::uint32_t y = emit.mem_r32(record + 4);
  const std::uint32_t z = emit.mem_r32(record + 8);
  // The camera-relative offset is quartered and packed as the GTE vertex: camera y minus y goes in
  // VX, camera z minus z in VY, and x minus camera x in VZ.
  v0 = u32(s32(x - u32(cameraX)) >> 2);
  v1 = (u32(s32(u32(cameraZ) - z) >> 2) << 16) | (u32(s32(u32(cameraY) - y) >> 2) & 0xFFFF);
  gte.writeData(reg::kVxy0, v1);
  gte.writeData(reg::kVz0, v0);
  gte.execute(kRtps);

  const std::uint32_t m = emit.mem_r32(record + 20);
  v1 = emit.mem_r32(record + 16);
  const std::int32_t q = s32(gte.readData(reg::kSz3));
  const psx::gte::ProjectedVertex centre = gte.projected(2);
  const std::uint32_t s = centre.screen;
  // Word 20's low byte is the size factor and m & 0xFF00 the far limit. A sparkle is visible only
  // if its depth lies strictly between 128 and that limit, the high half of its screen word lies
  // strictly between top and bottom, and the low half lies strictly between left and right.
  const bool visible = q > 128 && q < s32(m & 0xFF00) && s32(s - u32(bounds.top)) > 0 &&
                       s32(s - u32(bounds.bottom)) < 0 && s16(s - u32(bounds.left)) > 0 &&
                       s16(s - u32(bounds.right)) < 0;
  if (!visible) {
    retire(record);
    return std::nullopt;
  }
  // When this flag is set, drawSparkles retires the record after the draw.
  retireFlag = mem::retailDrops(s) ? 1 : 0;

  const std::uint32_t p = cursor;
  const std::uint32_t colour = v1 | kMonochromeLine;
  emit.mem_w32(p + 4, colour);
  emit.mem_w32(p + 20, colour);

  const std::uint32_t table0 = mem::kAngleTable + 2 * phase;
  gte.writeData(reg::kIr0, (256 - fade) * (m & 0xFF));
  gte.writeData(reg::kIr2, u32(s16(emit.mem_r16(table0))));
  gte.writeData(reg::kIr1, u32(s16(emit.mem_r16(table0 + mem::kCosineOffset))));
  // MAC1 to MAC3 still hold the centre's view-space position from RTPS, so they must be read
  // before GPF overwrites them.
  const std::uint32_t viewX = gte.readData(reg::kMac1);
  const std::uint32_t viewY = gte.readData(reg::kMac2);
  const std::uint32_t viewZ = gte.readData(reg::kMac3);
  // GPF multiplies IR1 and IR2 by IR0, so the arms come out as size times cosine and size times
  // sine; each is shifted down by 19 into a and b.
  gte.execute(kGpf);

  // The doubled view centre becomes the translation, which keeps it on the same line of sight. The
  // arm offsets are scaled by the centre's depth, with 4096 as the floor, which offsets the divide
  // by depth in projection.
  const std::uint32_t scale = u32(std::max(s32(viewZ), 4096));
  gte.writeControl(reg::kTrx, 2 * viewX);
  gte.writeControl(reg::kTry, 2 * viewY);
  gte.writeControl(reg::kTrz, 2 * viewZ);
  const std::int32_t a = s32(gte.readData(reg::kMac1)) >> 19;
  const std::int32_t b = s32(gte.readData(reg::kMac2)) >> 19;

  gte.writeData(reg::kVz0, 0);
  // The three vertices are (-a, -b), (b, -a) and (-b, a), all at zero z, and (a, b) follows in a
  // separate RTPS. So the first line joins (-a, -b) to (a, b), and the second, perpendicular to
  // it, joins (b, -a) to (-b, a).
  gte.writeData(reg::kVxy0, (u32(-a) & 0xFFFF) - (u32(b) << 16));
  gte.writeData(kVz1, 0);
  gte.writeData(kVxy1, (u32(b) & 0xFFFF) - (u32(a) << 16));
  gte.writeData(kVz2, 0);
  gte.writeData(kVxy2, (u32(-b) & 0xFFFF) | (u32(a) << 16));
  gte.writeControl(reg::kRotation0 + 1, 0);
  gte.writeControl(reg::kRotation0 + 3, 0);
  gte.writeControl(reg::kRotation0 + 0, scale);
  gte.writeControl(reg::kRotation0 + 2, scale);
  gte.writeControl(reg::kRotation0 + 4, scale);
  gte.execute(kRtpt);

  const psx::gte::ProjectedVertex xy0 = gte.projected(0);
  gte.writeData(reg::kVxy0, (u32(a) & 0xFFFF) + (u32(b) << 16));
  gte.writeData(reg::kVz0, 0);
  // Slots 1 and 2 are read before the following RTPS because that call pushes a new entry into the
  // screen FIFO.
  const psx::gte::ProjectedVertex xy1 = gte.projected(1);
  const psx::gte::ProjectedVertex xy2 = gte.projected(2);
  gte.execute(kRtps);

  emit.storeVertex(p + 8, xy0);
  emit.storeVertex(p + 24, xy1);
  emit.storeVertex(p + 28, xy2);
  // Bins are 32 depth units wide, and the floor of 6 keeps bin - 6 from going negative. Depth 4000
  // gives 125, which is near, so the bin is 119; depth 9000 gives 281, which is far, so the bin is
  // 345.
  std::int32_t bin = std::max(q >> 5, 6);
  emit.mem_w32(p, 0x03000000);
  bin = q < kFarDepth ? bin - 6 : bin + 64;
  // The second line's tag links it to the first.
  emit.mem_w32(p + 16, p ^ 0x83000000);
  emit.storeVertex(p + 12, gte.projected(2));

  // Restores the camera rotation saved in the light matrix and clears the translation, so the next
  // record projects from the state begin set.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, gte.readControl(reg::kLight0 + i));
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  v1 = gte.readControl(reg::kLight0 + 2);

  // Each bin slot takes 8 bytes of the table. When linking returns non-zero, v1 becomes the upper
  // half of the second packet's address.
  const std::uint32_t slot = table + 8 * u32(bin);
  v0 = p + 16;
  if (zolte::depth_bins::linkIntoBin(emit, slot, p + 16, p) != 0) v1 = (p + 16) >> 16;
  // The cursor advances only for sparkles that were drawn.
  cursor += kSparkleBytes;
  return u32(bin);
}

void Sparkles::end() {
  emit.mem_w32(effect_memory::kPacketCursor, cursor);
  core.gpr[2] = v0;
  core.gpr[3] = v1;
}

void drawSparkles(Core& core) {
  const psx::present::EmitMemory emit{core};
  Sparkles sparkles(core, emit, zolte::presentedBounds(core, zolte1::terrain::kSharedFacts));
  // Guest register a0 carries the elapsed ticks.
  sparkles.begin(core.gpr[4]);
  for (std::uint32_t i = 0; i < sparkle_memory::kRecordCount; ++i) {
    const std::uint32_t record = sparkle_memory::kRecords + sparkle_memory::kRecordBytes * i;
    // A sparkle that draw did not draw has already been retired, so only drawn ones with the flag
    // set are retired here.
    if (sparkles.draw(record) && sparkles.retireFlag == 1) sparkles.retire(record);
  }
  sparkles.end();
}

}  // namespace zolte1::glows
