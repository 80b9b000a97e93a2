/*
 * When the presented picture is widened and the game word equals the intro state, this code walks
 * the mobile draw list and continues each card mobile's bands into the margins. For each matching
 * entry, `extend` hands the entry to one `Extension`, which holds the projection width and
 * widening factor from the latched projection plan. `card` decodes the entry's pose and projects
 * each band row's two ends, and those ends pushed outward, through the entry's own rotation and
 * translation. It saves the GTE first and restores it afterwards. `emit` then writes a quad packet
 * at the primitive cursor and links it into the entry's depth bin.
 */
#include "game/render/field/intro_card.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "game/render/depth_bins.h"
#include "game/render/field/mobile_lists.h"
#include "game/render/field/mobile_pose.h"
#include "game/render/guest_render_globals.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/guest_projection_plan.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace zolte::intro_card {
namespace {

namespace entry_field = guest_mobile::draw_entry;

constexpr std::uint32_t kListBytes = 4080;
constexpr std::uint32_t kRtps = 0x4A180001;
constexpr std::uint32_t kMobileClass = 54;

struct Corner {
  psx::gte::ProjectedVertex vertex;
  std::uint32_t depth = 0;  // SZ3

  std::int32_t x() const { return static_cast<std::int16_t>(vertex.screen & 0xFFFF); }
};

// The four corners of one band edge: its left end and that end pushed
// outward, its right end and that end pushed outward.
using RowCorners = std::array<Corner, 4>;

class Extension {
 public:
  Extension(Core& core, const Facts& facts, const guest_render_globals::Globals& globals)
      : core_(core), facts_(facts), globals_(globals) {
    const psx::present::GuestProjectionPlan& plan = psx::present::latchedProjectionPlan(core);
    projection_ = plan.projection.width;
    // The share of the picture each margin adds, relative to its own width: a projection width of
    // 320 widened to 426 gives (426 / 320 - 1) * 0.5, about 0.166.
    factor_ = (static_cast<float>(plan.widenedProjection.width) / static_cast<float>(projection_) - 1.0f) * 0.5f;
  }

  void card(std::uint32_t entry) {
    std::uint32_t count = 0;
    // One past the highest vertex index any row names, so the pose covers every row; the title 2
    // rows give 43.
    for (const BandRow& row : facts_.rows) count = std::max({count, row.a + 1, row.b + 1});
    const std::vector<mobile_pose::Vertex> pose = mobile_pose::entryPose(core_, facts_.deltaTable, entry, count);

    psx::cpu::Gte& gte = core_.gte();
    // The entry's rotation and translation overwrite the GTE for the projections below; the raw
    // state is restored before any packet is written.
    const psx::cpu::GteRawState saved = gte.saveRaw();
    std::uint32_t rotation[5];
    for (std::uint32_t i = 0; i < 5; ++i) rotation[i] = core_.mem_r32(entry + entry_field::kRotation + 4 * i);
    const std::uint32_t translation[3] = {core_.mem_r32(entry + entry_field::kTranslation),
                                          core_.mem_r32(entry + entry_field::kTranslation + 4),
                                          core_.mem_r32(entry + entry_field::kTranslation + 8)};
    gte.loadRotation(rotation);
    gte.loadTranslation(translation);

    std::int32_t span = 1;
    // The widest row's projected screen width, kept at least 1 so the division below never sees
    // zero.
    for (const BandRow& row : facts_.rows) span = std::max(span, project(pose[row.b]).x() - project(pose[row.a]).x());
    // How far each end is pushed, as a multiple of its row's length: with projection 320, span 160
    // and factor 0.166, each end moves out by 2 * 0.166, about a third of the row.
    const float scale = std::max(static_cast<float>(projection_) / static_cast<float>(span), 1.0f) * factor_;

    std::vector<RowCorners> rows;
    rows.reserve(facts_.rows.size());
    for (const BandRow& row : facts_.rows) {
      const mobile_pose::Vertex& a = pose[row.a];
      const mobile_pose::Vertex& b = pose[row.b];
      rows.push_back({project(a), project(pushed(a, b, scale)), project(b), project(pushed(b, a, scale))});
    }
    gte.restoreRaw(saved);

    const std::uint32_t level = core_.mem_r16(entry + entry_field::kLevel);
    // Bins are indexed from level 1, so level 5 links into bin 4; level 0 also goes to bin 0.
    const std::uint32_t bin = level == 0 ? 0 : level - 1;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
      const RowCorners& near = rows[r];
      const RowCorners& next = rows[r + 1];
      // A left piece is drawn only when both rows' left ends are at or left of screen x 0. A right
      // piece is drawn only when both right ends reach the projection width.
      if (near[0].x() < 1 && next[0].x() < 1) emit({near[0], near[1], next[0], next[1]}, bin);
      if (near[2].x() >= projection_ && next[2].x() >= projection_) emit({near[2], near[3], next[2], next[3]}, bin);
    }
  }

 private:
  // Moves `from` away from `away` by `scale` times their difference on each axis, rounded: from.x
  // 100, away.x 40 and scale 0.5 give 130.
  static mobile_pose::Vertex pushed(const mobile_pose::Vertex& from, const mobile_pose::Vertex& away, float scale) {
    const auto step = [scale](std::int32_t d) { return static_cast<std::int32_t>(std::lround(d * scale)); };
    return {from.x + step(from.x - away.x), from.y + step(from.y - away.y), from.z + step(from.z - away.z)};
  }

  Corner project(const mobile_pose::Vertex& v) {
    psx::cpu::Gte& gte = core_.gte();
    // Y goes in the high halfword and x in the low halfword of the first vertex register; z goes
    // in the next register.
    gte.writeData(0, static_cast<std::uint32_t>(v.y) * 65536u + static_cast<std::uint32_t>(v.x));
    gte.writeData(1, static_cast<std::uint32_t>(v.z));
    gte.execute(kRtps);
    // The screen position is taken from the third projected slot and the depth from data register
    // 19 (SZ3).
    return {gte.projected(2), gte.readData(19)};
  }

  void emit(const std::array<Corner, 4>& corners, std::uint32_t bin) {
    for (const Corner& corner : corners) {
      // Any corner with a zero depth drops the whole quad.
      if (corner.depth == 0) return;
    }
    const psx::present::EmitMemory emit{core_};
    // The packet is six words: a tag counting five words, a monochrome quad command with colour
    // zero, then four vertices. The cursor moves past all 24 bytes.
    const std::uint32_t c = core_.mem_r32(globals_.primitiveCursor);
    emit.mem_w32(c, 0x05000000);
    emit.mem_w32(c + 4, 0x28000000);
    for (std::uint32_t i = 0; i < 4; ++i) emit.storeVertex(c + 8 + 4 * i, corners[i].vertex);
    emit.mem_w32(globals_.primitiveCursor, c + 24);
    // The single packet is both head and tail of what is linked into the bin at firstBin + 8 *
    // bin.
    depth_bins::linkIntoBin(emit, core_.mem_r32(globals_.firstBin) + 8 * bin, c, c);
  }

  Core& core_;
  const Facts& facts_;
  const guest_render_globals::Globals& globals_;
  std::int32_t projection_ = 0;
  float factor_ = 0;
};

}  // namespace

void extend(Core& core, const Facts& facts, const guest_render_globals::Globals& globals, std::uint32_t list) {
  if (!psx::present::widePresentation(core)) return;
  if (core.mem_r32(facts.stateWord) != facts.introState) return;
  // Keeps `list + kListBytes` in the loop bound from wrapping.
  if (list > 0xFFFFFFFFu - kListBytes) return;
  // A zero width would divide by zero in the factor and the scale.
  if (psx::present::latchedProjectionPlan(core).projection.width <= 0) return;
  Extension extension(core, facts, globals);
  // 4080 bytes hold 60 entries of 68 bytes; a zero first word ends the list earlier.
  for (std::uint32_t entry = list; entry < list + kListBytes; entry += guest_mobile::kDrawEntryBytes) {
    if (core.mem_r32(entry) == 0) return;
    const std::uint32_t mobile = core.mem_r32(entry + entry_field::kMobile);
    if (core.mem_r16(mobile + kMobileClass) != facts.cardClass) continue;
    extension.card(entry);
  }
}

}  // namespace zolte::intro_card
