/*
 * Builds the near and far sector lists and the visibility table for one terrain frame. listSectors
 * loads the classification rotation with no translation and clears the 256-byte table. It then
 * feeds each sector index, taken from the level or from one region's byte list ending in 0xFF, to
 * a Lister. The Lister tests each sector's sphere against the presented frustum to fill the lists,
 * and against the retail frustum to mark the table and animate. It writes entries through two
 * scratch cursors, and end closes both lists with a zero word.
 */
#include "titles/zolte1/render/sector_listing.h"

#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "game/render/terrain/sector_animation.h"
#include "game/render/terrain/sector_classification.h"
#include "game/render/terrain/sector_record.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_lists.h"

namespace zolte1::terrain {
namespace {

namespace record = zolte::guest_terrain::sector_record;
using zolte::guest_terrain::SphereTest;

// One visibility byte per sector.
constexpr std::uint32_t kVisibilityBytes = 256;
// The first title's sector radius has 13 bits.
constexpr std::uint32_t kRadiusMask = 0x1FFF;
constexpr std::uint32_t kNoFar = record::kNoFar;
constexpr std::uint32_t kNoNear = record::kNoDetail;
constexpr std::uint32_t kAlwaysFar = record::kNearFarThreshold;
// Flag 2 is added to a near entry whose nearest point lies closer than this.
constexpr std::uint32_t kNearReach = 256;
constexpr std::uint8_t kRegionEnd = 0xFF;

// Each call site keeps its own static flag, so each kind of bad data warns once per process.
void reportOnce(bool& reported, const char* what) {
  if (reported) return;
  reported = true;
  quorin::warn("render", "terrain listing: {}; the rest is not listed (reported once)", what);
}

class Lister {
 public:
  Lister(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts)
      : frame_(frame), facts_(facts), emit_(frame.emit), slope_(zolte::presentedSlope(frame.core)) {
    const std::uint32_t position = frame.globals.cameraPosition;
    // The camera and the draw distance are both shifted down 4 bits, so the limit, the camera and
    // the sphere depths share one scale.
    camera_ = {static_cast<std::int32_t>(emit_.mem_r32(position)) >> 4,
               static_cast<std::int32_t>(emit_.mem_r32(position + 4)) >> 4,
               static_cast<std::int32_t>(emit_.mem_r32(position + 8)) >> 4};
    farLimit_ = emit_.mem_r32(facts.levelHeader + kDrawDistance) >> 4;
    nearCursor_ = frame.scratch + kNearSectorList;
    farCursor_ = frame.scratch + kFarSectorList;
    sectors_ = emit_.mem_r32(facts.levelHeader + kSectorArray);
  }

  void list(std::uint32_t index);
  void end() const {
    emit_.mem_w32(farCursor_, 0);
    emit_.mem_w32(nearCursor_, 0);
  }

 private:
  zolte::guest_terrain::TerrainFrame& frame_;
  const Facts& facts_;
  const psx::present::EmitMemory& emit_;
  zolte::guest_mobile_frustum::HorizontalSlope slope_;
  zolte::guest_terrain::SphereCamera camera_;
  std::uint32_t farLimit_ = 0;
  std::uint32_t nearCursor_ = 0;
  std::uint32_t farCursor_ = 0;
  std::uint32_t sectors_ = 0;
};

void Lister::list(std::uint32_t index) {
  Core& core = frame_.core;
  const std::uint32_t sector = emit_.mem_r32(sectors_ + 4 * index);
  const std::uint32_t word1 = emit_.mem_r32(sector + record::kSphereExtent);
  // Word 1 carries flag bits above a 13-bit radius; the whole word is kept for the flag tests
  // below.
  const zolte::guest_terrain::SphereWords words{emit_.mem_r32(sector + record::kSphere), word1, word1 & kRadiusMask};
  const SphereTest seen = zolte::guest_terrain::testSectorSphere(core, words, camera_, slope_);
  if (!seen.visible()) return;
  // The retail result is reused when the presented slope already equals it, so only another slope
  // costs a second test. A sector that only the presented view sees is listed, but it is neither
  // marked in the table nor animated.
  const SphereTest retail = slope_ == zolte::guest_mobile_frustum::kRetailSlope
                                ? seen
                                : zolte::guest_terrain::testSectorSphere(core, words, camera_,
                                                                         zolte::guest_mobile_frustum::kRetailSlope);
  const std::uint32_t slots = emit_.mem_r32(sector + record::kSlots);
  // Only the retail view marks the table, with 0xFF.
  if (retail.visible()) emit_.mem_w8(facts_.visibilityTable + index, 0xFF);

  // Every list entry carries a low bit of 1 when the sphere is not wholly inside the frustum.
  const std::uint32_t base = sector | (seen.whollyInside() ? 0 : 1);
  // Listing a sector as far clears the mask's high half and listing it as near clears the low
  // half. With both the mask is 0; with neither it stays all ones, so no animation can follow.
  std::uint32_t mask = 0xFFFFFFFF;
  const auto d = static_cast<std::uint32_t>(seen.depth);
  const std::uint32_t c = words.radius;
  if ((word1 & kNoFar) == 0) {
    // The slot is written for every candidate and kept only when far.
    emit_.mem_w32(farCursor_, base);
    // A sector is kept as far when it is flagged always far or when its far side plus 256 passes
    // the limit. For example, limit 4000, radius 500 and depth 3300 give 4000 - 500 - 3300 - 256 =
    // -56, so the entry stays. The differences are read as signed.
    if ((word1 & kAlwaysFar) != 0 || static_cast<std::int32_t>(farLimit_ - c - d - 256) < 0) {
      farCursor_ += 4;
      mask = 0xFFFF0000;
    }
  }
  // A sector is listed as near when depth minus radius is under the limit, and it gains flag 2
  // within kNearReach: depth 300 and radius 200 give 100, which is below 256.
  if ((word1 & kNoNear) == 0 && static_cast<std::int32_t>(farLimit_ - (d - c)) > 0) {
    emit_.mem_w32(nearCursor_, base + (static_cast<std::int32_t>(d - c) < static_cast<std::int32_t>(kNearReach) ? 2 : 0));
    nearCursor_ += 4;
    mask &= 0xFFFF;
  }
  if (retail.visible() && (mask | slots) != 0xFFFFFFFF) {
    zolte::guest_terrain::animateSector(frame_, frame_.facts.layout, sector, mask | slots);
  }
}

}  // namespace

void listSectors(zolte::guest_terrain::TerrainFrame& frame, const Facts& facts, int region) {
  const psx::present::EmitMemory& emit = frame.emit;
  psx::cpu::Gte& gte = frame.core.gte();
  // GTE control registers 0 to 4 take the rotation and 5 to 7, the translation, are cleared, so
  // sphere centres are turned without being moved.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(i, emit.mem_r32(frame.facts.classificationRotation + 4 * i));
  for (unsigned i = 5; i < 8; ++i) gte.writeControl(i, 0);
  Lister lister(frame, facts);
  // Cleared a word at a time: 64 writes cover the 256 bytes.
  for (std::uint32_t offset = 0; offset < kVisibilityBytes; offset += 4) emit.mem_w32(facts.visibilityTable + offset, 0);

  if (region < 0) {
    std::uint32_t count = emit.mem_r32(facts.levelHeader + kSectorCount);
    // Clamping keeps every index, and so every table byte written, inside the 256 bytes.
    if (count > kVisibilityBytes) {
      static bool reported = false;
      reportOnce(reported, "the level has more sectors than the visibility table's 256");
      count = kVisibilityBytes;
    }
    for (std::uint32_t i = 0; i < count; ++i) lister.list(i);
  } else {
    const std::uint32_t regions = emit.mem_r32(facts.levelHeader + kRegionTable);
    // The region table holds one pointer per region to that region's byte list of sector indices.
    const std::uint32_t bytes = emit.mem_r32(regions + 4 * static_cast<std::uint32_t>(region));
    std::uint32_t taken = 0;
    for (;; ++taken) {
      // Checked before each read, so at most 256 bytes of the list are read.
      if (taken == kVisibilityBytes) {
        static bool reported = false;
        reportOnce(reported, "a region's sector list has no end within 256 bytes");
        break;
      }
      const std::uint8_t index = emit.mem_r8(bytes + taken);
      if (index == kRegionEnd) break;
      lister.list(index);
    }
  }
  // The zero ends are written even when nothing was listed, and they also overwrite a far slot
  // that was written but not kept.
  lister.end();
}

}  // namespace zolte1::terrain
