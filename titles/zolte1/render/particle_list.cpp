/*
 * Replaces one guest routine with native code that draws the game's particle pool. drawList builds
 * an EmitList from the presented screen bounds and calls begin. It then calls draw on each 32-byte
 * record in turn until a record returns end of pool or out of space, and finishes with end. begin
 * loads the camera into the GTE and reads the packet cursor, buffer limit and bin table from guest
 * memory, and end writes the cursor back. Each drawn record projects its points through the GTE,
 * is culled on depth and screen position, and is linked as one packet into a depth bin of the
 * ordering table.
 */
#include "titles/zolte1/render/particle_list.h"

#include <algorithm>

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/effect_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::particles {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = particle_memory;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
// Sign-extends the low half only: 0xFFFF gives -1 and 0x12347FFF gives 32767.
std::int32_t s16(std::uint32_t value) { return static_cast<std::int16_t>(value); }

// Guest address at which registerOverrides installs drawList.
constexpr std::uint32_t kRoutine = 0x800573C8;
using gte_register::kRtps;
// Screen words the retail view takes: y from 1 to 255.
constexpr std::uint32_t kLowestScreen = 0x00010001;
// Both bounds are unsigned compares of the whole word, y in the high half. A word with y 0 falls
// below kLowestScreen, and a word with y 256 (0x01000000) rises above kHighestScreen.
constexpr std::uint32_t kHighestScreen = 0x00FFFFFF;
// The pool ends at its end record; a pool without one is a broken list,
// stopped after as many records as guest RAM holds.
constexpr std::uint32_t kMostRecords = 0x200000 / mem::kRecordBytes;

// Only the first call logs; the static flag makes every later call return at once.
void reportEndless(std::uint32_t pool) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "particles: the pool at 0x{:08X} has no end record within {} records; the walk stops there "
               "(reported once)", pool, kMostRecords);
}

}  // namespace

// The bounds are stored already shifted into the high half, so leftOf and rightOf compare a screen
// word's x with one subtraction. A left bound of -32 is stored as 0xFFE00000.
EmitList::EmitList(Core& core, const psx::present::EmitMemory& emit, const zolte::guest_terrain::ScreenBounds& bounds)
    : core(core), emit(emit), leftShifted(s32(u32(bounds.left) << 16)), rightShifted(s32(u32(bounds.right) << 16)) {}

void EmitList::begin() {
  psx::cpu::Gte& gte = core.gte();
  // All five camera rotation words go into the GTE and the translation is cleared, so RTPS works
  // on points made camera-relative by hand from cx, cy and cz.
  for (unsigned i = 0; i < 5; ++i) {
    gte.writeControl(reg::kRotation0 + i, emit.mem_r32(effect_memory::kCameraRotation + 4 * i));
  }
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  // The camera position is kept at a quarter of its stored value, and the arithmetic shift keeps
  // the sign: -400 becomes -100.
  cx = s32(emit.mem_r32(effect_memory::kCameraPosition)) >> 2;
  cy = s32(emit.mem_r32(effect_memory::kCameraPosition + 4)) >> 2;
  cz = s32(emit.mem_r32(effect_memory::kCameraPosition + 8)) >> 2;
  gte.writeControl(reg::kDqb, 0);
  gte.writeControl(reg::kDqa, 256);
  // outOfSpace measures the cursor against this limit, which is the buffer end less the headroom.
  limit = emit.mem_r32(mem::kBufferEnd) - mem::kHeadroom;
  cursor = emit.mem_r32(effect_memory::kPacketCursor);
  table = emit.mem_r32(effect_memory::kFirstBin);
  // Guest registers 2 and 3 are taken in here, reassigned by the shapes at their steps, and handed
  // back by end.
  v0 = core.gpr[2];
  v1 = core.gpr[3];
}

// Only the out-of-space case forces the result register to 1 and sets the guest's flag. The cursor
// is stored back in every case, so the next emitter starts after these packets.
void EmitList::end(bool outOfSpace) {
  if (outOfSpace) {
    v0 = 1;
    emit.mem_w32(mem::kOutOfSpace, 1);
  }
  emit.mem_w32(effect_memory::kPacketCursor, cursor);
  core.gpr[2] = v0;
  core.gpr[3] = v1;
}

EmitList::Status EmitList::draw(std::uint32_t record) {
  kind = s16(emit.mem_r16(record));
  // A negative kind is no shape. 0xFF00 to 0xFFFF end the pool, while 0x8000 to 0xFEFF are only
  // skipped.
  if (kind < 0) return (u32(kind) & 0xFFFF) >= 0xFF00 ? kEndOfPool : kNotDrawn;
  // The high byte picks the shape, and any high byte from 6 to 127 is a ground quad. Kind 0x0312,
  // for example, is a scaled quad whose low byte 0x12 later picks its texture group.
  switch (kind >> 8) {
    case 0: return dot(record);
    case 1: return line(record);
    case 2: return turnedQuad(record);
    case 3: return scaledQuad(record);
    case 4: return placedLine(record);
    case 5: return placedTurnedQuad(record);
    default: return quad(record);
  }
}

// A signed difference, so the cursor counts as full once it reaches the limit even though both are
// high guest addresses. Limit 0x80070000 with cursor 0x80070000 gives 0, which is full.
bool EmitList::outOfSpace() const { return s32(limit - cursor) <= 0; }

// Byte 3 of the record is the seen flag: 1 keeps the retail screen's answer that the shape showed,
// 0 that retail drops it.
void EmitList::markSeen(std::uint32_t record, bool retailDrops) { emit.mem_w8(record + 3, retailDrops ? 0 : 1); }

// Shifting x into the high half drops y out of the compare. With x -16 and left -8, 0xFFF00000 -
// 0xFFF80000 is negative, so the point is left of the view.
bool EmitList::leftOf(std::uint32_t screen) const { return s32((screen << 16) - u32(leftShifted)) <= 0; }

// Same compare against the right bound; an x on or past bounds.right counts as outside.
bool EmitList::rightOf(std::uint32_t screen) const { return s32((screen << 16) - u32(rightShifted)) >= 0; }

std::uint32_t EmitList::link(std::uint32_t offset, Packet size) {
  v0 = cursor >> 16;
  // Offsets are bin * 8, so bin 90 sits 720 bytes into the table.
  zolte::depth_bins::linkIntoBin(emit, table + offset, cursor, cursor);
  cursor += static_cast<std::uint32_t>(size);
  return table + offset;
}

EmitList::Status EmitList::dot(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  v1 = b & 0xFFFF;
  // Checked before any GTE or packet write, so a full buffer leaves the record as it was for the
  // walk to stop on.
  if (outOfSpace()) return kOutOfSpace;
  // The GTE takes cy less the high half of +4 as X, cz less the low half of +8 as Y, and the low
  // half of +4 less cx as Z.
  gte.writeData(reg::kVxy0, ((u32(cz) - b) << 16) + (u32(cy) - (a >> 16)));
  gte.writeData(reg::kVz0, (a & 0xFFFF) - u32(cx));
  gte.execute(kRtps);
  const std::uint32_t p = cursor;
  // The colour goes into the packet before culling. A culled dot leaves it behind in space the
  // cursor never claims.
  emit.mem_w32(p + 4, emit.mem_r32(record + 12));
  // The seen flag is cleared first; only a dot that passes every cull sets it again through
  // markSeen.
  emit.mem_w8(record + 3, 0);
  const std::uint32_t depth = gte.readData(reg::kSz3);
  v1 = depth;
  const psx::gte::ProjectedVertex vertex = gte.projected(2);
  const std::uint32_t w = vertex.screen;
  v0 = w;
  // Culls at depth 0 or from 8192 on, at y outside 1 to 255, and at x on or left of the left
  // bound.
  if (depth == 0 || depth >= 8192 || w < kLowestScreen || w > kHighestScreen || leftOf(w)) return kNotDrawn;
  v1 = depth >> 5;
  if (rightOf(w)) return kNotDrawn;
  markSeen(record, effect_memory::retailDrops(w));
  emit.storeVertex(p + 8, vertex);
  v0 = w + 1;
  // The second vertex is the same point one pixel to the right, so 0x00400080 is paired with
  // 0x00400081.
  emit.storeVertex(p + 12, vertex.steppedTo(w + 1));
  v0 = 0x03000000;
  emit.mem_w32(p, 0x03000000);
  // The bin is depth/32 less bias byte 2 of +8. Depth 3200 with bias 10 gives bin 90, which is
  // linked at table + 720, while bins of 2 or below are dropped.
  const std::int32_t bin = s32((depth >> 5) - ((b >> 16) & 0xFF));
  v0 = u32(bin - 2);
  v1 = u32(bin) * 8;
  if (bin - 2 <= 0) return kNotDrawn;
  v1 = link(u32(bin) * 8, Packet::kDot);
  return kDrawn;
}

// Two points are projected. The first is built as for a dot; the second takes X from the low half
// of +12, Y from its high half and Z from the high half of +8. Culling looks at the first point
// alone.
EmitList::Status EmitList::line(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  v1 = b & 0xFFFF;
  if (outOfSpace()) return kOutOfSpace;
  gte.writeData(reg::kVxy0, ((u32(cz) - b) << 16) + (u32(cy) - (a >> 16)));
  gte.writeData(reg::kVz0, (a & 0xFFFF) - u32(cx));
  gte.execute(kRtps);
  const std::uint32_t c = emit.mem_r32(record + 12);
  v1 = (u32(cz) - (c >> 16)) << 16;
  emit.mem_w8(record + 3, 0);
  gte.writeData(reg::kVxy0, (u32(cy) - (c & 0xFFFF)) + v1);
  gte.writeData(reg::kVz0, (b >> 16) - u32(cx));
  // Read before the second RTPS, so d1 is still the first point's depth.
  const std::uint32_t d1 = gte.readData(reg::kSz3);
  v0 = d1;
  const psx::gte::ProjectedVertex first = gte.projected(2);
  gte.execute(kRtps);
  const psx::gte::ProjectedVertex second = gte.projected(2);
  const std::uint32_t w1 = first.screen;

  const std::uint32_t colour1 = emit.mem_r32(record + 16);
  v1 = d1 - 8192;
  if (d1 == 0) return kNotDrawn;
  if (d1 >= 8192) {
    v1 = w1 - 0x10000;
    return kNotDrawn;
  }
  v1 = w1 - 0x01000000;
  if (w1 < kLowestScreen || w1 > kHighestScreen) return kNotDrawn;
  const std::uint32_t colour2 = emit.mem_r32(record + 20);
  v1 = (w1 << 16) - u32(rightShifted);
  if (leftOf(w1)) return kNotDrawn;
  v0 = d1 >> 5;
  if (rightOf(w1)) return kNotDrawn;
  const std::uint32_t p = cursor;
  v1 = second.screen;
  emit.storeVertex(p + 8, first);
  emit.storeVertex(p + 16, second);
  emit.mem_w32(p + 4, colour1);
  emit.mem_w32(p + 12, colour2);
  // The bias is the top byte of the second colour word. A line dropped here has already written
  // its vertices and colours into unclaimed space.
  const std::int32_t bin = s32((d1 >> 5) - (colour2 >> 24));
  v0 = u32(bin);
  if (bin - 2 <= 0) return kNotDrawn;
  emit.mem_w32(p, 0x04000000);
  markSeen(record, effect_memory::retailDrops(w1));
  v0 = u32(bin) * 8;
  v1 = link(u32(bin) * 8, Packet::kLine);
  return kDrawn;
}

// Both points are given as GTE translations with a zero vector, so they are rotated by the camera
// without the cx, cy and cz offset.
EmitList::Status EmitList::placedLine(std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t a = emit.mem_r32(record + 4);
  const std::uint32_t b = emit.mem_r32(record + 8);
  v1 = u32(s16(b));
  gte.writeControl(reg::kTrx, u32(s16(a)));
  gte.writeControl(reg::kTry, u32(s32(a) >> 16));
  gte.writeControl(reg::kTrz, u32(s16(b)));
  gte.writeData(reg::kVxy0, 0);
  gte.writeData(reg::kVz0, 0);
  if (outOfSpace()) return kOutOfSpace;
  gte.execute(kRtps);
  const std::uint32_t c = emit.mem_r32(record + 12);
  emit.mem_w8(record + 3, 0);
  gte.writeControl(reg::kTrx, u32(s32(b) >> 16));
  gte.writeControl(reg::kTry, u32(s16(c)));
  gte.writeControl(reg::kTrz, u32(s32(c) >> 16));
  // Read after the translation change but before the second RTPS, so it is still the first point's
  // depth.
  const std::uint32_t d1 = gte.readData(reg::kSz3);
  v0 = d1;
  const psx::gte::ProjectedVertex first = gte.projected(2);
  gte.execute(kRtps);
  const psx::gte::ProjectedVertex second = gte.projected(2);
  const std::uint32_t w1 = first.screen;
  const std::uint32_t colour1 = emit.mem_r32(record + 16);
  const std::uint32_t colour2 = emit.mem_r32(record + 20);
  // Translation is cleared once both points are projected and before any cull returns.
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);

  // The depth window here is 65 to 2047, narrower than the other shapes', and it uses signed
  // compares.
  if (s32(d1) <= 64) {
    v1 = d1 - 2048;
    return kNotDrawn;
  }
  if (s32(d1) >= 2048) {
    v1 = w1 - 0x10000;
    return kNotDrawn;
  }
  // The same y window of 1 to 255, tested as signed differences.
  if (s32(w1 - 0x10000) <= 0) {
    v1 = w1 - 0x01000000;
    return kNotDrawn;
  }
  if (s32(w1 - 0x01000000) >= 0) {
    v1 = w1 - 0x10000;
    return kNotDrawn;
  }
  v1 = (w1 << 16) - u32(rightShifted);
  if (leftOf(w1)) return kNotDrawn;
  v0 = d1 >> 5;
  if (rightOf(w1)) return kNotDrawn;
  markSeen(record, effect_memory::retailDrops(w1));
  const std::uint32_t p = cursor;
  v1 = second.screen;
  emit.storeVertex(p + 8, first);
  emit.storeVertex(p + 16, second);
  emit.mem_w32(p + 4, colour1);
  emit.mem_w32(p + 12, colour2);
  // A negative bin is clamped to 0 rather than dropped. Depth 640 with bias 30 gives 20 - 30 =
  // -10, which is linked at bin 0.
  const std::int32_t bin = std::max(0, s32((d1 >> 5) - (colour2 >> 24)));
  v0 = u32(bin);
  emit.mem_w32(p, 0x04000000);
  v0 = u32(bin) * 8;
  v1 = link(u32(bin) * 8, Packet::kLine);
  return kDrawn;
}

void drawList(Core& core) {
  // Registers are spilled to the save area before the walk touches the GTE or guest memory.
  zolte::guest_render_globals::spillBorrowedRegisters(core, mem::kSaveArea);
  const psx::present::EmitMemory emit{core};
  EmitList list(core, emit, zolte::presentedBounds(core, zolte1::terrain::kSharedFacts));
  list.begin();
  const std::uint32_t pool = emit.mem_r32(mem::kPool);
  std::uint32_t record = pool;
  EmitList::Status status = EmitList::kEndOfPool;
  for (std::uint32_t n = 0;; ++n, record += mem::kRecordBytes) {
    // A pool with no end record stops after 65,536 records and ends as a normal finish, not as out
    // of space.
    if (n == kMostRecords) {
      reportEndless(pool);
      status = EmitList::kEndOfPool;
      break;
    }
    status = list.draw(record);
    // Status order matters here: drawn and not drawn go on to the next record, while end of pool
    // and out of space stop the walk.
    if (status >= EmitList::kEndOfPool) break;
  }
  list.end(status == EmitList::kOutOfSpace);
}

// Binds drawList to kRoutine under the given name, returning through NativeReturn::Value.
void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kRoutine, "zolte1-particles", drawList, psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::particles
