// The vertex stage of the object emitter: decodes the frame's compressed
// vertex streams (blending two frames through the GTE when asked), projects
// every vertex and keeps its screen slot and depth.
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/actor_emitter.h"
#include "titles/zolte1/render/gte_registers.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = emitter_memory;

using gte_register::kRtps;
constexpr std::uint32_t kIntpl = 0x4A980011;
constexpr std::uint32_t kClipBit = 0x80000000;
constexpr std::uint32_t kOutcodeBits = 0x1F;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// One model vertex as the streams carry it, with whether the next vertex of
// the frame comes from the delta stream.
struct StreamVertex {
  std::int32_t z = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool deltaNext = false;
};

// The fields share bits 11 and 21; bit 0 is both y's lowest bit and the flag.
StreamVertex decodeWord(std::uint32_t w) {
  return {s32(w) >> 21, s32(w << 10) >> 21, s32(w << 20) >> 19, (w & 1) != 0};
}

// A field of the delta taken from bits `low`..`low + 4` as a signed value,
// scaled by 2^k.
std::uint32_t deltaField(std::int32_t d, unsigned low, unsigned k) {
  return u32(s32(u32(d) << (27 - low)) >> 27) << k;
}

void addDelta(StreamVertex& v, std::uint16_t half, std::uint32_t deltaShift) {
  const std::int32_t d = static_cast<std::int16_t>(half);
  const unsigned k = deltaShift & 31;
  v.y = s32(u32(v.y) - deltaField(d, 1, k));
  v.x = s32(u32(v.x) - deltaField(d, 6, k));
  v.z = s32(u32(v.z) + (u32(d >> 11) << k));
  v.deltaNext = (half & 1) != 0;
}

// A frame's two streams: words and deltas.
struct Streams {
  std::uint32_t& words;
  std::uint32_t& halves;
};

// The next value of a frame's streams, read but not yet taken.
struct Peeked {
  bool delta = false;
  std::uint32_t value = 0;
};

Peeked peek(const psx::present::EmitMemory& emit, const StreamVertex& v, const Streams& s) {
  return v.deltaNext ? Peeked{true, emit.mem_r16(s.halves)} : Peeked{false, emit.mem_r32(s.words)};
}

void apply(StreamVertex& v, const Peeked& next, std::uint32_t deltaShift) {
  if (next.delta) {
    addDelta(v, static_cast<std::uint16_t>(next.value), deltaShift);
  } else {
    v = decodeWord(next.value);
  }
}

void advance(const Streams& s, const Peeked& taken) {
  if (taken.delta) {
    s.halves += 2;
  } else {
    s.words += 4;
  }
}

// VXY0 is one 32-bit sum: a negative x borrows one from y's half.
void loadV0(psx::cpu::Gte& gte, std::int32_t z, std::int32_t x, std::int32_t y) {
  gte.writeData(reg::kVz0, u32(z));
  gte.writeData(reg::kVxy0, u32(x) + u32(y) * 65536u);
}

void loadBlendPair(psx::cpu::Gte& gte, std::uint32_t blend, const StreamVertex& a, const StreamVertex& b) {
  gte.writeData(reg::kIr0, blend);
  gte.writeData(reg::kIr1, u32(a.z));
  gte.writeData(reg::kIr2, u32(a.x));
  gte.writeData(reg::kIr3, u32(a.y));
  gte.writeControl(reg::kRfc, u32(b.z));
  gte.writeControl(reg::kGfc, u32(b.x));
  gte.writeControl(reg::kBfc, u32(b.y));
}

void loadBlended(psx::cpu::Gte& gte) {
  gte.writeData(reg::kVz0, gte.readData(reg::kMac1));
  gte.writeData(reg::kVxy0, gte.readData(reg::kMac2) + gte.readData(reg::kMac3) * 65536u);
}

std::uint32_t outcode(std::uint32_t screen, const zolte::guest_terrain::ScreenBounds& b) {
  const std::int32_t s = s32(screen);
  std::uint32_t code = 0;
  if (s <= b.top) code |= 1;
  if (s >= b.bottom) code |= 2;
  if (static_cast<std::int16_t>(screen - u32(b.left)) <= 0) code |= 4;
  if (static_cast<std::int16_t>(screen - u32(b.right)) >= 0) code |= 8;
  return code | (screen << 5);
}

}  // namespace

std::uint32_t ActorEmitter::depthTable(std::uint32_t count) {
  return count > mem::kScratchDepthVertices ? mem::kLargeDepthTable : mem::kScratchDepthTable;
}

void ActorEmitter::keepDepth(const Projected& projected) {
  emit.mem_w32(depthCursor, projected.sz3);
  depthCursor += 4;
}

bool ActorEmitter::project(std::uint32_t count, std::uint32_t first) {
  depthCursor = depthTable(count);
  screenCursor = mem::kScreenWords;
  screenEnd = mem::kScreenWords + 4 * count;
  wordsA += 4;
  if (blend != 0) {
    projectBlended(first);
  } else {
    projectPlain(first);
  }
  return (control & kClipBit) == 0 || (outcodes & kOutcodeBits) == 0;
}

// Each turn projects one vertex and loads the next, so the loop reads one
// vertex past the last; that read moves only the cursors.
void ActorEmitter::projectPlain(std::uint32_t first) {
  psx::cpu::Gte& gte = core.gte();
  const Streams streams{wordsA, halvesA};
  StreamVertex v = decodeWord(first);
  loadV0(gte, v.z, v.x, v.y);
  bool done = false;
  while (!done) {
    gte.execute(kRtps);
    const Peeked next = peek(emit, v, streams);
    advance(streams, next);
    apply(v, next, deltaShift);
    screenCursor += 4;
    loadV0(gte, v.z, v.x, v.y);
    const Projected p = readProjected();
    keepDepth(p);
    done = keepScreen(p);
  }
}

void ActorEmitter::projectBlended(std::uint32_t first) {
  psx::cpu::Gte& gte = core.gte();
  const Streams streamsA{wordsA, halvesA};
  const Streams streamsB{wordsB, halvesB};
  StreamVertex a = decodeWord(first);
  StreamVertex b = decodeWord(emit.mem_r32(wordsB));
  wordsB += 4;
  loadBlendPair(gte, blend, a, b);
  gte.execute(kIntpl);
  Peeked nextA = peek(emit, a, streamsA);
  loadBlended(gte);
  bool done = false;
  while (!done) {
    gte.execute(kRtps);
    const Peeked nextB = peek(emit, b, streamsB);
    apply(a, nextA, deltaShift);
    advance(streamsA, nextA);
    apply(b, nextB, deltaShift);
    loadBlendPair(gte, blend, a, b);
    const Projected p = readProjected();
    gte.execute(kIntpl);
    nextA = peek(emit, a, streamsA);
    advance(streamsB, nextB);
    screenCursor += 4;
    loadBlended(gte);
    keepDepth(p);
    done = keepScreen(p);
  }
}

ActorEmitter::Projected ActorEmitter::readProjected() {
  psx::cpu::Gte& gte = core.gte();
  Projected p;
  p.vertex = gte.projected(2);
  p.sz3 = gte.readData(reg::kSz3);
  p.mac1 = gte.readData(reg::kMac1);
  p.mac2 = gte.readData(reg::kMac2);
  p.mac3 = gte.readData(reg::kMac3);
  return p;
}

bool ActorEmitter::keepScreen(const Projected& projected) {
  const std::uint32_t slot = screenCursor - 4;
  if ((control & kClipBit) == 0) {
    emit.storeVertex(slot, projected.vertex);
  } else {
    psx::gte::ProjectedVertex coded = projected.vertex;
    coded.screen = outcode(projected.vertex.screen, bounds);
    outcodes &= coded.screen;
    emit.storeVertex(slot, coded);
  }
  return screenCursor == screenEnd;
}

}  // namespace zolte1::actors
