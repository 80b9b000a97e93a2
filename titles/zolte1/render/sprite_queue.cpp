/*
 * Stands in natively for the guest's sprite-queue routine. It walks a zero-terminated list of
 * record addresses and places each record's model in the world or on screen. It then projects the
 * model's packed vertices through the GTE and builds GPU polygons into local depth bins, then
 * chains those bins into the frame's bins or the overlay slot. begin copies the camera into
 * scratch and loads a white light matrix, draw and link run for each record, and end stores the
 * near-list cursor and returns v0 and v1. Within draw, placement precedes orient, which precedes
 * projectVertices, since each reads what the one before set.
 */
#include "titles/zolte1/render/sprite_queue.h"

#include <algorithm>

#include "game/core/session.h"
#include "game/render/depth_bins.h"
#include "game/render/guest_memory.h"
#include "game/render/guest_mobile_rotation.h"
#include "game/render/guest_render_globals.h"
#include "game/render/hud/ui_anchor.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/drawn_records.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/near_list.h"
#include "titles/zolte1/render/replay_notes.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = sprite_queue_memory;
namespace rotation = zolte::guest_mobile_rotation;
namespace frustum = zolte::guest_mobile_frustum;
using zolte::ui_anchor::Anchor;

constexpr std::uint32_t kSaveArea = 0x80077DD8;
constexpr std::uint32_t kCameraPosition = 0x80076DF8;
constexpr std::uint32_t kCameraRotation = 0x80076DD0;
constexpr std::uint32_t kLightIntensities = 0x800770C8;
constexpr std::uint32_t kAngleTable = 0x8006CBF8;
constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
constexpr std::uint32_t kFirstBinWord = 0x80075820;
constexpr std::uint32_t kScratchCamera = 0x1F8003E0;
constexpr std::uint32_t kScratchRotation = 0x1F8003EC;

// The queue's room ends where the near list begins; a queue without its
// ending 0 word within it is a guest-data fault.
constexpr std::uint32_t kQueueRoom = (near_list::kStart - mem::kQueue) / 4;

constexpr std::uint32_t kOfx = 24;
constexpr std::uint32_t kOfy = 25;
using gte_register::kRtps;
using gte_register::kMvmvaRotation;
constexpr std::uint32_t kClipBit = 0x80000000;
constexpr std::uint32_t kScreenPlaced = 0x80;
constexpr std::uint32_t kDrawModePacket = 0x02000000;

// Queued models are small: their bounding sphere is a constant.
constexpr frustum::SphereMargins kMargins{102, 77, 121, 40};
// The diagonal (1.0, 0.625, 1.0): the screen's pixels are not square.
constexpr rotation::Words kScreenRotation{0x1000, 0, 0xA00, 0, 0x1000};
// Records this near or nearer cast a shadow.
constexpr std::int32_t kShadowDepth = 4351;

const quorin::Channel g_spriteQueue{"spritequeue"};

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
// Widened to 64 bits, so negating the most negative int32 and the slope products below cannot
// overflow.
std::int64_t magnitude(std::int32_t value) { return value < 0 ? -static_cast<std::int64_t>(value) : value; }

void loadRotation(psx::cpu::Gte& gte, const rotation::Words& words) {
  const std::uint32_t loaded[5] = {words[0], words[1], words[2], words[3], words[4]};
  gte.loadRotation(loaded);
}

// A packed vertex is three bytes; the GTE takes VXY0 as one 32-bit sum, so
// a negative x lowers y's half by one.
struct PackedVertex {
  std::uint32_t vxy = 0;
  std::uint32_t vz = 0;
  std::uint32_t high = 0;  // y's part, as the routine leaves it in v1
};

// Bytes 0, 1 and 2 become z, x and y, each about doubled. Bytes 10 20 30 (hex) give VZ0 0x20, high
// 0x00600000 and VXY0 0x00600040, that is x 64 and y 96.
PackedVertex unpack(const psx::present::EmitMemory& emit, std::uint32_t at) {
  const std::uint32_t w = emit.mem_r8(at) | emit.mem_r8(at + 1) << 8 | emit.mem_r8(at + 2) << 16;
  PackedVertex v;
  v.vz = u32(static_cast<std::int8_t>(w & 0xFF) * 2);
  v.high = u32(s32(w << 8) >> 7) & 0xFFFF0000u;
  v.vxy = u32(static_cast<std::int16_t>(w & 0xFFFF) >> 7) + v.high;
  return v;
}

void loadPacked(psx::cpu::Gte& gte, const PackedVertex& v) {
  gte.writeData(reg::kVxy0, v.vxy);
  gte.writeData(reg::kVz0, v.vz);
}

// Differences, not comparisons: the routine's own edge tests.
std::uint32_t outcode(std::uint32_t screen, const zolte::guest_terrain::ScreenBounds& b) {
  std::uint32_t bits = 0;
  // Top and bottom test the whole word, where y dominates; left and right test only the low half,
  // which is x. The bits go under the screen word shifted up five, which drawPolygon shifts back
  // out.
  if (s32(screen - u32(b.top)) <= 0) bits |= 1;
  if (s32(screen - u32(b.bottom)) >= 0) bits |= 2;
  if (static_cast<std::int16_t>(screen - u32(b.left)) <= 0) bits |= 4;
  if (static_cast<std::int16_t>(screen - u32(b.right)) >= 0) bits |= 8;
  return (screen << 5) | bits;
}

void reportMesh(std::uint32_t model, std::int32_t n) {
  // A static flag limits this to one report per process; later bad meshes are skipped silently.
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("spritequeue", "mesh 0x{:08X} declares {} vertices; it is not drawn (reported once)", model, n);
}

void reportLongQueue() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("spritequeue", "the sprite queue at 0x{:08X} does not end within its {} records; the rest is not "
               "drawn (reported once)", mem::kQueue, kQueueRoom);
}

void markDepthTest(Core& core) {
  core.depthTest().markOnce({.pc = mem::kRoutine, .kind = 1, .value = 0.0f, .reserved = 0});
}

}  // namespace

QueueView presentedQueueView(Core& core) {
  return {zolte::presentedSlope(core), zolte::presentedBounds(core, zolte1::terrain::kSharedFacts)};
}

// A record inside the icon slot array maps to its slot: kIconSlots + 2 * kRecordBytes gives 2. A
// record below the array wraps to a large offset and, like one off a record boundary or past
// kIconSlotCount, gives none.
std::optional<std::uint32_t> iconIndex(std::uint32_t record) {
  const std::uint32_t offset = record - mem::kIconSlots;
  if (offset >= mem::kIconSlotCount * mem::kRecordBytes || offset % mem::kRecordBytes != 0) return std::nullopt;
  return offset / mem::kRecordBytes;
}

// Slots 0-4 anchor to the left edge, 5-7 to the centre, and the rest to the right edge.
Anchor iconAnchor(std::uint32_t slot) {
  if (slot < 5) return Anchor::kLeftEdge;
  if (slot < 8) return Anchor::kCentred;
  return Anchor::kRightEdge;
}

SpriteQueue::SpriteQueue(Core& core, const psx::present::EmitMemory& emit, const QueueView& view)
    : core(core), emit(emit), view(view), bins(emit) {}

void SpriteQueue::begin() {
  psx::cpu::Gte& gte = core.gte();
  nearCursor = emit.mem_r32(near_list::kCursorWord);
  // placeInWorld reads the camera from these scratch copies: three position words and five
  // rotation words.
  for (std::uint32_t i = 0; i < 3; ++i) emit.mem_w32(kScratchCamera + 4 * i, emit.mem_r32(kCameraPosition + 4 * i));
  for (std::uint32_t i = 0; i < 5; ++i) {
    emit.mem_w32(kScratchRotation + 4 * i, emit.mem_r32(kCameraRotation + 4 * i));
  }
  v0 = emit.mem_r32(kCameraPosition);
  const std::uint32_t a = emit.mem_r32(kLightIntensities) & 0xFFFF;
  const std::uint32_t d = emit.mem_r32(kLightIntensities + 4) & 0xFFFF;
  const std::uint32_t g = emit.mem_r32(kLightIntensities + 8) & 0xFFFF;
  // Every colour row is (A, D, G): the light is white.
  gte.writeControl(reg::kLightColour0, a | d << 16);
  gte.writeControl(reg::kLightColour0 + 1, g | a << 16);
  gte.writeControl(reg::kLightColour0 + 2, d | g << 16);
  gte.writeControl(reg::kLightColour0 + 3, a | d << 16);
  gte.writeControl(reg::kLightColour0 + 4, g);
  v1 = kLightIntensities;
}

std::optional<QueuedChain> SpriteQueue::draw(const QueuedDraw& queued, std::uint32_t recordFractions) {
  const std::uint32_t record = queued.record;
  fractions = recordFractions;
  // Byte 81 is cleared here, and orient sets it to 1 when the centre counts as visible.
  const std::uint32_t flags = emit.mem_r16(record + 80);
  const std::uint32_t x = emit.mem_r32(record + 12);
  emit.mem_w8(record + 81, 0);
  Centre centre;
  if ((flags & kScreenPlaced) != 0) {
    centre = placeOnScreen({record, flags, x}, queued.correction);
  } else {
    const auto placed = placeInWorld({record, flags, x});
    if (!placed) return std::nullopt;
    centre = *placed;
  }
  orient(centre, record);
  psx::cpu::Gte& gte = core.gte();
  // orient has lowered bin by the angle byte, so nearer counts the bins the record was pulled
  // forward. It becomes a depth offset of 32 per bin for the depth unit, which lives until draw
  // returns.
  const std::int32_t nearer = centre.bin - bin;
  const psx::cpu::DepthUnit unit(gte, centre.depthScale, static_cast<float>(nearer * 32));
  quorin::debug(g_spriteQueue, "record 0x{:08X} depth scale {} nearer bins {}", record, centre.depthScale, nearer);
  if (!projectVertices()) return std::nullopt;

  // Model header: byte 0 is the vertex count, byte 1 the polygon count, and byte 2 the size given
  // to the near list. Word 4 is the vertex list, word 8 the colours, and word 12 the polygons, two
  // words each.
  colours = emit.mem_r32(model + 8);
  // A model whose vertex list does not start right after its header keeps
  // normals there and is lit.
  if ((emit.mem_r32(model + 4) & 0x7FFFFFFF) != ((model + 16) & 0x7FFFFFFF)) lightVertices(record);
  shade = emit.mem_r32(record + 76);
  const std::uint32_t count = emit.mem_r8(model + 1);
  v0 = count * 8;
  gte.writeControl(reg::kDqb, u32(bin));
  bins.begin({LocalBins::kTable, emit.mem_r32(kPrimitiveCursor)});
  const std::uint32_t polygons = emit.mem_r32(model + 12);
  for (std::uint32_t i = 0; i < count; ++i) {
    drawPolygon({emit.mem_r32(polygons + 8 * i), emit.mem_r32(polygons + 8 * i + 4)});
  }
  // placeOnScreen moves the screen offsets for each record, so they go back to 256 and 120 in
  // 16.16 form after every model.
  gte.writeControl(kOfx, 256u << 16);
  gte.writeControl(kOfy, 120u << 16);
  emit.mem_w32(kPrimitiveCursor, bins.cursor);
  v0 = bins.highest - bins.lowest;
  // A negative span between the highest and lowest bins is taken as nothing to chain.
  if (s32(v0) < 0) return std::nullopt;
  return chainLocalBins();
}

SpriteQueue::Centre SpriteQueue::placeOnScreen(const Placement& placement, std::int32_t correction) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t record = placement.record;
  const std::uint32_t y = emit.mem_r32(record + 16);
  const std::int32_t z = s32(emit.mem_r32(record + 20));
  // The screen offsets become the record's x plus the anchor correction, and its y, so the model
  // is drawn around that point at depth z / 2.
  gte.writeControl(kOfx, (placement.x + u32(correction)) << 16);
  gte.writeControl(kOfy, y << 16);
  v0 = 0;
  v1 = u32(z >> 1);
  // bin is the translation depth over 64, the same scale placeInWorld uses.
  bin = z >> 7;
  modelFlags = 0;
  model = emit.mem_r32(mem::kModelTable + 4 * emit.mem_r16(record + 54));
  angle = emit.mem_r32(record + 68);
  rotation = kScreenRotation;
  loadRotation(gte, rotation);
  // A depth cue of 1 lets chainLocalBins send this chain to the overlay slot whenever orient
  // leaves bin at 0.
  return {0, 0, z >> 1, 1, 1, 0.0f, 0};
}

std::optional<SpriteQueue::Centre> SpriteQueue::placeInWorld(const Placement& placement) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t record = placement.record;
  const std::uint32_t cx = emit.mem_r32(kScratchCamera);
  const std::uint32_t cy = emit.mem_r32(kScratchCamera + 4);
  const std::uint32_t cz = emit.mem_r32(kScratchCamera + 8);
  // The cull radius comes from the flags: the low byte times 256, plus 512 when bit 8 is set.
  // Flags 0x0102 give 1024.
  const std::int32_t r = s32((placement.flags & 0xFF) * 256 + (placement.flags & 0x100) * 2);
  const std::uint32_t y = emit.mem_r32(record + 16);
  v0 = y;
  // Each axis offset from the camera, over four, must lie strictly between -r and r; y is taken as
  // camera minus record.
  const std::int32_t dx = s32(placement.x - cx) >> 2;
  if (s32(u32(dx) + u32(r)) <= 0) return std::nullopt;
  v0 = cy - y;
  if (dx >= r) return std::nullopt;
  const std::uint32_t z = emit.mem_r32(record + 20);
  v1 = z;
  const std::int32_t dy = s32(cy - y) >> 2;
  v0 = u32(dy);
  if (s32(u32(dy) + u32(r)) <= 0) return std::nullopt;
  v1 = cz - z;
  if (dy >= r) return std::nullopt;
  const std::int32_t dz = s32(cz - z) >> 2;
  v1 = u32(dz);
  if (dz >= r || s32(u32(dz) + u32(r)) <= 0) return std::nullopt;

  for (std::uint32_t i = 0; i < 5; ++i) rotation[i] = emit.mem_r32(kScratchRotation + 4 * i);
  loadRotation(gte, rotation);
  // The offsets go to IR3, IR1 and IR2 in that order, the same axis order as the model's normals.
  gte.writeData(reg::kIr3, u32(dx));
  gte.writeData(reg::kIr1, u32(dy));
  gte.writeData(reg::kIr2, u32(dz));
  gte.execute(kMvmvaRotation);
  const std::int32_t vx = s32(gte.readData(reg::kMac1));
  const std::int32_t vy = s32(gte.readData(reg::kMac2));
  const std::int32_t vz = s32(gte.readData(reg::kMac3));
  v1 = u32(vz);
  v0 = u32(vy);
  // The rotated depth must lie in -127 to r - 1. The next test drops centres past the side planes
  // of the slope, widened by the constant margins.
  if (vz < -127 || vz >= r) return std::nullopt;
  const std::int64_t z64 = vz;
  if ((magnitude(vx) - kMargins.across) * view.slope.across >= (z64 + kMargins.acrossDepth) * view.slope.ahead) {
    return std::nullopt;
  }

  model = emit.mem_r32(mem::kModelTable + 4 * emit.mem_r16(record + 54));
  // A negative word at record + 28 puts a near record on the near list with the model's signed
  // size byte.
  if (s32(emit.mem_r32(record + 28)) < 0) {
    if (vz <= kShadowDepth) {
      const auto size = static_cast<std::int8_t>(emit.mem_r8(model + 2));
      nearCursor = near_list::append(emit, nearCursor, record, u32(size));
    } else if (near_list::hasRoom(nearCursor)) {
      // A farther record is written but not kept.
      emit.mem_w32(nearCursor, record);
    }
  }
  // Drops centres too far above or below: at vz 100, the centre fails once 3|vy| reaches 503.
  if (z64 - 3 * magnitude(vy) <= -403) return std::nullopt;

  // A centre not wholly inside the frustum sets the clip bit, which makes projectVertices write
  // outcodes and drawPolygon cull by them.
  modelFlags = frustum::insideFrustum({vx, vy, vz}, kMargins, view.slope) ? 0 : kClipBit;
  angle = emit.mem_r32(record + 68);
  const std::uint32_t scale = emit.mem_r8(record + 87);
  // visible is a tighter side test, and orient writes it into byte 81.
  const std::uint8_t visible = 4 * magnitude(vx) - 408 < 3 * z64 + 231 ? 1 : 0;
  v0 = u32(vy) * 2;
  v1 = u32(vz) * 2;
  // The translation is twice the rotated centre, and bin is that depth over 64.
  bin = s32(u32(vz) * 2) >> 6;
  std::uint32_t centreX = u32(vx) * 2;
  // A nonzero scale byte goes through GPF as IR0, and the products come back shifted down five.
  if (scale != 0) {
    gte.writeData(reg::kIr0, scale);
    gte.writeData(reg::kIr1, centreX);
    gte.writeData(reg::kIr2, v0);
    gte.writeData(reg::kIr3, v1);
    gte.execute(reg::kGpf);
    v1 = u32(s32(gte.readData(reg::kMac3)) >> 5);
    v0 = u32(s32(gte.readData(reg::kMac2)) >> 5);
    centreX = u32(s32(gte.readData(reg::kMac1)) >> 5);
  }
  // The depth scale maps translated depth back to rotated depth: with no scale it is vz over 2vz,
  // which is 0.5.
  const float depthScale = s32(v1) > 0 ? static_cast<float>(vz) / static_cast<float>(s32(v1)) : 0.0f;
  return Centre{s32(centreX), s32(v0), s32(v1), 0, visible, depthScale, bin};
}

void SpriteQueue::orient(const Centre& centre, std::uint32_t record) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeControl(reg::kDqa, u32(centre.depthCue));
  if (centre.visible == 1) emit.mem_w8(record + 81, 1);
  // The angle's signed top byte pulls bin nearer, clamped at 0: a byte of 3 turns bin 10 into 7.
  bin = std::max(0, s32(u32(bin) - u32(static_cast<std::int8_t>(angle >> 24))));
  // The draw paths take this bias off their depth sums: z 300 gives 176, and z under 256 gives
  // none.
  nearBias = centre.z >= 256 ? s32(4 * u32(centre.z) - 1024) : 0;
  const std::uint32_t translation[3] = {u32(centre.x), u32(centre.y), u32(centre.z)};
  gte.loadTranslation(translation);
  rotation::composeTabled(core, kAngleTable, {angle, fractions}, rotation, rotation::Byte0Result::kIntoGte,
                          rotation::Byte1Rt12::kProduct);
}

bool SpriteQueue::projectVertices() {
  psx::cpu::Gte& gte = core.gte();
  // The count is a signed byte, so counts of 0 or below reach reportMesh and the model is skipped.
  const std::int32_t n = static_cast<std::int8_t>(emit.mem_r8(model));
  // The game stops on such a model; a guest-data fault here only skips it.
  if (n <= 0) {
    reportMesh(model, n);
    return false;
  }
  const std::uint32_t list = emit.mem_r32(model + 4);
  // Each turn runs RTPS, loads the following vertex, then reads the projection of the current one.
  PackedVertex next = unpack(emit, list);
  loadPacked(gte, next);
  v1 = next.high;
  const bool clipped = (modelFlags & kClipBit) != 0;
  std::uint32_t common = ~0u;
  for (std::uint32_t i = 0; i < u32(n); ++i) {
    gte.execute(kRtps);
    // The last turn loads the three bytes after the list; nothing uses them.
    next = unpack(emit, list + 3 * (i + 1));
    loadPacked(gte, next);
    v1 = next.high;
    psx::gte::ProjectedVertex projected = gte.projected(2);
    const std::uint32_t depth = gte.readData(reg::kSz3);
    v0 = depth;
    // Depth i sits at kDepths + 4i and screen word i at kScreenWords + 4i; the polygon code relies
    // on this pairing.
    emit.mem_w32(mem::kDepths + 4 * i, depth);
    if (!clipped) {
      emit.storeVertex(mem::kScreenWords + 4 * i, projected);
      continue;
    }
    projected.screen = outcode(projected.screen, view.bounds);
    emit.storeVertex(mem::kScreenWords + 4 * i, projected);
    common &= projected.screen;
    v1 = projected.screen;
  }
  // A clipped model whose vertices all share an outcode bit lies wholly past one edge and is not
  // drawn.
  return !clipped || (common & 0xF) == 0;
}

QueuedChain SpriteQueue::chainLocalBins() {
  const std::uint32_t hi = bins.highest;
  const std::uint32_t lo = bins.lowest;
  // Each pair holds its chain's last packet in its first word and its first packet in its second.
  // The chain starts at the highest pair's first, each lower non-empty pair is linked after the
  // current last, and each consumed pair is cleared.
  const std::uint32_t first = emit.mem_r32(hi + 4);
  std::uint32_t last = emit.mem_r32(hi);
  v0 = first;
  emit.mem_w32(hi, 0);
  emit.mem_w32(hi + 4, 0);
  if (hi == lo) v1 = emit.mem_r32(lo - 4);
  // The used pairs lie in the table (LocalBins keeps them there), so the
  // walk down from the highest meets the lowest within the table's pairs.
  std::uint32_t p = hi;
  for (std::uint32_t step = 0; p != lo && step < LocalBins::kPairs; ++step) {
    const std::uint32_t next = emit.mem_r32(p - 4);
    v1 = next;
    p -= 8;
    if (next == 0) continue;
    zolte::guest_memory::linkAfter(emit, last, next);
    last = emit.mem_r32(p);
    emit.mem_w32(p, 0);
    emit.mem_w32(p + 4, 0);
  }
  // A chain with bin 0 and a nonzero depth cue, as placeOnScreen sets, goes to the overlay slot.
  // The blend is modelFlags' low four bits, set by drawLit and drawFlat.
  const bool overlay = bin == 0 && core.gte().readControl(reg::kDqa) != 0;
  return {first, last, bin, static_cast<std::uint8_t>(overlay ? 1 : 0), modelFlags & 0xF};
}

void SpriteQueue::link(const QueuedChain& chain) {
  // Overlay chains go to the slot named by the overlay word, and others to the pair at the
  // first-bin pointer plus eight per bin.
  const std::uint32_t slot = chain.overlay == 1 ? emit.mem_r32(mem::kOverlaySlotWord)
                                                : emit.mem_r32(kFirstBinWord) + 8 * u32(chain.bin);
  v1 = slot;
  if (chain.blend != 0) {
    // A draw-mode command ahead of the chain: semi-transparency mode
    // blend - 1, dithering, drawing to the display area allowed.
    const std::uint32_t p = bins.cursor;
    emit.mem_w32(p, kDrawModePacket);
    emit.mem_w32(p + 4, ((chain.blend << 5) + 0x1FFFFFE0u) | 0xE1000600u);
    emit.mem_w32(p + 8, 0);
    // The three-word packet is taken from the cursor and linked into the slot before the chain.
    bins.take();
    emit.mem_w32(kPrimitiveCursor, bins.cursor);
    zolte::depth_bins::linkIntoBin(emit, slot, p, p);
  }
  if (zolte::depth_bins::linkIntoBin(emit, slot, chain.first, chain.last) != 0) v0 = chain.first >> 16;
}

void SpriteQueue::end() {
  emit.mem_w32(near_list::kCursorWord, nearCursor);
  // The native override returns these as the guest routine's v0 and v1.
  core.gpr[2] = v0;
  core.gpr[3] = v1;
}

void registerSpriteQueueOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, mem::kRoutine, "zolte1-sprite-queue", drawQueue,
                                  psx::cpu::NativeReturn::Value);
  markDepthTest(core);
}

void drawQueue(Core& core) {
  zolte::guest_render_globals::spillBorrowedRegisters(core, kSaveArea);
  const psx::present::EmitMemory emit{core};
  SpriteQueue queue(core, emit, presentedQueueView(core));
  DrawnRecords* records = drawnRecordsOf(core);
  queue.begin();
  // A screen-placed record that is not an icon anchors to the left edge right after icon slot 4,
  // and is centred otherwise.
  bool lastIconWasFour = false;
  std::uint32_t walked = 0;
  for (;; ++walked) {
    const std::uint32_t record = emit.mem_r32(mem::kQueue + 4 * walked);
    if (record == 0) break;
    if (walked == kQueueRoom) {
      reportLongQueue();
      break;
    }
    const bool hud = (emit.mem_r16(record + 80) & kScreenPlaced) != 0;
    std::int32_t correction = 0;
    if (hud) {
      Anchor anchor = lastIconWasFour ? Anchor::kLeftEdge : Anchor::kCentred;
      if (const auto slot = iconIndex(record)) {
        anchor = iconAnchor(*slot);
        lastIconWasFour = *slot == 4;
      }
      correction = zolte::ui_anchor::correction(core, {"zolte1-hud-record", record}, anchor);
    }
    std::optional<std::uint32_t> blended;
    if (records != nullptr) blended = records->queued(core, record);
    // Fractions come from the drawn-records blend when it has one for this record, and otherwise
    // from the replay notes.
    const std::uint32_t recordFractions = blended ? *blended : replayFractionsOf(core, record);
    const auto chain = queue.draw({record, correction}, recordFractions);
    if (!chain) continue;
    queue.link(*chain);
    // HUD chains are also reported to the session's packet layers.
    if (hud) zolte::session(core).packetLayers.linkedChain(core, emit, chain->first, chain->last);
  }
  queue.end();
}

}  // namespace zolte1::actors
