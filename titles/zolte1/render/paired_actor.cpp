// The player model's frame: the override, frame selection and staging of the
// three parts, the blend of the part offsets, placement and culling of the
// centre, and the composition of the part rotations.
#include "titles/zolte1/render/paired_actor.h"

#include <algorithm>
#include <cstdint>

#include "game/render/guest_render_globals.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = paired_memory;
namespace staging = paired_staging;

using gte_register::kMvmvaRotation;
using gte_register::kRtps;
// This is the command rotatedColumn runs to multiply V0 by the rotation matrix currently in the
// GTE; the product is read back from IR1–IR3.
constexpr std::uint32_t kMvmvaV0 = 0x4A486012;
// This is the command blendOffsets runs with IR0 as the weight, IR1–IR3 as the current values and
// RFC, GFC, BFC as the next; it reads the blend from MAC1–MAC3.
constexpr std::uint32_t kIntpl = 0x4A980011;
// Beyond this view depth, or outside the square frustum widened by this
// margin, the model is not drawn.
constexpr std::int32_t kFarthest = 0x4000;
// In placeCentre the bound is z + kSideMargin on both sides: at z = 1000 the centre survives only
// for -3048 < x < 3048, and the same holds for y. A z of -2048 or less leaves no room and always
// culls.
constexpr std::int32_t kSideMargin = 2048;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Holds a frame's animation header address, its frame word and the data address derived from that
// word.
struct Frame {
  std::uint32_t header = 0;
  std::uint32_t word = 0;
  std::uint32_t data = 0;
};

// Read cursors for a part's word, byte and half-word streams, stored in that order at +0, +4 and
// +8 of a staging slot.
struct Streams {
  std::uint32_t word = 0;
  std::uint32_t byte = 0;
  std::uint32_t half = 0;
};

// slot: 2p for part p's current frame, 2p + 1 for its next. Both indices are
// bytes, so a table read lies at most 255 entries on.
Frame frameOf(const psx::present::EmitMemory& memory, std::uint32_t slot) {
  const std::uint32_t animation = memory.mem_r8(mem::kAnimations + slot);
  const std::uint32_t table = memory.mem_r32(mem::kModelTable);
  const std::uint32_t header = memory.mem_r32(table + mem::kHeaderTable + 4 * animation);
  const std::uint32_t frame = memory.mem_r8(mem::kFrames + slot);
  const std::uint32_t word = memory.mem_r32(header + mem::kHeaderFrames + 4 * frame);
  // Doubling drops bit 31 and the mask keeps bits 1–21, so a word of 0x80012345 gives data
  // 0x0002468A.
  return {header, word, (word * 2) & 0x3FFFFE};
}

// All three parts share one stream area and one word base. One frame word packs each part's byte
// offset (part 0 in bits 20 and up, part 1 in bits 10–19, part 2 in bits 0–9). Another packs the
// half-word offsets of parts 1 and 2 as its two halves, while part 0's half stream starts at the
// area itself.
Streams streamsOf(const psx::present::EmitMemory& memory, std::uint32_t part, const Frame& frame) {
  const std::uint32_t base = memory.mem_r32(frame.header + mem::kHeaderWords);
  const std::uint32_t area = frame.data + mem::kFrameStreams;
  const std::uint32_t bytes = memory.mem_r32(frame.data + mem::kFrameByteOffsets);
  if (part == 0) return {base, area + (bytes >> 20), area};
  const std::uint32_t halves = memory.mem_r32(frame.data + mem::kFrameHalfOffsets);
  // The word stream of part p starts at the end index of part p - 1.
  const std::uint32_t start = memory.mem_r8(frame.header + mem::kHeaderEnds + part - 1);
  if (part == 1) return {base + 4 * start, area + ((bytes >> 10) & 0x3FF), area + (halves >> 16)};
  return {base + 4 * start, area + (bytes & 0x3FF), area + (halves & 0xFFFF)};
}

void writeStreams(const psx::present::EmitMemory& memory, std::uint32_t address, const Streams& streams) {
  memory.mem_w32(address, streams.word);
  memory.mem_w32(address + 4, streams.byte);
  memory.mem_w32(address + 8, streams.half);
}

void loadV0(psx::cpu::Gte& gte, std::int32_t x, std::int32_t y, std::int32_t z) {
  // x is masked to 16 bits before the OR, so here a negative x does not borrow from y.
  gte.writeData(reg::kVxy0, (u32(y) << 16) | (u32(x) & 0xFFFF));
  gte.writeData(reg::kVz0, u32(z));
}

// One column of a 3×3 matrix as 16-bit entries, rows 1 to 3.
struct Column {
  std::int16_t r1 = 0;
  std::int16_t r2 = 0;
  std::int16_t r3 = 0;
};

// Rotates (x, y, z) by the matrix currently loaded in the GTE; each result is cut to 16 bits.
Column rotatedColumn(psx::cpu::Gte& gte, std::int32_t x, std::int32_t y, std::int32_t z) {
  loadV0(gte, x, y, z);
  gte.execute(kMvmvaV0);
  return {static_cast<std::int16_t>(gte.readData(reg::kIr1)), static_cast<std::int16_t>(gte.readData(reg::kIr2)),
          static_cast<std::int16_t>(gte.readData(reg::kIr3))};
}

std::uint32_t half(std::int16_t value) { return static_cast<std::uint16_t>(value); }

// Columns are (R1k, R2k, R3k) spread over the five rotation words.
void setColumn(std::array<std::uint32_t, 5>& words, unsigned column, const Column& c) {
  // Layout of the words, low half first: 0 holds R11 and R12, 1 holds R13 and R21, 2 holds R22 and
  // R23, 3 holds R31 and R32, and 4 holds R33. Any column other than 1 or 2 is treated as column
  // 3.
  switch (column) {
    case 1:
      words[0] = (words[0] & 0xFFFF0000) | half(c.r1);
      words[1] = (words[1] & 0x0000FFFF) | (half(c.r2) << 16);
      words[3] = (words[3] & 0xFFFF0000) | half(c.r3);
      break;
    case 2:
      words[0] = (words[0] & 0x0000FFFF) | (half(c.r1) << 16);
      words[2] = (words[2] & 0xFFFF0000) | half(c.r2);
      words[3] = (words[3] & 0x0000FFFF) | (half(c.r3) << 16);
      break;
    default:
      words[1] = (words[1] & 0xFFFF0000) | half(c.r1);
      words[2] = (words[2] & 0x0000FFFF) | (half(c.r2) << 16);
      words[4] = u32(c.r3);  // read back as the GTE gives R33: sign-extended
      break;
  }
}

void mark(Core& core, std::uint32_t pc) {
  core.depthTest().markOnce({.pc = pc, .kind = 1, .value = 0.0f, .reserved = 0});
}

void drawZolte(Core& core) {
  zolte::guest_render_globals::spillBorrowedRegisters(core, mem::kSaveArea);
  const psx::present::EmitMemory memory{core};
  PairedActor actor(core, memory);
  // draw's result is dropped, and end hands the result words to v0 and v1 on every path, culled or
  // not.
  actor.draw();
  actor.end();
}

}  // namespace

PackedFields packedFields(std::uint32_t word) {
  // c comes out as its 10-bit value doubled: a word of 0x000003FF gives a = 0, b = 0 and c = -2.
  return {s32(word) >> 21, s32(word << 11) >> 21, s32(word << 22) >> 21};
}

void registerPairedActorOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, mem::kRoutine, "zolte1-paired-actor", drawZolte,
                                  psx::cpu::NativeReturn::Value);
  mark(core, mem::kRoutine);
}

PairedActor::PairedActor(Core& core, const psx::present::EmitMemory& memory)
    : core(&core), memory(&memory), bins(memory) {}

bool PairedActor::draw() {
  // Order matters: stageParts fills blendWeight and the offset words that blendOffsets reads, and
  // placeCentre leaves in the GTE the camera matrix that orientParts starts from.
  stageParts();
  const Offsets offsets = blendOffsets();
  if (!placeCentre()) return false;
  // A centre nearer than the eye makes a negative cap; its product is taken
  // as the unsigned word the guest would hold.
  const psx::cpu::DepthUnit depthUnit(core->gte(), 0.25f, static_cast<float>(u32(depthCap) * 32u));
  orientParts(offsets);
  projectParts();
  if (cutLevel != 0) measureHeights();
  tintColours();
  beginPolygons();
  if (cutLevel != 0) {
    drawCut();
  } else {
    drawWhole();
  }
  return mergeBins();
}

void PairedActor::end() {
  core->gpr[2] = result[0];
  core->gpr[3] = result[1];
}

void PairedActor::stageParts() {
  const psx::present::EmitMemory& m = *memory;
  modelTable = m.mem_r32(mem::kModelTable);
  scaleShift = 0;
  nextScaleShift = 0;
  for (std::uint32_t p = 0; p < mem::kParts; ++p) {
    const std::uint32_t record = mem::kStaging + mem::kStagingBytes * p;
    const std::uint32_t weight = m.mem_r8(mem::kWeights + p);
    const Frame current = frameOf(m, 2 * p);
    // Part p's end index goes to bits 16–23 of the flags and, through streamsOf, also marks where
    // part p + 1's word stream starts.
    const std::uint32_t end = m.mem_r8(current.header + mem::kHeaderEnds + p);
    if (p == 0) {
      blendWeight = weight * 256;
      header = current.header;
      scaleShift = m.mem_r8(current.header + mem::kHeaderScaleShift);
      offsetWords = {m.mem_r32(current.data + mem::kFrameOffsets), m.mem_r32(current.data + mem::kFrameOffsets + 4)};
    }
    writeStreams(m, record + staging::kCurrentStreams, streamsOf(m, p, current));
    // Both half-mode bits come from bit 21 + p of their own frame word. Shifting by p + 9 lands
    // that bit on 0x1000 for the current frame, and shifting by p + 8 lands it on 0x2000 for the
    // next; for p = 1 this is bit 22.
    std::uint32_t flags = end * 0x10000 + ((current.word >> (p + 9)) & staging::kCurrentHalfMode) + weight * 256;
    // With a zero weight the next frame is never read, and the record's next streams stay as they
    // were. For part 0, nextScaleShift then stays 0 and the next offset words keep their earlier
    // values.
    if (weight != 0) {
      const Frame next = frameOf(m, 2 * p + 1);
      if (p == 0) {
        nextScaleShift = m.mem_r8(next.header + mem::kHeaderScaleShift);
        nextOffsetWords = {m.mem_r32(next.data + mem::kFrameOffsets), m.mem_r32(next.data + mem::kFrameOffsets + 4)};
      }
      writeStreams(m, record + staging::kNextStreams, streamsOf(m, p, next));
      flags += (next.word >> (p + 8)) & staging::kNextHalfMode;
    }
    m.mem_w32(record + staging::kFlags, flags);
  }
  // Zeroing the offset block's first word ends the staging list after the three records.
  m.mem_w32(mem::kOffsetBlock, 0);
}

PairedActor::Offsets PairedActor::blendOffsets() {
  const PackedFields current[2] = {packedFields(offsetWords[0]), packedFields(offsetWords[1])};
  // With no weight, the current offsets pass through unblended.
  if (blendWeight == 0) return {current[0].a, current[0].b, current[0].c, current[1].a, current[1].b, current[1].c};
  psx::cpu::Gte& gte = core->gte();
  gte.writeData(reg::kIr0, blendWeight);
  Offsets offsets{};
  // i = 0 blends part 1's offsets and i = 1 blends part 2's, filling a, b and c of each in turn.
  for (unsigned i = 0; i < 2; ++i) {
    const PackedFields next = packedFields(nextOffsetWords[i]);
    gte.writeData(reg::kIr1, u32(current[i].a));
    gte.writeData(reg::kIr2, u32(current[i].b));
    gte.writeData(reg::kIr3, u32(current[i].c));
    gte.writeControl(reg::kRfc, u32(next.a));
    gte.writeControl(reg::kGfc, u32(next.b));
    gte.writeControl(reg::kBfc, u32(next.c));
    gte.execute(kIntpl);
    offsets[3 * i] = s32(gte.readData(reg::kMac1));
    offsets[3 * i + 1] = s32(gte.readData(reg::kMac2));
    offsets[3 * i + 2] = s32(gte.readData(reg::kMac3));
  }
  return offsets;
}

bool PairedActor::placeCentre() {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  // The camera rotation is loaded with a zero translation, so the result is purely rotated.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, m.mem_r32(mem::kCameraRotation + 4 * i));
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  const std::uint32_t px = m.mem_r32(mem::kPosition);
  const std::uint32_t py = m.mem_r32(mem::kPosition + 4);
  const std::uint32_t pz = m.mem_r32(mem::kPosition + 8);
  // The difference goes in permuted, with y and z sign-flipped: IR1 takes camera y - py, IR2 takes
  // camera z - pz, and IR3 takes px - camera x.
  gte.writeData(reg::kIr3, px - m.mem_r32(mem::kCameraPosition));
  gte.writeData(reg::kIr1, m.mem_r32(mem::kCameraPosition + 4) - py);
  gte.writeData(reg::kIr2, m.mem_r32(mem::kCameraPosition + 8) - pz);
  gte.execute(kMvmvaRotation);
  const std::uint32_t x = gte.readData(reg::kMac1);
  const std::uint32_t y = gte.readData(reg::kMac2);
  const std::uint32_t z = gte.readData(reg::kMac3);
  // The result words are set before any cull, so a culled model still returns view y and z.
  result[1] = z;
  result[0] = y;
  const std::uint32_t widened = z + kSideMargin;
  // The signed difference culls any z of 0x4000 or more.
  if (s32(z - kFarthest) >= 0) return false;
  if (s32(widened - x) <= 0 || s32(x + widened) <= 0) return false;
  if (s32(widened - y) <= 0 || s32(y + widened) <= 0) return false;

  // k is z / 128 rounded down, and the cap byte splits it. At z = 6400 with a cap of 40, k = 50,
  // so depthCap = 40 and extra = 10; a k below the cap leaves extra at 0.
  const std::int32_t k = s32(z) >> 7;
  const std::int32_t cap = m.mem_r8(mem::kDepthCap);
  depthCap = std::min(k, cap);
  const std::int32_t extra = std::max(0, k - cap);
  // The larger of the two scale shifts is kept in nextScaleShift and passed on through RBK.
  nextScaleShift = std::max(scaleShift, nextScaleShift);
  const std::uint32_t s = u32(nextScaleShift);
  // The background colour registers serve the polygon stage as scratch.
  gte.writeControl(reg::kRbk, s);
  gte.writeControl(reg::kGbk, u32(extra));
  // BBK gets z - 512 · 2^s, floored at 0; for example, s = 1 and z = 6400 give 5376.
  gte.writeControl(reg::kBbk, u32(std::max(0, s32(z + (u32(-512) << (s & 31))))));
  centre = {s32(x), s32(y), s32(z)};
  return true;
}

void PairedActor::orientParts(const Offsets& offsets) {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The block holds three zero words for part 0, then parts 1 and 2 at +12 and +24; its zero
    // first word keeps the staging list's terminator in place.
    m.mem_w32(mem::kOffsetBlock + 4 * i, 0);
    m.mem_w32(mem::kOffsetBlock + 12 + 4 * i, u32(offsets[i]));
    m.mem_w32(mem::kOffsetBlock + 24 + 4 * i, u32(offsets[3 + i]));
  }
  constexpr std::uint32_t kPart0 = mem::kStaging;
  constexpr std::uint32_t kPart1 = mem::kStaging + mem::kStagingBytes;
  constexpr std::uint32_t kPart2 = mem::kStaging + 2 * mem::kStagingBytes;
  for (unsigned i = 0; i < 3; ++i) {
    gte.writeControl(reg::kTrx + i, u32(centre[i]));
    m.mem_w32(kPart0 + staging::kTranslation + 4 * i, u32(centre[i]));
  }
  // The GTE still holds the camera matrix that placeCentre loaded, and part 0's angles turn it.
  for (unsigned i = 0; i < 5; ++i) rotation[i] = gte.readControl(reg::kRotation0 + i);
  rotate(m.mem_r32(mem::kAngles));
  writeRotation(kPart0 + staging::kRotation);

  // One 32-bit negation of both halves: a non-zero b borrows from -c.
  for (unsigned part = 0; part < 2; ++part) {
    const std::int32_t a = offsets[3 * part];
    const std::int32_t b = offsets[3 * part + 1];
    const std::int32_t c = offsets[3 * part + 2];
    // V0 is (-b, -c, a). With TR set to the centre and part 0's matrix loaded, RTPS leaves the
    // rotated and translated point in IR1–IR3, which becomes the part's translation.
    gte.writeData(reg::kVxy0, 0u - (u32(c) * 65536u + u32(b)));
    gte.writeData(reg::kVz0, u32(a));
    gte.execute(kRtps);
    const std::uint32_t record = part == 0 ? kPart1 : kPart2;
    for (unsigned i = 0; i < 3; ++i) {
      m.mem_w32(record + staging::kTranslation + 4 * i, gte.readData(reg::kIr1 + i));
    }
  }

  // saved is part 0's matrix. Every path below leaves both rotation and the GTE holding it again,
  // and part 2 always turns from it.
  const std::array<std::uint32_t, 5> saved = rotation;
  const auto restore = [&] {
    rotation = saved;
    loadRotation();
  };
  const auto ownRotation = [&](std::uint32_t record) {
    writeRotation(record + staging::kRotation);
    // Setting the top byte of the flags to 0x80 marks the record as carrying its own rotation.
    m.mem_w8(record + staging::kFlags + 3, static_cast<std::uint8_t>(staging::kOwnRotation >> 24));
  };
  const std::int32_t partOne = s32(m.mem_r32(mem::kAngles + 4));
  if (partOne > 0) rotate(u32(partOne));
  // The flame copy includes part 1's turn when its angles are positive; otherwise it is part 0's
  // matrix.
  if (m.mem_r8(mem::kKeepFlameRotation) != 0) writeRotation(mem::kFlameRotation);
  // Any non-zero part 1 angle word, even a negative one that turns nothing, gives both parts 1 and
  // 2 their own rotation. Part 2's rotation is part 0's matrix until its own angles turn it.
  if (partOne != 0) {
    ownRotation(kPart1);
    restore();
    ownRotation(kPart2);
  }
  const std::int32_t partTwo = s32(m.mem_r32(mem::kAngles + 8));
  // Non-positive part 2 angles leave part 2 as it was set above.
  if (partTwo <= 0) return;
  rotate(u32(partTwo));
  ownRotation(kPart2);
  restore();
}

void PairedActor::rotate(std::uint32_t angles) {
  psx::cpu::Gte& gte = core->gte();
  const psx::present::EmitMemory& m = *memory;
  // Each turn replaces two columns i and j: new i = R (c e_i + s e_j), new
  // j = R (c e_j - s e_i), both from the matrix before the turn.
  struct Turn {
    unsigned shift;  // of the angle byte
    unsigned first;
    unsigned second;
  };
  // About y, then x, then z; each multiplies the matrix the one before left.
  constexpr Turn kTurns[] = {{16, 1, 3}, {8, 2, 3}, {0, 1, 2}};
  for (const Turn& turn : kTurns) {
    // Each angle byte indexes the sine and cosine tables, and a zero byte skips its turn.
    const std::uint32_t angle = (angles >> turn.shift) & 0xFF;
    if (angle == 0) continue;
    const std::int32_t s = static_cast<std::int16_t>(m.mem_r16(mem::kSine + 2 * angle));
    const std::int32_t c = static_cast<std::int16_t>(m.mem_r16(mem::kCosine + 2 * angle));
    // This is the turn's plane vector; its third component stays 0.
    std::array<std::int32_t, 3> v{};
    v[turn.first - 1] = c;
    v[turn.second - 1] = s;
    const Column first = rotatedColumn(gte, v[0], v[1], v[2]);
    v[turn.first - 1] = -s;
    v[turn.second - 1] = c;
    const Column second = rotatedColumn(gte, v[0], v[1], v[2]);
    setColumn(rotation, turn.first, first);
    setColumn(rotation, turn.second, second);
    // Reloading is needed because rotatedColumn multiplies by the GTE's matrix, so the next turn
    // must see this turn's result.
    loadRotation();
  }
}

// The cached rotation and the GTE must agree, because rotate reads columns from the GTE but edits
// the cache; writeRotation copies the cache to guest memory.
void PairedActor::writeRotation(std::uint32_t address) const {
  for (std::uint32_t i = 0; i < 5; ++i) memory->mem_w32(address + 4 * i, rotation[i]);
}

// Pushes the cached words into the GTE's rotation registers.
void PairedActor::loadRotation() {
  psx::cpu::Gte& gte = core->gte();
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, rotation[i]);
}

}  // namespace zolte1::actors
