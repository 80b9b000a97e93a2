/*
 * Rewrites a sector's vertex and colour words from keyframe animations. animateSector reads one
 * slot byte per kind and finds each enabled kind's data start from the sector's count words.
 * definition marks the slot idle and looks up its definition, and keyframes reads the current
 * entry: a blend factor, a shown flag and two keyframe addresses. With factor 0, keyframe a is
 * copied. Otherwise the GTE blends a toward b with IR0 = factor * 16: INTPL for packed vertex
 * words, DPCS for colours. Reads go through the emit memory, and writes go through the core as
 * mapped stores.
 */
#include "game/render/terrain/sector_animation.h"

#include <string_view>

#include "game/render/terrain/animation_layout.h"
#include "game/render/terrain/colour_fades.h"
#include "game/render/terrain/sector_record.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

namespace {

// The GTE command word run once per vector word in animateVectorSlot.
constexpr std::uint32_t kIntpl = 0x4A980011;
constexpr unsigned kRgbc = 6;
constexpr unsigned kIr0 = 8;
constexpr unsigned kIr1 = 9;
constexpr unsigned kRgb2 = 22;
constexpr unsigned kMac1 = 25;
constexpr unsigned kRfc = 21;
// Written over a slot byte so later reads of the sector's slot word find that kind off (above
// kSlotOff).
constexpr std::uint8_t kIdle = 0xFF;
constexpr std::uint32_t kSlotOff = 0x7F;
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

// Each kind indexes both the slot byte at sector_record::kSlots and layout_.definitions.
enum Kind : unsigned { kFarVertices = 0, kFarColours = 1, kDetailVertices = 2, kDetailColours = 3 };

// The three fields of a packed vertex word, as the blend takes them.
struct Fields {
  std::uint32_t depth;
  std::uint32_t across;
  std::uint32_t height;
};
// Top 11 bits, next 11 bits, low 10 bits. For example, 0x00200401 gives 1, 1 and 1.
Fields fields(std::uint32_t word) { return {word >> 21, (word >> 10) & 0x7FF, word & 0x3FF}; }

// The current entry of one definition.
struct Keyframes {
  // factor is the entry's low byte, and shown is set by a nonzero top byte. a and b are the
  // addresses of the two keyframes.
  std::uint32_t factor = 0;
  bool shown = false;
  std::uint32_t size = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

// The working state of one animateSector call.
class SectorAnimation {
 public:
  struct VectorSlot {
    unsigned kind = 0;
    std::uint32_t index = 0;
    std::uint32_t flag = 0;
    std::uint32_t destination = 0;
  };

  SectorAnimation(TerrainFrame& frame, const AnimationLayout& layout, std::uint32_t sector)
      : core_(frame.core), emit_(frame.emit), layout_(layout), sector_(sector) {}

  // Marks the slot idle and answers the definition's address.
  std::uint32_t definition(unsigned kind, std::uint32_t index) {
    core_.mem_w8(sector_ + sector_record::kSlots + kind, kIdle, kStore);
    const std::uint32_t list = emit_.mem_r32(layout_.definitions[kind]);
    return emit_.mem_r32(list + 4 * index);
  }

  void animateVectorSlot(const VectorSlot& slot);
  void animateColourSlot(std::uint32_t index, std::uint32_t destination);
  void animatePairSlot(std::uint32_t index, std::uint32_t list1, std::uint32_t list2);

 private:
  Keyframes keyframes(std::uint32_t def) const;
  // A keyframe the loops cannot walk in whole steps would run them past its
  // end without stopping.
  bool refuseSize(std::uint32_t def, std::uint32_t size, std::uint32_t step) const;
  std::uint32_t blendColour(std::uint32_t colour, std::uint32_t far) const;

  Core& core_;
  const psx::present::EmitMemory& emit_;
  const AnimationLayout& layout_;
  std::uint32_t sector_;
};

// The current index is at def + 2, and 8-byte entries start at def + 16. The keyframe size is at
// def + 6, and the data offset at def + 8 is relative to def. For example, size 12 and entry
// 0x00020103 give factor 3, a = data + 12 and b = data + 24.
Keyframes SectorAnimation::keyframes(std::uint32_t def) const {
  const std::uint32_t k = emit_.mem_r8(def + 2);
  const std::uint32_t entry = emit_.mem_r32(def + 16 + 8 * k);
  const std::uint32_t size = emit_.mem_r16(def + 6);
  const std::uint32_t data = def + emit_.mem_r32(def + 8);
  return {entry & 0xFF, (entry >> 24) != 0, size, data + ((entry >> 8) & 0xFF) * size,
          data + ((entry >> 16) & 0xFF) * size};
}

bool SectorAnimation::refuseSize(std::uint32_t def, std::uint32_t size, std::uint32_t step) const {
  // The once-only flag is static, so it is shared by every sector and every slot kind.
  if (size != 0 && size % step == 0) return false;
  static bool reported = false;
  if (!reported) {
    reported = true;
    quorin::warn("render", "terrain animation: definition 0x{:08X} of sector 0x{:08X} has keyframes of {} bytes, "
                 "not a whole number of {}-byte steps; the slot is skipped (reported once)", def, sector_, size, step);
  }
  return true;
}

// IR0 must already hold the factor; the colour slot functions set it before calling this.
std::uint32_t SectorAnimation::blendColour(std::uint32_t colour, std::uint32_t far) const {
  psx::cpu::Gte& gte = core_.gte();
  gte.writeData(kRgbc, colour);
  loadFarColour(gte, far);
  gte.execute(kDpcs);
  return gte.readData(kRgb2);
}

void SectorAnimation::animateVectorSlot(const VectorSlot& slot) {
  const std::uint32_t def = definition(slot.kind, slot.index);
  const Keyframes frames = keyframes(def);
  // The flag bit follows shown before the size check, so it is driven even for a slot that is
  // skipped.
  if (slot.flag != 0) {
    const std::uint32_t flags = emit_.mem_r16(sector_ + sector_record::kFlags);
    const std::uint32_t driven = frames.shown ? (flags | slot.flag) : (flags & ~slot.flag);
    core_.mem_w16(sector_ + sector_record::kFlags, static_cast<std::uint16_t>(driven), kStore);
  }
  if (refuseSize(def, frames.size, 4)) return;
  std::uint32_t destination = slot.destination;
  // The start byte at def + 5 counts words into the destination.
  if (layout_.usesStartOffset == 1) destination += 4 * emit_.mem_r8(def + 5);
  const std::uint32_t words = frames.size / 4;
  if (frames.factor == 0) {
    for (std::uint32_t i = 0; i < words; ++i) core_.mem_w32(destination + 4 * i, emit_.mem_r32(frames.a + 4 * i), kStore);
    return;
  }
  psx::cpu::Gte& gte = core_.gte();
  const auto loadIr = [&](std::uint32_t word) {
    const Fields f = fields(word);
    gte.writeData(kIr1, f.depth);
    gte.writeData(kIr1 + 1, f.across);
    gte.writeData(kIr1 + 2, f.height);
  };
  // For example, factor 128 puts 2048 in IR0.
  gte.writeData(kIr0, frames.factor * 16);
  std::uint32_t a = emit_.mem_r32(frames.a);
  std::uint32_t b = emit_.mem_r32(frames.b);
  // IR is primed with the first word. Each iteration loads b into the far colour registers, runs
  // INTPL, and then loads IR with the next a word. The command has already consumed the current
  // one by then.
  loadIr(a);
  for (std::uint32_t i = 1; i <= words; ++i) {
    const Fields far = fields(b);
    gte.writeControl(kRfc, far.depth);
    gte.writeControl(kRfc + 1, far.across);
    gte.writeControl(kRfc + 2, far.height);
    // The game fetches one word past the keyframes ahead of its last blend.
    a = emit_.mem_r32(frames.a + 4 * i);
    b = emit_.mem_r32(frames.b + 4 * i);
    gte.execute(kIntpl);
    loadIr(a);
    // The three MAC results are repacked in the fields layout and written, one word per step.
    const std::uint32_t word =
        (gte.readData(kMac1) << 21) + (gte.readData(kMac1 + 1) << 10) + gte.readData(kMac1 + 2);
    core_.mem_w32(destination, word, kStore);
    destination += 4;
  }
}

void SectorAnimation::animateColourSlot(std::uint32_t index, std::uint32_t destination) {
  const std::uint32_t def = definition(kFarColours, index);
  const Keyframes frames = keyframes(def);
  if (refuseSize(def, frames.size, 4)) return;
  if (frames.factor != 0) core_.gte().writeData(kIr0, frames.factor * 16);
  // The top byte of each word skips that many words before the write. For example, a top byte of 2
  // moves destination 8 bytes first, including before the first write.
  for (std::uint32_t offset = 0; offset < frames.size; offset += 4) {
    const std::uint32_t a = emit_.mem_r32(frames.a + offset);
    destination += 4 * (a >> 24);
    const std::uint32_t value =
        frames.factor == 0 ? a & 0xFFFFFF : blendColour(a & 0xFFFFFF, emit_.mem_r32(frames.b + offset));
    core_.mem_w32(destination, value, kStore);
  }
}

void SectorAnimation::animatePairSlot(std::uint32_t index, std::uint32_t list1, std::uint32_t list2) {
  const std::uint32_t def = definition(kDetailColours, index);
  const Keyframes frames = keyframes(def);
  if (refuseSize(def, frames.size, 8)) return;
  if (frames.factor != 0) core_.gte().writeData(kIr0, frames.factor * 16);
  // Each 8-byte step holds one word per list. The top byte of the first word sets a skip that both
  // lists share.
  for (std::uint32_t offset = 0; offset < frames.size; offset += 8) {
    const std::uint32_t a1 = emit_.mem_r32(frames.a + offset);
    const std::uint32_t a2 = emit_.mem_r32(frames.a + offset + 4);
    const std::uint32_t step = 4 * (a1 >> 24);
    list1 += step;
    core_.mem_w32(list1, frames.factor == 0 ? a1 & 0xFFFFFF
                                            : blendColour(a1 & 0xFFFFFF, emit_.mem_r32(frames.b + offset)),
                  kStore);
    // List 2 keeps its top byte.
    list2 += step;
    core_.mem_w32(list2, frames.factor == 0 ? a2 : blendColour(a2, emit_.mem_r32(frames.b + offset + 4)), kStore);
  }
}

}  // namespace

void animateSector(TerrainFrame& frame, const AnimationLayout& layout, std::uint32_t sector, std::uint32_t slots) {
  // Kind k's slot number is byte k of `slots`.
  const auto slot = [slots](unsigned kind) { return (slots >> (8 * kind)) & 0xFF; };
  const psx::present::EmitMemory& emit = frame.emit;
  SectorAnimation animation(frame, layout, sector);
  const std::uint32_t farData = sector + sector_record::kFarData;
  // Far vertices start at the sector's far data.
  if (slot(kFarVertices) <= kSlotOff) {
    animation.animateVectorSlot({kFarVertices, slot(kFarVertices), layout.farVertexFlag, farData});
  }
  if (slot(kFarColours) <= kSlotOff) {
    // Far colours follow the far vertices, whose count is the low byte of the far word.
    const std::uint32_t farVertices = emit.mem_r32(sector + sector_record::kFarWord) & 0xFF;
    animation.animateColourSlot(slot(kFarColours), farData + 4 * farVertices);
  }
  if (slot(kDetailVertices) <= kSlotOff) {
    // Detail vertices follow the number of words given by the top byte of the count word.
    const std::uint32_t farWords = emit.mem_r8(sector + sector_record::kCountWord + 3);
    animation.animateVectorSlot({kDetailVertices, slot(kDetailVertices), layout.detailVertexFlag,
                                 farData + 4 * farWords});
  }
  if (slot(kDetailColours) <= kSlotOff) {
    const std::uint32_t counts = emit.mem_r32(sector + sector_record::kCountWord);
    // For example, counts 0x04030205 put list 1 at farData + 36 and list 2 at farData + 44.
    const std::uint32_t list1 = farData + 4 * ((counts >> 24) + (counts & 0xFF));
    animation.animatePairSlot(slot(kDetailColours), list1, list1 + 4 * ((counts >> 8) & 0xFF));
  }
}

}  // namespace zolte::guest_terrain
