/*
 * Takes the place of the game's portal routine: it draws each switched-on portal of the level and
 * then the level's own sky. drawPortals walks the guest portal table. For each entry, drawFar
 * projects the outline through the GTE into the guest outline table and corners, then builds
 * edges, coverage and window and calls fill. The Approach it returns feeds drawNear for portals
 * within kNear. The outline table, edge table, window and depth words in guest memory, together
 * with the GTE registers, are the state these steps share.
 */
#include "titles/zolte1/render/portal_pass.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "game/core/guest_magnitude.h"
#include "game/render/guest_camera.h"
#include "game/render/terrain/colour_fades.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/portal_words.h"
#include "titles/zolte1/render/terrain_facts.h"
#include "titles/zolte1/render/terrain_image.h"

namespace zolte1::portals {

namespace {

namespace reg = zolte1::gte_register;

using gte_register::kRtps;
// GTE data register numbers for the leading-zero count input and result used by topBit.
constexpr std::uint32_t kLzcs = 30;
constexpr std::uint32_t kLzcr = 31;
constexpr float kPortalDepthMark = 32.0f;

constexpr std::uint32_t kPortalCount = 0x800758BC;
constexpr std::uint32_t kPortalTable = 0x80078640;
// The table ends where the level's sky record begins.
constexpr std::int32_t kMostPortals = (sky::kLevelSky - kPortalTable) / 4;
constexpr std::uint32_t kSwitches = 0x800771C8;
constexpr std::uint32_t kPulsePhase = 0x800758C8;
constexpr std::uint32_t kFarFade = 0x8007591C;
constexpr std::uint32_t kLevelSkyColour = 0x80078A50;
constexpr std::uint32_t kCosine = 0x8006CC78;
constexpr std::uint32_t kSquareRoots = 0x80074B84;

// The level's own sky, called as the game's portal routine calls it.
constexpr std::uint32_t kSkySubset = 0x80076E24;
constexpr std::uint32_t kSkySubsetCount = 0x800785B4;
constexpr std::uint32_t kSkyCullingRotation = 0x80076DE4;
constexpr std::uint32_t kSkyCallReturn = 0x80051FB8;

constexpr std::int32_t kNear = static_cast<std::int32_t>(kNearDistance);
constexpr std::int32_t kUnblended = static_cast<std::int32_t>(kUnblendedDistance);
constexpr std::int32_t kFadeDistance = 0x4000;
constexpr std::int32_t kFacingDistance = 0xFFF;
constexpr std::uint32_t kWhite = 0xFFFFFF;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// Divides through the console's divide helper and reads the quotient back from LO as a signed
// word.
std::int32_t consoleQuotient(Core& core, std::uint32_t numerator, std::uint32_t denominator) {
  psx::cpu::divide(core, {numerator, denominator});
  return s32(core.lo);
}

void reportPoints(std::uint32_t record, std::int32_t points) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::error("zolte1-portals", "portal 0x{:08X} has {} points; it is skipped (reported once)", record, points);
}

void reportCount(std::int32_t count) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  quorin::warn("zolte1-portals", "{} portals are more than the table's {}; the rest are not drawn (reported once)",
               count, kMostPortals);
}

struct Vector {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

Vector readVector(const psx::present::EmitMemory& memory, std::uint32_t address) {
  return {s32(memory.mem_r32(address)), s32(memory.mem_r32(address + 4)), s32(memory.mem_r32(address + 8))};
}

// 32-bit wrapping arithmetic, as the game's.
std::int32_t sub(std::int32_t a, std::int32_t b) { return s32(u32(a) - u32(b)); }
// The absolute value by a negation, which leaves -2^31 as it is.
std::uint32_t absolute(std::int32_t value) { return value < 0 ? 0u - u32(value) : u32(value); }
std::int32_t mul(std::int32_t a, std::int32_t b) { return s32(u32(a) * u32(b)); }

// A mean of 0x4000 gives t = 128 and bin 128. A mean of 0x10000 gives t = 512 and bin 576, so bins
// 256 to 319 never occur. The bin is capped at 2047.
std::int32_t binIndex(std::int32_t meanDepth) {
  const std::int32_t t = meanDepth >> 7;
  return std::min(t < 256 ? t : t + 64, 2047);
}

// The ra of the game's call site is put back however the pass is left.
class KeptReturnAddress {
 public:
  // Saves gpr[31] on construction and writes it back on destruction, so the ra set by drawLevelSky
  // does not reach the game's caller.
  explicit KeptReturnAddress(Core& core) : core_(core), ra_(core.gpr[31]) {}
  ~KeptReturnAddress() { core_.gpr[31] = ra_; }
  KeptReturnAddress(const KeptReturnAddress&) = delete;
  KeptReturnAddress& operator=(const KeptReturnAddress&) = delete;

 private:
  Core& core_;
  std::uint32_t ra_;
};

void drawLevelSky(Core& core) {
  const std::uint32_t subset = core.mem_r32(kSkySubset);
  // The subset index is passed only while it is below the subset count, compared signed; otherwise
  // all ones is passed.
  const std::uint32_t a0 = s32(subset) < s32(core.mem_r32(kSkySubsetCount)) ? subset : 0xFFFFFFFFu;
  const std::uint32_t arguments[] = {a0, kSkyCullingRotation, terrain::kRenderGlobals.cameraRotation};
  // ra is set so the guest routine returns to this address. The call runs within the current
  // turn's budget, and completeOrFail's result is dropped.
  core.gpr[31] = kSkyCallReturn;
  const psx::cpu::ExecutionResult drawn = psx::cpu::dispatchGuestWithArguments(
      core, sky::kSkyRoutine, arguments, psx::cpu::ExecutionBudget::currentTurn(core));
  static_cast<void>(psx::cpu::completeOrFail(core, drawn, "zolte1-portals"));
}

}  // namespace

Portals::Portals(Core& core, const psx::present::EmitMemory& memory, const zolte::guest_terrain::ScreenBounds& bounds)
    : core(core), memory(memory), bounds(bounds) {}

// Returns nothing for a switched-off portal, a bad point count or a too-thin outline. Otherwise it
// returns the Approach even when the far portal is not drawn, so the near pass can still run.
std::optional<Approach> Portals::drawFar(std::uint32_t index) {
  psx::cpu::Gte& gte = core.gte();
  const std::uint32_t record = memory.mem_r32(kPortalTable + 4 * index);
  const std::int32_t switchIndex = s32(memory.mem_r32(record + 20));
  // A negative switch index skips the switch check.
  if (switchIndex >= 0 && memory.mem_r8(kSwitches + u32(switchIndex)) == 0) return std::nullopt;

  Approach approach;
  approach.record = record;
  // Each portal's pulse runs an eighth of a turn ahead of the one before.
  const std::uint32_t angle = (index << 13) + (memory.mem_r32(kPulsePhase) << 8);
  const std::int32_t pulse = zolte::guest_camera::AngleTable(core, kCosine).atFine(angle);
  const std::uint32_t baseColour = memory.mem_r32(memory.mem_r32(record) + 16);
  approach.colour = colourToward(baseColour, kWhite, u32(std::abs(pulse) >> 1));

  const Vector camera = readVector(memory, terrain::kRenderGlobals.cameraPosition);
  const Vector first = readVector(memory, record + 32);
  std::int32_t d[3] = {sub(first.x, camera.x), sub(first.y, camera.y), sub(first.z, camera.z)};
  const std::uint32_t spread = absolute(d[0]) + absolute(d[1]) + absolute(d[2]);
  std::optional<std::uint32_t> scale;
  // When the top bit of the L1 spread is 15 or more, the differences are shifted down by half that
  // bit before squaring, and the distance is shifted back up. A spread of 0x12345 has top bit 16,
  // which gives a shift of 8.
  if (spread != 0) {
    const std::uint32_t top = topBit(spread);
    if (top >= 15) {
      scale = top >> 1;
      for (std::int32_t& v : d) v >>= *scale;
    }
  }
  gte.writeData(reg::kIr1, u32(d[0]));
  gte.writeData(reg::kIr2, u32(d[1]));
  gte.writeData(reg::kIr3, u32(d[2]));
  gte.execute(reg::kSqr);
  const std::uint32_t squares = gte.readData(reg::kMac1) + gte.readData(reg::kMac2) + gte.readData(reg::kMac3);
  std::uint32_t distance = zolte::guest_magnitude::magnitude(gte, memory, kSquareRoots, squares).result >> 12;
  if (scale) distance <<= *scale;
  approach.distance = distance;
  const std::int32_t near = s32(distance);

  // Distances under 0x4000 give shift 0. A distance of 0x9000 has top bit 15, so the shift is 2:
  // camera-relative points are divided by 4 before projection, and depths are scaled back
  // afterwards.
  const std::int32_t k = distance != 0 ? s32(topBit(distance)) - 13 : -13;
  const std::int32_t shift = std::max(k, 0);

  // The blend factor (0x8000 - near) >> 2 falls from about 0x1000 just past 0x4000 to 0 at 0x8000
  // and beyond. At 0 the level sky colour is left unchanged.
  if (near > kFadeDistance && memory.mem_r32(kFarFade) != 0) {
    approach.colour = colourToward(memory.mem_r32(kLevelSkyColour), approach.colour,
                                   u32(std::max((0x8000 - near) >> 2, 0)));
  }

  const std::int32_t points = s32(memory.mem_r32(record + 4));
  if (points < 1 || points > static_cast<std::int32_t>(kMaxPoints)) {
    reportPoints(record, points);
    return std::nullopt;
  }
  const std::uint32_t n = u32(points);

  std::uint32_t rotation[5];
  memory.readWords(terrain::kRenderGlobals.cameraRotation, rotation);
  // Camera rotation with zero translation, because the points fed to RTPS are already
  // camera-relative.
  for (unsigned i = 0; i < 5; ++i) gte.writeControl(reg::kRotation0 + i, rotation[i]);
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);

  const psx::cpu::DepthUnit unit(gte, std::ldexp(1.0f, shift - 2), 0.0f);
  std::uint32_t sums[3] = {};
  for (std::uint32_t j = 0; j < n; ++j) {
    const Vector p = readVector(memory, record + 32 + 12 * j);
    // The x difference goes into VZ0. Camera minus point for y goes in the low half of VXY0, and
    // for z in the high half.
    gte.writeData(reg::kVz0, u32(sub(p.x, camera.x) >> shift));
    gte.writeData(reg::kVxy0, (u32(sub(camera.y, p.y) >> shift) & 0xFFFF) | (u32(sub(camera.z, p.z) >> shift) << 16));
    gte.execute(kRtps);
    const psx::gte::ProjectedVertex e = gte.projected(2);
    corners[j] = {e.x, e.y, e.depth, e.step, e.tag};
    // Each entry holds screen x sign-extended from the low half, y from the high half, and MAC3
    // shifted back by the same shift.
    memory.mem_w32(kOutlineTable + kOutlineBytes * j, u32(static_cast<std::int16_t>(e.screen)));
    memory.mem_w32(kOutlineTable + kOutlineBytes * j + 4, u32(s32(e.screen) >> 16));
    memory.mem_w32(kOutlineTable + kOutlineBytes * j + 8, gte.readData(reg::kMac3) << shift);
    sums[0] += u32(p.x);
    sums[1] += u32(p.y);
    sums[2] += u32(p.z);
  }
  for (unsigned a = 0; a < 3; ++a) approach.centroid[a] = u32(consoleQuotient(core, sums[a], n));
  fitOutlinePlane(n);

  const Vector second = readVector(memory, record + 44);
  const Vector normal = readVector(memory, record + 8);
  // The sign tells on which side of the outline plane the camera stands.
  const std::int32_t along[3] = {mul(sub(camera.x, second.x) >> shift, normal.x),
                                 mul(sub(camera.y, second.y) >> shift, normal.y),
                                 mul(sub(camera.z, second.z) >> shift, normal.z)};
  // side is the negated wrapping dot product. neighbour walks the outline forward when side is
  // positive and backward otherwise.
  approach.side = sub(sub(sub(0, along[0]), along[1]), along[2]);

  Box box{.minX = 5112, .maxX = 0, .minY = 240, .maxY = 0};
  // kPortalDepth first accumulates the projected depths. It is then replaced by the depth bin that
  // coverage reads.
  memory.mem_w32(kPortalDepth, 0);
  memory.mem_w32(kPendingTop, kPendingArea);
  std::uint32_t edges = 0;
  bool allNarrow = true;
  bool allFlat = true;
  bool anyVisible = false;
  std::uint32_t sumX = 0;
  std::uint32_t sumY = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t m = neighbour(j, n, approach.side);
    const Projection p = projected(m);
    memory.mem_w32(kPortalDepth, memory.mem_r32(kPortalDepth) + u32(p.depth));
    anyVisible |= bounds.left < p.point.x && p.point.x < bounds.right && 1 <= p.point.y && p.point.y <= 239 &&
                  p.depth > 0;
    box.minX = std::min(box.minX, p.point.x);
    box.maxX = std::max(box.maxX, p.point.x);
    box.minY = std::min(box.minY, p.point.y);
    box.maxY = std::max(box.maxY, p.point.y);
    if (const std::optional<EdgeWidths> widths = appendEdge(j, m, edges)) {
      allNarrow &= widths->dx < 3;
      allFlat &= widths->dy < 3;
    }
    sumX += u32(p.point.x);
    sumY += u32(p.point.y);
  }
  // Too thin to draw.
  if (edges != 0 && (allNarrow || allFlat)) return std::nullopt;
  approach.meanX = consoleQuotient(core, sumX, n);
  approach.meanY = consoleQuotient(core, sumY, n);

  const std::int32_t bin = binIndex(consoleQuotient(core, memory.mem_r32(kPortalDepth), n));
  memory.mem_w32(kPortalDepth, u32(bin));

  const std::uint32_t cover = coverage(box, edges, anyVisible ? 1 : 0);
  // The facing test decides only for close portals that cover the screen with no vertex visible.
  const bool drawn = near <= kFacingDistance && cover == 2 ? facesCamera(approach.centroid) : cover != 0;
  if (!drawn) return approach;
  publishWindow(box, edges);
  std::uint32_t fillColour = baseColour;
  // Beyond kNear the pulsing colour fills. Between kUnblended and kNear, the base colour is
  // blended toward it by the excess distance, and the factor and result are stored in guest words.
  // Nearer than that, the base colour is used.
  if (near > kNear) {
    fillColour = approach.colour;
  } else if (near > kUnblended) {
    const std::uint32_t factor = u32(near - kUnblended);
    memory.mem_w32(kBlendFactor, factor);
    fillColour = colourToward(baseColour, approach.colour, factor);
    memory.mem_w32(kBlendedColour, fillColour);
  }
  fill(fillColour);
  return approach;
}

Portals::Projection Portals::projected(std::uint32_t i) const {
  const std::uint32_t entry = kOutlineTable + kOutlineBytes * i;
  return {{s32(memory.mem_r32(entry)), s32(memory.mem_r32(entry + 4))}, s32(memory.mem_r32(entry + 8))};
}

std::uint32_t Portals::neighbour(std::uint32_t i, std::uint32_t count, std::int32_t side) {
  if (side > 0) return i + 1 == count ? 0 : i + 1;
  return i == 0 ? count - 1 : i - 1;
}

// DPCS, with the colour in RGBC, the factor in IR0 and the far colour loaded, moves colour toward
// far by factor over 0x1000. The result is read from RGB2.
std::uint32_t Portals::colourToward(std::uint32_t colour, std::uint32_t far, std::uint32_t factor) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(reg::kRgbc, colour);
  gte.writeData(reg::kIr0, factor);
  zolte::guest_terrain::loadFarColour(gte, far);
  gte.execute(zolte::guest_terrain::kDpcs);
  return gte.readData(reg::kRgb2);
}

// 0x9000 has 16 leading zeros and gives 15. Both 0 and 1 give 0.
std::uint32_t Portals::topBit(std::uint32_t v) {
  psx::cpu::Gte& gte = core.gte();
  gte.writeData(kLzcs, v);
  const std::uint32_t zeros = gte.readData(kLzcr);
  return v == 0 ? 0 : 31 - zeros;
}

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kPortalRoutine, "zolte1-portals", drawPortals, psx::cpu::NativeReturn::Value);
  core.depthTest().markOnce({.pc = kPortalRoutine, .kind = 0, .value = kPortalDepthMark, .reserved = 0});
}

void drawPortals(Core& core) {
  const KeptReturnAddress kept(core);
  const zolte::guest_camera::Angles angles = terrain::TerrainImage::cameraAngles(core);
  // The sky spin is advanced once per call, and the near rotations are computed once before any
  // portal and shared by every near pass.
  const SkySpin spin = advanceSkySpin(core);
  const sky::Rotations nearRotations = nearSkyRotations(core, angles, spin);
  {
    const psx::present::EmitMemory memory{core};
    Portals portals(core, memory, zolte::presentedBounds(core, terrain::kSharedFacts));
    const std::int32_t count = s32(memory.mem_r32(kPortalCount));
    // Entries past kMostPortals are not drawn, and a count of zero or below draws none.
    if (count > kMostPortals) reportCount(count);
    for (std::int32_t i = 0; i < std::min(count, kMostPortals); ++i) {
      const std::optional<Approach> approach = portals.drawFar(u32(i));
      // The near pass runs only for portals within kNear, using the Approach the far pass
      // returned.
      if (approach && s32(approach->distance) <= kNear) portals.drawNear(*approach, nearRotations);
    }
  }
  drawLevelSky(core);
}

}  // namespace zolte1::portals
