// The player model's vertex stage: decodes each part's compressed vertex
// streams (blending toward the next frame through the GTE), projects every
// vertex into its screen slot and vertex record, measures heights above the
// cut level and tints the face colours.
#include <array>
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/paired_actor.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = paired_memory;
namespace staging = paired_staging;

using gte_register::kRtps;
using gte_register::kMvmvaRotation;
constexpr std::uint32_t kIntpl = 0x4A980011;
constexpr std::uint32_t kMvmvaV0Translated = 0x4A480012;
// The slot before the first screen slot: a part's end index n names its
// last slot as this + 4n.
constexpr std::uint32_t kSlotBeforeFirst = mem::kScreenWords - 4;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// The signed value of the low n bits.
std::int32_t sext(std::uint32_t value, unsigned n) { return s32(value << (32 - n)) >> (32 - n); }

using Accumulator = std::array<std::int32_t, 3>;  // z, x, y

void add(Accumulator& acc, std::int32_t z, std::int32_t x, std::int32_t y) {
  acc[0] = s32(u32(acc[0]) + u32(z));
  acc[1] = s32(u32(acc[1]) - u32(x));
  acc[2] = s32(u32(acc[2]) - u32(y));
}

void addWord(Accumulator& acc, std::uint32_t word) {
  const PackedFields f = packedFields(word);
  add(acc, f.a, f.b, f.c);
}

// The fields overlap in bits 7-8 and 2-3 of the halfword.
void addHalf(Accumulator& acc, std::uint32_t h) {
  add(acc, sext(h >> 7, 7), sext(h >> 2, 7), 8 * sext(h, 4));
}

void absolute(Accumulator& acc, std::uint32_t h, std::uint32_t h2) {
  acc[0] = sext(h >> 3, 11);
  acc[1] = -sext(((h & 0xF) << 7) | (h2 >> 9), 11);
  acc[2] = -(2 * sext(h2, 10));
}

// One frame's stream cursors and the vertex they accumulate.
struct StreamReader {
  std::uint32_t& byte;
  std::uint32_t& half;
  std::uint32_t& halfMode;
  Accumulator& acc;
};

// Decodes one vertex; `word` is its word-stream word, which an absolute
// position ignores. The delta table index is the byte's top seven bits, so
// it stays within the table's 128 entries.
void decode(const psx::present::EmitMemory& m, const StreamReader& s, std::uint32_t word) {
  if (s.halfMode == 0) {
    const std::uint32_t b = m.mem_r8(s.byte);
    s.byte += 1;
    s.halfMode = b & 1;
    addWord(s.acc, m.mem_r32(mem::kDeltaTable + 4 * (b >> 1)) + word);
    return;
  }
  const std::uint32_t h = m.mem_r16(s.half);
  s.halfMode = h & 0x4000;
  if ((h & 0x8000) != 0) {
    absolute(s.acc, h, m.mem_r16(s.half + 2));
    s.half += 4;
    return;
  }
  s.half += 2;
  addHalf(s.acc, h);
  addWord(s.acc, word);
}

void reportShortPart(std::uint32_t part, std::int32_t vertices) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "player model: part {} holds {} vertices (needs at least two in whole slots); it is not "
               "projected (reported once)", part, vertices);
}

void reportEmptyHeights(std::uint32_t part) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "player model: part {} ends before it starts; its heights are not measured "
               "(reported once)", part);
}

}  // namespace

void PairedActor::loadVertex() {
  psx::cpu::Gte& gte = core->gte();
  gte.writeData(reg::kVxy0, u32(accumulator[2]) * 65536u + u32(accumulator[1]));
  gte.writeData(reg::kVz0, u32(accumulator[0]));
}

void PairedActor::keepProjection() {
  psx::cpu::Gte& gte = core->gte();
  memory->mem_w32(recordCursor - 16, gte.readData(reg::kSz3));
  memory->storeVertex(screenCursor - 4, gte.projected(2));
}

std::uint32_t PairedActor::keepInput() {
  psx::cpu::Gte& gte = core->gte();
  const std::uint32_t vz = gte.readData(reg::kVz0);
  memory->mem_w32(recordCursor - 12, gte.readData(reg::kVxy0));
  memory->mem_w32(recordCursor - 8, vz);
  return vz;
}

bool PairedActor::stepOn() {
  if (screenCursor != stop) return true;
  if (screenCursor == partEnd) return false;
  stop = partEnd;
  screenCursor -= 4;
  recordCursor -= 16;
  return true;
}

void PairedActor::projectParts() {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  std::uint32_t flags = m.mem_r32(mem::kStaging);
  screenCursor = mem::kScreenWords;
  recordCursor = mem::kVertexRecords;
  cutLevel = s32(m.mem_r32(mem::kCutLevel));
  // The list ends at a flags word of 0, which the staging always writes
  // after the third record.
  for (std::uint32_t part = 0; part < mem::kParts && flags != 0; ++part) {
    const std::uint32_t record = mem::kStaging + mem::kStagingBytes * part;
    for (unsigned i = 0; i < 3; ++i) {
      gte.writeControl(reg::kTrx + i, m.mem_r32(record + staging::kTranslation + 4 * i));
    }
    if ((flags & staging::kOwnRotation) != 0) {
      for (unsigned i = 0; i < 5; ++i) {
        gte.writeControl(reg::kRotation0 + i, m.mem_r32(record + staging::kRotation + 4 * i));
      }
    }
    partEnd = ((flags >> 14) & 0x3FF) + kSlotBeforeFirst;
    // The pipelined loop ends only when the cursor meets the part's last
    // slot; a part of fewer than two vertices (or an end off the slot grid)
    // would run it past the end, so such a part is passed over, its slots
    // left as they were and the cursors moved to where it ends.
    const std::uint32_t span = partEnd + 4 - screenCursor;
    const std::int32_t vertices = s32(span) / 4;
    if ((span & 3) != 0 || vertices < 2) {
      reportShortPart(part, vertices);
      if ((span & 3) == 0 && vertices > 0) {
        screenCursor += span;
        recordCursor += 4 * span;
      }
      flags = m.mem_r32(record + mem::kStagingBytes);
      continue;
    }
    stop = screenCursor + 4;
    halfMode = flags & staging::kCurrentHalfMode;
    std::uint32_t wordCursor = m.mem_r32(record + staging::kCurrentStreams);
    result[0] = m.mem_r32(record + staging::kCurrentStreams + 4);
    result[1] = m.mem_r32(record + staging::kCurrentStreams + 8);
    accumulator = {};
    partWeight = flags & staging::kWeightMask;
    halfModeNext = flags & staging::kNextHalfMode;
    if (partWeight == 0) {
      projectPlain(wordCursor);
    } else {
      nextWord = m.mem_r32(record + staging::kNextStreams);
      nextByte = m.mem_r32(record + staging::kNextStreams + 4);
      nextHalf = m.mem_r32(record + staging::kNextStreams + 8);
      accumulatorNext = {};
      projectBlended(wordCursor);
    }
    gte.execute(kRtps);
    screenCursor += 4;
    recordCursor += 16;
    flags = m.mem_r32(record + mem::kStagingBytes);
    memory->storeVertex(screenCursor - 4, gte.projected(2));
    result[0] = gte.readData(reg::kSz3);
    m.mem_w32(recordCursor - 16, result[0]);
    if (cutLevel != 0) result[0] = keepInput();
  }
}

void PairedActor::projectPlain(std::uint32_t& wordCursor) {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  const StreamReader current{result[0], result[1], halfMode, accumulator};
  do {
    wordCursor += 4;
    gte.execute(kRtps);
    decode(m, current, m.mem_r32(wordCursor - 4));
    screenCursor += 4;
    recordCursor += 16;
    if (cutLevel != 0) keepInput();
    loadVertex();
    keepProjection();
  } while (stepOn());
}

void PairedActor::projectBlended(std::uint32_t& wordCursor) {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  const StreamReader current{result[0], result[1], halfMode, accumulator};
  const StreamReader next{nextByte, nextHalf, halfModeNext, accumulatorNext};
  do {
    wordCursor += 4;
    gte.execute(kRtps);
    decode(m, current, m.mem_r32(wordCursor - 4));
    screenCursor += 4;
    recordCursor += 16;
    decode(m, next, m.mem_r32(nextWord));
    nextWord += 4;
    gte.writeData(reg::kIr0, partWeight);
    gte.writeData(reg::kIr1, u32(accumulator[0]));
    gte.writeData(reg::kIr2, u32(accumulator[1]));
    gte.writeData(reg::kIr3, u32(accumulator[2]));
    gte.writeControl(reg::kRfc, u32(accumulatorNext[0]));
    gte.writeControl(reg::kGfc, u32(accumulatorNext[1]));
    gte.writeControl(reg::kBfc, u32(accumulatorNext[2]));
    keepProjection();
    gte.execute(kIntpl);
    if (cutLevel != 0) keepInput();
    gte.writeData(reg::kVz0, gte.readData(reg::kMac1));
    gte.writeData(reg::kVxy0, gte.readData(reg::kMac2) + gte.readData(reg::kMac3) * 65536u);
  } while (stepOn());
}

void PairedActor::measureHeights() {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, m.mem_r32(mem::kWorldRotation + 4 * i));
  const std::uint32_t height = m.mem_r32(mem::kPosition + 8);
  std::uint32_t record = mem::kVertexRecords;
  for (std::uint32_t part = 0; part < mem::kParts; ++part) {
    const std::uint32_t end = mem::kVertexRecords +
                              mem::kVertexRecordBytes * m.mem_r8(header + mem::kHeaderEnds + part);
    // The loop runs until the record meets the part's end; an end at or
    // before it would never be met.
    if (s32(end - record) <= 0) {
      reportEmptyHeights(part);
      continue;
    }
    const std::uint32_t offset = mem::kOffsetBlock + 12 * part;
    gte.writeData(reg::kIr1, 0u - m.mem_r32(offset + 4));
    gte.writeData(reg::kIr2, 0u - m.mem_r32(offset + 8));
    gte.writeData(reg::kIr3, m.mem_r32(offset));
    gte.execute(kMvmvaRotation);
    for (unsigned i = 0; i < 3; ++i) gte.writeControl(reg::kTrx + i, gte.readData(reg::kMac1 + i));
    gte.writeData(reg::kVxy0, m.mem_r32(record + 4));
    gte.writeData(reg::kVz0, m.mem_r32(record + 8));
    do {
      gte.execute(kMvmvaV0Translated);
      gte.writeData(reg::kVxy0, m.mem_r32(record + 20));
      result[0] = m.mem_r32(record + 24);
      gte.writeData(reg::kVz0, result[0]);
      result[1] = height - (gte.readData(reg::kMac2) + u32(cutLevel));
      m.mem_w32(record + 4, result[1]);
      record += mem::kVertexRecordBytes;
    } while (record != end);
  }
}

void PairedActor::tintColours() {
  const psx::present::EmitMemory& m = *memory;
  psx::cpu::Gte& gte = core->gte();
  const std::uint32_t tint = m.mem_r32(mem::kTint);
  colours = m.mem_r32(header + mem::kHeaderColours);
  if (tint < 0x01000000) return;
  const std::uint32_t count = m.mem_r16(header + mem::kHeaderColourCount);
  std::uint32_t source = colours;
  colours = mem::kTintedColours;
  result[1] = mem::kTintedColours;
  gte.writeData(reg::kIr0, (tint >> 24) * 16);
  gte.writeControl(reg::kRfc, (tint & 0xFF) * 16);
  gte.writeControl(reg::kGfc, ((tint >> 8) & 0xFF) * 16);
  gte.writeControl(reg::kBfc, ((tint >> 16) & 0xFF) * 16);
  // Each colour is read one step ahead of its write.
  std::uint32_t colour = m.mem_r32(source);
  source += 4;
  for (std::uint32_t k = 0; k < count; ++k) {
    gte.writeData(reg::kIr1, (colour & 0xFF) * 16);
    gte.writeData(reg::kIr2, ((colour >> 8) & 0xFF) * 16);
    gte.writeData(reg::kIr3, ((colour >> 16) & 0xFF) * 16);
    colour = m.mem_r32(source);
    source += 4;
    gte.execute(kIntpl);
    m.mem_w32(result[1], gte.readData(reg::kRgb2));
    result[1] += 4;
  }
  result[0] = source;
}

}  // namespace zolte1::actors
