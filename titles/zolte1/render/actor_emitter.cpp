/*
 * Draws one object per draw call from its guest record through the GTE. begin takes the primitive
 * cursor and the fog switch. Each draw places the object, patches the model's near-frame words,
 * projects its vertices, fades its colours and draws polygons into local bins that are then
 * merged. It then undoes the patches. end writes the cursor back and sets v0 and v1. Values pass
 * between steps in members and in the GTE control registers RBK, GBK, BBK and ZSF4. These four
 * hold the position byte with the depth shift, the merge depth, the depth base and the near
 * margin.
 */
#include "titles/zolte1/render/actor_emitter.h"

#include <algorithm>
#include <cmath>

#include "game/render/terrain/colour_fades.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace mem = emitter_memory;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Scaled depths beyond this are too far for the game to draw the object.
constexpr std::int32_t kFarthestScaledDepth = 63000;
// A margin of at least this uses the near colours unfaded; below it they blend toward the far
// colours.
constexpr std::int32_t kFullNearMargin = 1024;
// Fog starts at this margin and is full at kFullFogMargin.
constexpr std::int32_t kFogMargin = -2049;
constexpr std::int32_t kFullFogMargin = -4096;

// The save area's room; a frame whose runs need more is a guest-data fault.
constexpr std::uint32_t kPatchSaveBytes = 0x1000;

// A model's colour count is a halfword; more than the faded colours' room
// holds is bad data, and the colours past it keep what the room left them.
std::uint32_t fadedColourCount(const psx::present::EmitMemory& emit, std::uint32_t model) {
  // Shared by every emitter, so the warning appears once per process.
  static bool reported = false;
  const std::uint32_t n = emit.mem_r16(model + 2);
  if (n <= mem::kFadedColourWords) return n;
  if (!reported) {
    reported = true;
    quorin::warn("render", "object emitter: model 0x{:08X} fades {} colours, more than the {} the fade area holds; "
                 "only those are faded (reported once)", model, n, mem::kFadedColourWords);
  }
  return mem::kFadedColourWords;
}

void reportPatchOverflow(std::uint32_t frameEntry) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("render", "object emitter: the near patches of frame 0x{:08X} need more than {} bytes of save "
               "area; the runs past it are not applied (reported once)", frameEntry, kPatchSaveBytes);
}

// Walks the runs of a frame's near patches: each a header word and its data
// words, the last with bit 31 set (a header of 0 also ends the list). Visits
// only runs whose save words, with the terminator, fit the save area.
template <typename Visit>
void forEachNearRun(const psx::present::EmitMemory& emit, std::uint32_t frameEntry, std::uint32_t info,
                    Visit&& visit) {
  // The first run starts info's low halfword of words past the frame entry. saved starts at 4 to
  // leave room for the zero terminator.
  std::uint32_t run = frameEntry + 4 * (info & 0xFFFF);
  std::uint32_t saved = 4;
  for (;;) {
    const std::uint32_t header = emit.mem_r32(run);
    const std::uint32_t n = (header >> 24) & 0x7F;
    // A run with 3 data words needs 4 + 12 = 16 more bytes: its header and the old words.
    saved += 4 + 4 * n;
    // The check comes before the visit, so every visited run fits and the terminator still has
    // room.
    if (saved > kPatchSaveBytes) return reportPatchOverflow(frameEntry);
    visit(header, run + 4, n);
    // A header of 0 is still visited, with n = 0, before the walk ends.
    if (s32(header) <= 0) return;
    run += 4 + 4 * n;
  }
}

}  // namespace

ActorEmitter::ActorEmitter(Core& core, const psx::present::EmitMemory& emit,
                           const zolte::guest_terrain::ScreenBounds& bounds)
    : core(core), emit(emit), bounds(bounds), bins(emit) {}

ActorEmitter::~ActorEmitter() = default;

void ActorEmitter::begin(std::uint32_t v1) {
  // end returns this in v1 unless a draw replaces it.
  leftV1 = v1;
  cursor = emit.mem_r32(mem::kPrimitiveCursor);
  // The fog switch goes to ZSF3, where fadeColours tests it.
  core.gte().writeControl(reg::kZsf3, emit.mem_r32(mem::kFogSwitch));
}

std::uint32_t ActorEmitter::draw(std::uint32_t address) {
  record = address;
  control = emit.mem_r32(record);
  model = emit.mem_r32(record + 4);
  // A too-far object returns 0 before any patch is made, so there is nothing to restore.
  if (!place()) return 0;
  // The host depth offset is computed signed: an object whose bias byte
  // puts it nearer than its depth gets a small negative offset rather than
  // one that reports every vertex at depth 0.
  const psx::cpu::DepthUnit unit(core.gte(), depthScale, static_cast<float>(depthLevel) * 32.0f);
  patchNear();
  const std::uint32_t count = vertexCount();
  // The outcodes start with every bit set before projection.
  outcodes = ~0u;
  const std::uint32_t first = emit.mem_r32(wordsA);
  std::uint32_t result = 0;
  if (count != 0 && project(count, first)) {
    fadeColours();
    drawPolygons();
    result = mergeBins() ? 1 : 0;
  }
  // This runs whenever patchNear ran, even when nothing was projected, so the model's words always
  // come back.
  restorePatches();
  return result;
}

void ActorEmitter::end() {
  emit.mem_w32(mem::kPrimitiveCursor, cursor);
  core.gpr[2] = cursor;
  core.gpr[3] = leftV1;
}

std::uint32_t ActorEmitter::vertexCount() {
  const std::int32_t margin = s32(core.gte().readControl(reg::kZsf4));
  // The vertex count comes from model byte 8 when the margin is non-negative, and from byte 9
  // otherwise.
  return emit.mem_r8(model + (margin >= 0 ? 8 : 9));
}

bool ActorEmitter::place() {
  psx::cpu::Gte& gte = core.gte();
  blend = ((control >> 8) & 0xFF) * 64;
  const std::int32_t bias = static_cast<std::int8_t>(control >> 16);
  const std::int32_t x = s32(emit.mem_r32(record + 16));
  const std::int32_t y = s32(emit.mem_r32(record + 20));
  const std::int32_t z = s32(emit.mem_r32(record + 24));
  const std::int32_t level = z >> 5;
  depthLevel = std::min(level, bias);
  // z = 0x2400 gives level 288; with bias 0, d = 288 >= 272, so the merge depth is 320. A negative
  // d gives 0.
  const std::int32_t d = s32(u32(level) - u32(bias));
  const std::uint32_t mergeDepth = u32(std::max(d, 0)) + (d >= 272 ? 32u : 0u);
  const std::uint32_t positionByte = emit.mem_r8(model + 5);
  const std::uint32_t s = positionByte & 31;
  // Shifted left by 2, then right by s: s = 2 keeps the position and s = 4 quarters it.
  std::int32_t xs = s32(u32(x) << 2) >> s;
  std::int32_t ys = s32(u32(y) << 2) >> s;
  std::int32_t zs = s32(u32(z) << 2) >> s;
  const std::uint32_t scale = control & 0xFF;
  // Scale 64 with s = 4 gives 32/64 * 2^2 = 2.
  depthScale = (scale != 0 ? 32.0f / static_cast<float>(scale) : 1.0f) *
               std::ldexp(1.0f, static_cast<int>(s) - 2);
  deltaShift = emit.mem_r8(model + 6) + 1u;
  if (scale != 0) {
    gte.writeData(reg::kIr0, scale);
    gte.writeData(reg::kIr1, u32(xs));
    gte.writeData(reg::kIr2, u32(ys));
    gte.writeData(reg::kIr3, u32(zs));
    gte.execute(reg::kGpf);
    zs = s32(gte.readData(reg::kMac3)) >> 5;
    if (zs > kFarthestScaledDepth) {
      // The scaled depth reaches end through v1.
      leftV1 = u32(zs);
      return false;
    }
    ys = s32(gte.readData(reg::kMac2)) >> 5;
    xs = s32(gte.readData(reg::kMac1)) >> 5;
  }
  const std::uint32_t depthShift = (control >> 24) & 31;
  const std::uint32_t translation[3] = {u32(xs), u32(ys), u32(zs)};
  gte.loadTranslation(translation);
  // These colour registers serve only to carry values to later steps.
  gte.writeControl(reg::kRbk, (positionByte << 8) | depthShift);
  gte.writeControl(reg::kGbk, mergeDepth);
  // -512 shifted by depthShift, plus the depth: with shift 0 and zs = 1000 this gives 488.
  gte.writeControl(reg::kBbk, (0xFFFFFE00u << depthShift) + u32(zs));
  std::uint32_t rotation[5];
  for (std::uint32_t i = 0; i < 5; ++i) rotation[i] = emit.mem_r32(record + 28 + 4 * i);
  gte.loadRotation(rotation);
  // The signed upper half of the fifth rotation word becomes the near margin. vertexCount and
  // fadeColours read it.
  gte.writeControl(reg::kZsf4, u32(s32(rotation[4]) >> 16));
  return true;
}

void ActorEmitter::patchNear() {
  frameA = emit.mem_r32(record + 8);
  frameB = emit.mem_r32(record + 12);
  frameAInfo = emit.mem_r32(frameA + 4);
  std::uint32_t save = mem::kPatchSaveArea;
  // Patches apply only when record word 44 exceeds 0xFFFF as signed and the frame lists runs. The
  // save area is terminated either way, so restorePatches stops.
  if (s32(emit.mem_r32(record + 44)) > 0xFFFF && (frameAInfo & 0xFFFF) != 0) {
    const std::uint32_t base = emit.mem_r32(model + 20);
    forEachNearRun(emit, frameA, frameAInfo, [&](std::uint32_t header, std::uint32_t data, std::uint32_t n) {
      const std::uint32_t target = (header & 0xFFFF) + base;
      // The saved header keeps only the low 24 bits of the target. restorePatches puts back
      // 0x80000000, so targets outside 0x80000000 to 0x80FFFFFF would not come back.
      emit.mem_w32(save, (target << 8) | n);
      save += 4;
      for (std::uint32_t i = 0; i < n; ++i) {
        emit.mem_w32(save, emit.mem_r32(target + 4 * i));
        save += 4;
        emit.mem_w32(target + 4 * i, emit.mem_r32(data + 4 * i));
      }
    });
  }
  emit.mem_w32(save, 0);
  // The low 21 bits locate the vertex words. The halves follow after info's top byte of words.
  wordsA = emit.mem_r32(frameA) & 0x1FFFFF;
  halvesA = wordsA + 4 * (frameAInfo >> 24);
  // Without a second frame, wordsB and halvesB keep their previous values.
  if (frameB != 0) {
    wordsB = emit.mem_r32(frameB) & 0x1FFFFF;
    halvesB = wordsB + 4 * (emit.mem_r32(frameB + 4) >> 24);
  }
}

void ActorEmitter::restorePatches() {
  std::uint32_t at = mem::kPatchSaveArea;
  // The save area was written by patchNear, within its room.
  while (at < mem::kPatchSaveArea + kPatchSaveBytes) {
    const std::uint32_t header = emit.mem_r32(at);
    // When the loop stops at the zero terminator patchNear always writes, v1 is left at 0.
    leftV1 = header & 0xFF;
    if (header == 0) return;
    const std::uint32_t target = (header >> 8) | 0x80000000u;
    const std::uint32_t n = header & 0xFF;
    for (std::uint32_t i = 0; i < n; ++i) emit.mem_w32(target + 4 * i, emit.mem_r32(at + 4 + 4 * i));
    at += 4 + 4 * n;
  }
}

void ActorEmitter::fadeColours() {
  psx::cpu::Gte& gte = core.gte();
  const std::int32_t m = s32(gte.readControl(reg::kZsf4));
  if (m >= kFullNearMargin) {
    polygons = emit.mem_r32(model + 20);
    colours = emit.mem_r32(model + 24);
    fadeWord = 0;
  } else if (m >= 1) {
    // m = 512 gives IR0 = 2048, so the near colours move about halfway toward the far ones.
    gte.writeData(reg::kIr0, u32((kFullNearMargin - m) * 4));
    fadeWord = (u32(kFullNearMargin - m) << 15) & 0x7FC00000u;
    fadeToFar();
    polygons = emit.mem_r32(model + 20);
    colours = mem::kFadedColours;
  } else {
    polygons = emit.mem_r32(model + 28);
    colours = emit.mem_r32(model + 32);
    fadeWord = 0;
    if (m <= kFogMargin && s32(gte.readControl(reg::kZsf3)) >= 1) {
      // m = -3000 gives f = 1904. The ramp meets 2 at m = -2049 and 4094 at m = -4095, and is
      // clamped to 4094 beyond that.
      const std::int32_t f = m <= kFullFogMargin ? 4094 : -2 * m - 4096;
      fadeWord = u32(f);
      gte.writeData(reg::kIr0, u32(f));
      fadeToFog();
      colours = mem::kFadedColours;
    }
  }
}

void ActorEmitter::fadeToFar() {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t n = fadedColourCount(emit, model);
  const std::uint32_t nearList = emit.mem_r32(model + 24);
  const std::uint32_t farList = emit.mem_r32(model + 32);
  for (std::uint32_t i = 0; i < n; ++i) {
    // DPCS moves RGBC toward the loaded far colour by IR0. The result is read from RGB2 into the
    // fade area.
    gte.writeData(reg::kRgbc, emit.mem_r32(nearList + 4 * i));
    zolte::guest_terrain::loadFarColour(gte, emit.mem_r32(farList + 4 * i));
    gte.execute(zolte::guest_terrain::kDpcs);
    emit.mem_w32(mem::kFadedColours + 4 * i, gte.readData(reg::kRgb2));
  }
}

void ActorEmitter::fadeToFog() {
  psx::cpu::Gte& gte = core.gte();
  // The fog colour is the same for every colour, so it is loaded once. Fog starts from the far
  // list.
  zolte::guest_terrain::loadFarColour(gte, emit.mem_r32(mem::kFogColour));
  const std::uint32_t n = fadedColourCount(emit, model);
  const std::uint32_t farList = emit.mem_r32(model + 32);
  for (std::uint32_t i = 0; i < n; ++i) {
    gte.writeData(reg::kRgbc, emit.mem_r32(farList + 4 * i));
    gte.execute(zolte::guest_terrain::kDpcs);
    emit.mem_w32(mem::kFadedColours + 4 * i, gte.readData(reg::kRgb2));
  }
}

void ActorEmitter::beginPolygons(std::uint32_t table) {
  psx::cpu::Gte& gte = core.gte();
  depths = table;
  // BBK's depth base times 4, read as signed.
  depthBase = s32(gte.readControl(reg::kBbk) * 4);
  binShift = (gte.readControl(reg::kRbk) & 0xFF) + 4 + (control & 0x80000000u);
  // The first polygon word is a byte length. It becomes an absolute end once polygons has stepped
  // past it.
  polygonsEnd = emit.mem_r32(polygons);
  if (depthBase < 1) {
    // Depth base -256 with shift 4 starts the bins 16 entries, 128 bytes, into the table. The base
    // is then clamped to 1.
    binBase = LocalBins::kTable + 8 * ((0u - u32(depthBase)) >> (binShift & 31));
    depthBase = 1;
  } else {
    binBase = LocalBins::kTable;
  }
  bins.begin({binBase, cursor});
  polygonWord = emit.mem_r32(polygons + 4);
  polygons += 4;
  polygonsEnd += polygons;
}

bool ActorEmitter::mergeBins() {
  // With nothing binned, the cursor stays where it was and draw returns 0.
  if (bins.empty()) return false;
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t rbk = gte.readControl(reg::kRbk);
  // The position byte plus the depth shift, truncated to 8 bits.
  const LocalBins::Target target{static_cast<std::uint8_t>((rbk >> 8) + (rbk & 0xFF)),
                                 s32(gte.readControl(reg::kGbk)), emit.mem_r32(mem::kFirstBin)};
  const bool merged = bins.merge(target);
  cursor = bins.cursor;
  return merged;
}

// The same walk as patchNear, counting bytes with the terminator. It gives 4 when a frame lists no
// runs, and it does not test record word 44.
std::uint32_t nearPatchSaveBytes(const psx::present::EmitMemory& emit, std::uint32_t frameEntry) {
  const std::uint32_t info = emit.mem_r32(frameEntry + 4);
  std::uint32_t bytes = 4;
  if ((info & 0xFFFF) == 0) return bytes;
  forEachNearRun(emit, frameEntry, info,
                 [&](std::uint32_t, std::uint32_t, std::uint32_t n) { bytes += 4 + 4 * n; });
  return bytes;
}

}  // namespace zolte1::actors
