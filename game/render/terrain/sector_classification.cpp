/*
 * Decides each candidate sector's lists for the frame. The classification rotation goes into the
 * GTE, and the camera position is scaled down by 16. Each set candidate byte is cleared, and the
 * sector's sphere is tested against the presented slope. When that slope differs, the sphere is
 * tested against the retail slope too. Visible sectors are appended to the far, detail or
 * translucent lists by depth and flags. Only retail-visible sectors get their candidate byte
 * rewritten and their animation run. Listed sectors seen only by the wider slope go into the
 * margin set. The lists are then terminated and the candidate bytes copied to the guest's
 * visibility table.
 */
#include "game/render/terrain/sector_classification.h"

#include <cstdlib>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/margin_sectors.h"
#include "game/render/terrain/scratch_tables.h"
#include "game/render/terrain/sector_animation.h"
#include "game/render/terrain/sector_record.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {

namespace {

namespace tables = scratch_tables;

constexpr std::uint32_t kMvmva = 0x4A49E012;
constexpr unsigned kIr1 = 9;
constexpr unsigned kIr2 = 10;
constexpr unsigned kIr3 = 11;
// These reaches are compared against depth minus radius through nearer and the far-near test
// below.
constexpr std::uint32_t kNearListing = 256;
constexpr std::uint32_t kFarNear = 1888;
constexpr std::uint32_t kNearReach = 1984;
constexpr std::uint32_t kTranslucentReach = 1535;
constexpr std::uint32_t kFarThreshold = 0x760;
constexpr std::uint32_t kNearFarThreshold = 0x160;
// The mask is ORed into the slot word, and a byte of 0xFF turns that kind off. The starting mask
// turns off kinds 2 and 3, ANDing with kFarSlotsOn clears those bytes again, and kAllSlotsOff
// turns off all four kinds.
constexpr std::uint32_t kFarSlotsOff = 0xFFFF0000;
constexpr std::uint32_t kAllSlotsOff = 0xFFFFFFFF;
constexpr std::uint32_t kFarSlotsOn = 0x0000FFFF;

// The game's arithmetic: 32-bit wrapping products and sums, signed compares.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }
// Only the low 32 bits of b take part, so the product wraps as a 32-bit multiply.
std::int32_t times(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
// The most negative value wraps back to itself.
std::int32_t magnitude(std::int32_t value) { return value < 0 ? wrap(-static_cast<std::int64_t>(value)) : value; }

// A count the candidate bytes cannot hold is a guest-data fault; the
// sectors past the scratchpad are left out.
std::uint32_t heldSectors(std::uint32_t count) {
  if (count != 0 && count <= tables::kCandidateRoom) return count;
  static bool reported = false;
  if (!reported) {
    reported = true;
    quorin::warn("render", "terrain classification: the level has {} sectors (1 to {} fit); {} (reported once)", count,
                 tables::kCandidateRoom, count == 0 ? "nothing is classified" : "the sectors past them are not drawn");
  }
  return count == 0 ? 0 : tables::kCandidateRoom;
}

// Appends words to a work list. end writes the 0 terminator at the cursor without advancing it.
class ListCursor {
 public:
  ListCursor(const psx::present::EmitMemory& emit, std::uint32_t at) : emit_(emit), at_(at) {}
  void append(std::uint32_t entry) {
    emit_.mem_w32(at_, entry);
    at_ += 4;
  }
  void end() const { emit_.mem_w32(at_, 0); }

 private:
  const psx::present::EmitMemory& emit_;
  std::uint32_t at_;
};

}  // namespace

// The sphere centre minus the camera is loaded into IR, rotated by MVMVA and read back from IR1 to
// IR3. A sphere wholly behind, beyond the sloped side planes or beyond the 32:17 vertical planes
// stays invisible, with its depth still reported. The shrunken radii are fixed fractions: for c =
// 64, rH = 50, rZ = 38, cV = 56 and rV = 28. The wholly-inside test uses fixed 4:3 and 32:17
// ratios, not the slope.
SphereTest testSectorSphere(Core& core, const SphereWords& words, const SphereCamera& camera,
                            const guest_mobile_frustum::HorizontalSlope& slope) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(kIr3, (words.word0 >> 16) - static_cast<std::uint32_t>(camera.x));
  gte.writeData(kIr1, static_cast<std::uint32_t>(camera.y) - (words.word0 & 0xFFFF));
  gte.writeData(kIr2, static_cast<std::uint32_t>(camera.z) - (words.word1 >> 16));
  gte.execute(kMvmva);
  const auto x = static_cast<std::int32_t>(gte.readData(kIr1));
  const auto y = static_cast<std::int32_t>(gte.readData(kIr2));
  const auto z = static_cast<std::int32_t>(gte.readData(kIr3));
  const std::uint32_t c = words.radius;
  const auto sc = static_cast<std::int32_t>(c);
  SphereTest result{0, z};
  if (wrap(std::int64_t{z} + sc) <= 0) return result;
  const auto rH = static_cast<std::int32_t>((c >> 1) + (c >> 2) + (c >> 5));
  const auto rZ = static_cast<std::int32_t>((c >> 1) + (c >> 4) + (c >> 5));
  if (wrap(std::int64_t{times(magnitude(x) - rH, slope.across)} - times(wrap(std::int64_t{z} + rZ), slope.ahead)) >= 0) {
    return result;
  }
  const auto cV = static_cast<std::int32_t>(c - (c >> 3));
  const auto rV = static_cast<std::int32_t>((c >> 1) - (c >> 4));
  if (wrap(std::int64_t{times(magnitude(y) - cV, 32)} - times(wrap(std::int64_t{z} + rV), 17)) >= 0) return result;
  result.bits = SphereTest::kVisible;
  const bool inside = wrap(std::int64_t{z} - sc) > 0 && times(magnitude(x) + rH, 4) < times(z - rZ, 3) &&
                      times(magnitude(y) + cV, 32) < times(z - rV, 17);
  if (inside) result.bits |= SphereTest::kWhollyInside;
  return result;
}

void classifySectors(TerrainFrame& frame) {
  Core& core = frame.core;
  const Facts& facts = frame.facts;
  const psx::present::EmitMemory& emit = frame.emit;
  psx::cpu::Gte& gte = core.gte();
  // Five control words come from the facts, and control registers 5 to 7 are cleared.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(i, emit.mem_r32(facts.classificationRotation + 4 * i));
  for (unsigned i = 5; i < 8; ++i) gte.writeControl(i, 0);

  const std::uint32_t position = frame.globals.cameraPosition;
  // Each camera coordinate is shifted right arithmetically by 4.
  const SphereCamera camera{static_cast<std::int32_t>(emit.mem_r32(position)) >> 4,
                            static_cast<std::int32_t>(emit.mem_r32(position + 4)) >> 4,
                            static_cast<std::int32_t>(emit.mem_r32(position + 8)) >> 4};
  const guest_mobile_frustum::HorizontalSlope slope = presentedSlope(core);
  // When the presented slope is the retail one, the first test is reused and not run twice.
  const bool retailSlope = slope == guest_mobile_frustum::kRetailSlope;

  const std::uint32_t count = heldSectors(emit.mem_r32(facts.sectorCount));
  const std::uint32_t table = emit.mem_r32(facts.sectorTable);
  ListCursor detail(emit, frame.scratch + tables::kDetailList);
  ListCursor translucent(emit, frame.scratch + tables::kTranslucentList);
  ListCursor far(emit, frame.scratch + tables::kFarList);
  MarginSectors margin;

  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t candidate = tables::kCandidates + i;
    // A set candidate is cleared before the test, so a sector found invisible ends with byte 0.
    if (emit.mem_r8(candidate) == 0) continue;
    emit.mem_w8(candidate, 0);
    const std::uint32_t sector = emit.mem_r32(table + 4 * i);
    const std::uint32_t word1 = emit.mem_r32(sector + sector_record::kSphereExtent);
    // The radius is the masked part of the extent word.
    const SphereWords words{emit.mem_r32(sector + sector_record::kSphere), word1, word1 & sector_record::kRadiusMask};
    const SphereTest seen = testSectorSphere(core, words, camera, slope);
    if (!seen.visible()) continue;
    const SphereTest retail = retailSlope ? seen : testSectorSphere(core, words, camera, guest_mobile_frustum::kRetailSlope);

    const std::uint32_t slots = emit.mem_r32(sector + sector_record::kSlots);
    const auto d = static_cast<std::uint32_t>(seen.depth);
    const std::uint32_t c = words.radius;
    // The sector address carries the clipped flag when the sphere is not wholly inside.
    const std::uint32_t base = sector | (seen.whollyInside() ? 0 : tables::kEntryClipped);
    // True when the sphere's near side, depth minus radius, is closer than the reach, compared
    // signed.
    const auto nearer = [&](std::uint32_t reach) { return static_cast<std::int32_t>(d - c - reach) < 0; };
    std::uint8_t kinds = 0;
    std::uint32_t mask = kFarSlotsOff;

    // For example, d = 1000 and c = 100 against 0x760 give 1100 - 1888 <= 0. The sphere then lies
    // nearer than the threshold, so it is not far-listed and all four kinds start off.
    if ((word1 & sector_record::kNoFar) == 0) {
      const std::uint32_t threshold = (word1 & sector_record::kNearFarThreshold) != 0 ? kNearFarThreshold : kFarThreshold;
      if (static_cast<std::int32_t>(d + c - threshold) <= 0) {
        mask = kAllSlotsOff;
      } else {
        // A far entry is marked near when the sphere's near side is within kFarNear.
        far.append(base | (static_cast<std::int32_t>(d - c - kFarNear) <= 0 ? tables::kEntryNear : 0));
        kinds = tables::kListedFar;
      }
    }
    if (nearer(kNearReach)) {
      // Opaque sectors with detail go to the detail list. Translucent ones go to the translucent
      // list only within the shorter translucent reach. kNoDetail sectors are listed nowhere here
      // but re-enable kinds 2 and 3.
      if ((word1 & (sector_record::kTranslucent | sector_record::kNoDetail)) == 0) {
        detail.append(base | (nearer(kNearListing) ? tables::kEntryNear : 0));
        kinds |= tables::kListedNear;
        mask &= kFarSlotsOn;
      } else if (static_cast<std::int32_t>(d - c - kTranslucentReach) <= 0) {
        if ((word1 & sector_record::kNoDetail) != 0) {
          mask &= kFarSlotsOn;
        } else {
          translucent.append(base | (nearer(kNearListing) ? tables::kEntryNear : 0));
          kinds |= tables::kListedNear;
        }
      }
    }

    // Margin sectors are listed but keep candidate byte 0 and are not animated. Indices of 256 and
    // above are dropped by add.
    if (retail.visible()) {
      emit.mem_w8(candidate, kinds);
      // Animation runs only when at least one slot byte is 0x7F or below after the mask.
      if ((mask | slots) != kAllSlotsOff) animateSector(frame, facts.layout, sector, mask | slots);
    } else if (kinds != 0) {
      margin.add(i);
    }
  }

  // An in-between redraw re-runs this pass with blended values; the set of
  // the frame the game drew stands.
  if (!core.writeRollback.armed()) {
    // The generation records the sector table address, so a set from another level is not matched.
    margin.generation = table;
    bootPrefixDriver(core).marginSectors() = margin;
  }

  // Each list gets its 0 terminator after the walk, even when it is empty.
  translucent.end();
  far.end();
  detail.end();

  // The copy is rounded up to 16 bytes. For example, 20 sectors copy 32 bytes, the last 12 of them
  // past the counted candidates.
  const std::uint32_t copied = (count + 15) & ~15u;
  for (std::uint32_t offset = 0; offset < copied; offset += 4) {
    core.mem_w32(frame.globals.sectorVisibility + offset, emit.mem_r32(tables::kCandidates + offset),
                 psx::cpu::ExecutableWriteSource::kMappedStore);
  }
}

}  // namespace zolte::guest_terrain
