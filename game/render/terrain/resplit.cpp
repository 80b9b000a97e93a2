/*
 * Walks the queue of oversized primitives and rebuilds each one as a fan of smaller triangles.
 * Each queued primitive is emptied in place. Its corners are copied into scratchpad slots and its
 * edge midpoints are computed beside them. Every slot then gets an outcode against the frame's
 * screen bounds. A cut table then says which triangles to build. Each triangle is written at the
 * frame cursor and chained after the emptied primitive. A triangle that still does not fit is
 * pushed onto the same queue, so the walk in run reaches it later. closeChain reattaches the rest
 * of the original chain, or moves the bin's end pointer.
 */
#include "game/render/terrain/resplit.h"

#include <array>

#include "game/render/depth_bins.h"
#include "game/render/guest_memory.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/resplit_queue.h"
#include "game/render/terrain/split_pieces.h"
#include "game/render/terrain/subdivision_grid.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

// Resplit slots: +0 the vertex, +4 the colour, +8 the texel (u low, v high),
// +15 the outcode byte.
constexpr std::array<std::uint32_t, 4> kQuadCorners = {0, 32, 96, 128};
// Slot offsets are 16 bytes apart. A quad fills nine slots (corners and five midpoints) and a
// triangle fills six.
constexpr std::array<std::uint32_t, 3> kTriangleCorners = {0, 32, 80};

// One midpoint: its scratchpad slot offset and the indices of the two corners it lies between.
struct Midpoint {
  std::uint32_t slot;
  std::uint32_t a;
  std::uint32_t b;
};
// The quad's centre is the midpoint of corners 1 and 2: the diagonal the GPU
// splits the quad along.
constexpr std::array<Midpoint, 5> kQuadMidpoints = {{{16, 0, 1}, {48, 0, 2}, {64, 1, 2}, {80, 1, 3}, {112, 2, 3}}};
// Triangle midpoints lie on edges 0-1, 0-2 and 1-2.
constexpr std::array<Midpoint, 3> kTriangleMidpoints = {{{16, 0, 1}, {48, 0, 2}, {64, 1, 2}}};

constexpr std::uint32_t kQuadWords = 12;
// The number of cut words read from the facts' quad or triangle table.
constexpr std::uint32_t kQuadCutWords = 12;
constexpr std::uint32_t kTriangleCutWords = 7;
// Subtracted from each quad corner's colour word so the command byte in its top byte becomes a
// triangle's.
constexpr std::uint32_t kQuadCommandToTriangle = 0x08000000;
// Bit 0 of a cut word: the triangle is never queued again, however large it is.
constexpr std::uint32_t kFinalCut = 1;

// Both halves are sign-extended. For example, 0xFFFC gives -4.
std::int32_t lowHalf(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
std::int32_t highHalf(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

psx::gte::ProjectedVertex midpoint(const psx::gte::ProjectedVertex& a, const psx::gte::ProjectedVertex& b) {
  psx::gte::ProjectedVertex m;
  // The x halves are averaged as signed values and masked back into 16 bits. For example, x = -4
  // and x = 10 give 3. The y average needs no mask because the shift by 16 drops its upper bits.
  const std::uint32_t x = static_cast<std::uint32_t>((lowHalf(a.screen) + lowHalf(b.screen)) >> 1) & 0xFFFF;
  const std::uint32_t y = static_cast<std::uint32_t>((highHalf(a.screen) + highHalf(b.screen)) >> 1);
  m.screen = (y << 16) | x;
  m.x = (a.x + b.x) * 0.5f;
  m.y = (a.y + b.y) * 0.5f;
  // Depth is the harmonic mean of the two depths. For example, depths 2 and 6 give 1 / (0.25 +
  // 0.0833) = 3. If either depth is not positive, m.depth keeps the value m was constructed with.
  if (a.depth > 0 && b.depth > 0) {
    const float sum = 0.5f / a.depth + 0.5f / b.depth;
    if (sum > 0) m.depth = 1.0f / sum;
  }
  m.step = a.step;
  return m;
}

// u (low byte) and v (high byte) are averaged separately. For example, 0x1020 and 0x3040 give u
// 0x30 and v 0x20, so 0x2030.
std::uint16_t texelMidpoint(std::uint16_t a, std::uint16_t b) {
  const std::uint32_t u = (((a & 0xFFu) + (b & 0xFFu)) >> 1) & 0xFF;
  const std::uint32_t v = (((a >> 8) + (b >> 8)) >> 1) & 0xFF;
  return static_cast<std::uint16_t>(u | v << 8);
}

}  // namespace

ResplitPass::ResplitPass(TerrainFrame& frame) : frame_(frame), emit_(frame.emit) {}

void ResplitPass::classifyPoints(std::uint32_t count) {
  const ScreenBounds& bounds = frame_.bounds;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t slot = gridSlot(i);
    const std::uint32_t screen = emit_.mem_r32(slot);
    std::uint8_t code = 0;
    // Top and bottom compare the whole word, whose sign follows the high (y) half. Left and right
    // take the sign-extended low (x) half of the difference.
    if (static_cast<std::int32_t>(screen - static_cast<std::uint32_t>(bounds.top)) <= 0) code |= 1;
    if (static_cast<std::int32_t>(screen - static_cast<std::uint32_t>(bounds.bottom)) >= 0) code |= 2;
    if (lowHalf(screen - static_cast<std::uint32_t>(bounds.left)) <= 0) code |= 4;
    if (lowHalf(screen - static_cast<std::uint32_t>(bounds.right)) >= 0) code |= 8;
    // resplit ANDs the three codes of a cut. A shared bit means the triangle lies wholly beyond
    // one edge.
    emit_.mem_w8(slot + 15, code);
  }
}

void ResplitPass::run() {
  // The queue's first word sits at the frame's scratch address plus the facts' offset. Its end is
  // read from the scratchpad word.
  const std::uint32_t start = frame_.scratch + frame_.facts.resplitQueue;
  std::uint32_t end = emit_.mem_r32(kResplitQueueEnd);
  ResplitQueue queue(start, end);
  // An end that is misaligned, before the start or past the capacity skips the whole pass. The
  // warning is given once per process.
  if (!queue.walkable(end)) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("terrain", "the resplit queue from 0x{:08X} ends at 0x{:08X}, outside its room; not resplit",
                   start, end);
    }
    return;
  }
  // Each step adds at most as many words as the queue has room for, so the
  // walk ends within the capacity.
  for (std::uint32_t next = start; next != end; next += 4) end = resplit(emit_.mem_r32(next), queue, end);
}

// Returns the queue end after any pushes this primitive made.
std::uint32_t ResplitPass::resplit(std::uint32_t primitive, ResplitQueue& queue, std::uint32_t end) {
  const psx::present::EmitMemory& emit = emit_;
  // The packet's word-count byte picks the shape: 12 words means a quad, and any other count is
  // treated as a triangle.
  const std::uint32_t words = emit.mem_r8(primitive + 3);
  // Emptied: it stays in its chain, but the GPU reads nothing from it.
  emit.mem_w8(primitive + 3, 0);
  const bool isQuad = words == kQuadWords;
  const std::uint32_t corners = isQuad ? 4 : 3;
  std::array<psx::gte::ProjectedVertex, 4> vertex{};
  std::array<std::uint32_t, 4> colour{};
  std::array<std::uint16_t, 4> texel{};
  for (std::uint32_t k = 0; k < corners; ++k) {
    // The scratchpad slots are overwritten for every primitive, so they hold only the current one.
    const std::uint32_t slot = kScratchpad + (isQuad ? kQuadCorners[k] : kTriangleCorners[k]);
    vertex[k] = emit.loadVertex(primitive + kPacketScreens[k]);
    emit.storeVertex(slot, vertex[k]);
    colour[k] = emit.mem_r32(primitive + kPacketColours[k]) - (isQuad ? kQuadCommandToTriangle : 0);
    emit.mem_w32(slot + 4, colour[k]);
    // Only the low 16 bits (the texel) go into the slot. The high halves of the first two uv words
    // are read again at 190 and 191.
    texel[k] = static_cast<std::uint16_t>(emit.mem_r32(primitive + kPacketUvs[k]) & 0xFFFF);
    emit.mem_w16(slot + 8, texel[k]);
  }
  const std::span<const Midpoint> midpoints =
      isQuad ? std::span<const Midpoint>(kQuadMidpoints) : std::span<const Midpoint>(kTriangleMidpoints);
  for (const Midpoint& mid : midpoints) {
    const std::uint32_t slot = kScratchpad + mid.slot;
    emit.storeVertex(slot, midpoint(vertex[mid.a], vertex[mid.b]));
    emit.mem_w32(slot + 4, grid::average(colour[mid.a], colour[mid.b]));
    emit.mem_w16(slot + 8, texelMidpoint(texel[mid.a], texel[mid.b]));
  }
  const std::uint32_t clut = emit.mem_r32(primitive + kPacketUvs[0]) >> 16;
  const std::uint32_t page = emit.mem_r32(primitive + kPacketUvs[1]) >> 16;
  // Classifies the 9 quad slots or the 6 triangle slots just written.
  classifyPoints(isQuad ? 9 : 6);

  const auto& facts = frame_.facts;
  const std::uint32_t table = isQuad ? facts.resplitQuads : facts.resplitTriangles;
  const std::uint32_t cuts = isQuad ? kQuadCutWords : kTriangleCutWords;
  // The primitive's link word is read before anything is chained after it, so closeChain can
  // rejoin the old successor.
  const std::uint32_t link = emit.mem_r32(primitive);
  std::uint32_t last = primitive;
  for (std::uint32_t i = 0; i < cuts; ++i) {
    const std::uint32_t cut = emit.mem_r32(table + 4 * i);
    // Unlike a piece word, a cut word names its slots by byte offset.
    const std::array<std::uint32_t, 3> cells = {kScratchpad + (cut >> 24), kScratchpad + ((cut >> 16) & 0xFF),
                                                kScratchpad + ((cut >> 8) & 0xFF)};
    // Set for every cut, including those skipped below.
    frame_.result0 = cells[1];
    frame_.result1 = cells[2];
    // For example, codes 1, 5 and 1 AND to 1, so all three points are above the top and no
    // triangle is built.
    if ((emit.mem_r8(cells[0] + 15) & emit.mem_r8(cells[1] + 15) & emit.mem_r8(cells[2] + 15)) != 0) continue;
    const std::uint32_t packet = frame_.cursor;
    std::array<std::uint32_t, 3> screens{};
    for (std::size_t k = 0; k < 3; ++k) {
      emit.mem_w32(packet + kPacketColours[k], emit.mem_r32(cells[k] + 4));
      screens[k] = emit.mem_r32(cells[k]);
    }
    // The first uv word carries the clut half, the second carries the page half, and the third
    // carries no high half.
    emit.mem_w32(packet + kPacketUvs[0], emit.mem_r16(cells[0] + 8) | clut << 16);
    emit.mem_w32(packet + kPacketUvs[1], emit.mem_r16(cells[1] + 8) | page << 16);
    emit.mem_w32(packet + kPacketUvs[2], emit.mem_r16(cells[2] + 8));
    // Only non-final triangles whose screen span does not fit are pushed. If the queue is full,
    // refuse only records it, and the triangle is still emitted whole.
    if ((cut & kFinalCut) == 0 && gpuSpan(screens) != GpuSpan::fits) {
      if (queue.admits(end)) {
        emit.mem_w32(end, packet);
        end += 4;
      } else {
        queue.refuse(packet);
      }
    }
    // The vertices are copied from the slots, the tag is written and the packet is linked after
    // the previous one. The new triangles therefore stay in cut order behind the primitive.
    for (std::size_t k = 0; k < 3; ++k) emit.storeVertex(packet + kPacketScreens[k], emit.loadVertex(cells[k]));
    emit.mem_w32(packet, kTrianglePieceTag);
    guest_memory::linkAfter(emit, last, packet);
    // Advances the cursor by one triangle packet, whether or not it was queued.
    frame_.cursor += kTrianglePieceBytes;
    last = packet;
  }
  closeChain(primitive, link, last);
  return end;
}

void ResplitPass::closeChain(std::uint32_t primitive, std::uint32_t link, std::uint32_t last) {
  // The primitive had a successor, so the last new triangle now points to it.
  if (link != 0) {
    guest_memory::linkAfter(emit_, last, link);
    return;
  }
  // The emptied primitive ended its bin: the bin's last primitive becomes the
  // last new triangle.
  const std::uint32_t base = emit_.mem_r32(frame_.globals.firstBin);
  // Bin entries are 8 bytes apart. The first word of an entry holding the primitive is replaced
  // with the last new triangle, and result0 records the primitive.
  for (std::uint32_t bin = 0; bin < depth_bins::kPublishedCapacity; ++bin) {
    const std::uint32_t pair = base + 8 * bin;
    if (emit_.mem_r32(pair) != primitive) continue;
    frame_.result0 = primitive;
    emit_.mem_w32(pair, last);
    return;
  }
  // No bin ended with the primitive. This is logged once per process, and the triangles stay
  // chained but the bin's end is unchanged.
  static bool reported = false;
  if (!reported) {
    reported = true;
    quorin::warn("terrain", "0x{:08X} ended its chain but no bin of 0x{:08X} ends with it; its bin is left as it was",
                 primitive, base);
  }
}

// Builds a pass over the frame and walks the queue once.
void resplitOversizedPrimitives(TerrainFrame& frame) { ResplitPass(frame).run(); }

}  // namespace zolte::guest_terrain
