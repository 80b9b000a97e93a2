/*
 * Replaces the game's mobile walk. It steps through the 88-byte mobile records, and for each live
 * one decides from its reach, sector visibility and view position whether to drop it or put it on
 * the deferred, close or draw list. Listed draws are transformed through the GTE with the camera
 * rotation, culled against the selected horizontal slope and a bounding sphere, then filled in as
 * draw entries with rotation, meshes, level and translation. The deferred cursor and end live in
 * GTE control registers 8 and 9, and the translation in control 5 to 7 between visit and
 * finishEntry. At the end every list is terminated and v0 and v1 are set.
 */
#include "game/render/field/guest_mobile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "game/render/field/mobile_lists.h"
#include "game/render/guest_mobile_frustum.h"
#include "game/render/guest_mobile_rotation.h"
#include "game/render/guest_render_globals.h"
#include "game/render/keyframe_blend.h"
#include "game/render/mobile_models.h"
#include "game/render/terrain/margin_sectors.h"
#include "game/render/presented_view.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_mobile {
namespace {

namespace rotation = guest_mobile_rotation;
using guest_mobile_frustum::HorizontalSlope;
using guest_render_globals::Globals;

// Stride of one mobile record; the walk advances m by this after every record, skipped or not.
constexpr std::uint32_t kMobileBytes = 88;
// More records than any level holds; an array without its end byte stops here.
constexpr std::uint32_t kMobileRecordLimit = 2048;
// Rotation x IR, 12-bit fraction, without and with the translation.
constexpr std::uint32_t kRotateIr = 0x4A49E012;
constexpr std::uint32_t kRotateIrTranslated = 0x4A498012;
// IR0 x IR, no fraction shift.
constexpr std::uint32_t kScaleIr = 0x4B90003D;
// Beyond this view depth a listed mobile is dropped after all.
constexpr std::int32_t kFarthestEntry = 63000;

// Record fields the walk reads or writes.
namespace record {
// Byte offsets into a mobile record. kDistance is read as 16 bits: its low byte is a signed reach
// and bits 8 and 9 add to the distance bound. A kZone byte above 253 bypasses the sector check.
constexpr std::uint32_t kX = 12, kY = 16, kZ = 20, kCloseFlag = 28, kClass = 54, kAnimation = 60, kTween = 64,
                        kAngles = 68, kLevelBias = 71, kState = 72, kDistance = 76, kVisibility = 77, kNearScale = 78,
                        kZone = 82, kFlags = 84;
}  // namespace record

// Flag bits in the record's kFlags word. When kAnglesCarryFractions is clear, orient composes from
// the angle table alone; when set, the flags feed an interpolated compose, and kMirrored then
// selects the mirrored result.
constexpr std::uint32_t kAnglesCarryFractions = 1u << 30;
constexpr std::uint32_t kMirrored = 1u << 28;

// Widened to 64 bits so the magnitude of the most negative 32-bit value does not overflow.
std::int64_t magnitude(std::int32_t value) { return value < 0 ? -std::int64_t{value} : std::int64_t{value}; }

// Each call site passes its own static flag, so each warning is logged at most once per process.
void reportOnce(bool& reported, std::string_view text) {
  if (reported) return;
  reported = true;
  quorin::warn("render", "mobile walk: {} (reported once)", text);
}

// One walk per call of the override. draw_ and close_ are the write cursors of the draw and close
// lists, and the deferred cursor is kept in GTE control register 8.
class MobileWalk {
 public:
  MobileWalk(Core& core, const Facts& facts, const Globals& globals, const Selection& selection)
      : core_(core), emit_{core}, gte_(core.gte()), facts_(facts), globals_(globals), selection_(selection) {}

  void run();

 private:
  // For a negative reach, a and b are the raw X and Y words and c is 0xFFFF. For a model word
  // above zero, they are dx, dy and the bound t. word is the model word plus four times the
  // animation slot.
  struct Deferred {
    std::uint32_t mobile;
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t c;
    std::uint32_t word;
  };

  // False once the draw list is full.
  bool visit(std::uint32_t m);
  void defer(const Deferred& deferred);
  rotation::Words orient(std::uint32_t m, std::uint32_t entry);
  // False when the mobile is dropped after all.
  bool finishEntry(std::uint32_t m, std::uint32_t model, std::uint32_t meshA);
  void appendClose(std::uint32_t m, std::uint32_t meshA);
  bool admittedFromMargin(std::uint32_t sector) const;

  std::int32_t gteData(unsigned r) { return static_cast<std::int32_t>(gte_.readData(r)); }
  // Loads IR1 to IR3, GTE data registers 9 to 11, as signed words.
  void setIr(std::int32_t x, std::int32_t y, std::int32_t z) {
    gte_.writeData(9, static_cast<std::uint32_t>(x));
    gte_.writeData(10, static_cast<std::uint32_t>(y));
    gte_.writeData(11, static_cast<std::uint32_t>(z));
  }
  std::uint32_t word(std::uint32_t address) const { return emit_.mem_r32(address); }
  std::uint8_t byte(std::uint32_t address) const { return emit_.mem_r8(address); }

  Core& core_;
  psx::present::EmitMemory emit_;
  psx::cpu::Gte& gte_;
  const Facts& facts_;
  const Globals& globals_;
  const Selection& selection_;
  // presented_ is the slope of the picture actually shown, and slope_ is the one culling uses: the
  // presented slope when a margin selection exists, the retail slope otherwise.
  HorizontalSlope presented_;
  HorizontalSlope slope_;
  std::uint32_t camera_[5] = {};
  std::int32_t cameraPosition_[3] = {};
  Lists lists_;
  std::uint32_t draw_ = 0;
  std::uint32_t close_ = 0;
  // Mirrors a value the walk keeps updating; its last value is returned in v1, and defer folds it
  // into each deferred depth word.
  std::uint32_t scratch_ = 0;
};

void MobileWalk::run() {
  guest_render_globals::spillBorrowedRegisters(core_, globals_.saveArea);
  presented_ = presentedSlope(core_);
  slope_ = selection_.margin ? presented_ : guest_mobile_frustum::kRetailSlope;
  // All list addresses are derived from the work-area top word, so they are fixed for the whole
  // walk.
  lists_ = Lists::below(word(globals_.workAreaTop));
  // Set once; nothing later in the walk writes GTE data registers 2 or 3.
  gte_.writeData(2, lists_.work);
  gte_.writeData(3, word(facts_.gteWord));
  draw_ = lists_.draw;
  close_ = lists_.close;
  gte_.writeControl(8, lists_.deferred);
  gte_.writeControl(9, lists_.deferredEnd);
  for (std::uint32_t i = 0; i < 3; ++i) {
    cameraPosition_[i] = static_cast<std::int32_t>(word(globals_.cameraPosition + 4 * i));
  }
  emit_.readWords(globals_.cameraRotation, camera_);

  std::uint32_t m = word(facts_.mobiles);
  std::uint32_t visited = 0;
  for (; visited < kMobileRecordLimit; ++visited, m += kMobileBytes) {
    // A state of 0xFF ends the array, and a set high bit skips the record. visit returns false
    // only when the draw list is full, which stops the walk early.
    const std::uint8_t state = byte(m + record::kState);
    if (state == 0xFF) break;
    if ((state & 0x80) != 0) continue;
    if (!visit(m)) break;
  }
  static bool unended = false;
  if (visited == kMobileRecordLimit) reportOnce(unended, "the mobile array has no end record; the rest is not walked");

  // The lists are terminated at their final cursors: the close list's end is stored, and the draw
  // and deferred lists each get a zero word at the cursor.
  emit_.mem_w32(facts_.closeListEnd, close_);
  emit_.mem_w32(draw_, 0);
  emit_.mem_w32(gte_.readControl(8), 0);
  core_.gpr[2] = facts_.v0Value;
  core_.gpr[3] = scratch_;
}

// Only a margin selection of the current generation can admit a mobile in a hidden sector, and
// only when the margin contains that sector.
bool MobileWalk::admittedFromMargin(std::uint32_t sector) const {
  const guest_terrain::MarginSectors* margin = selection_.margin;
  return margin != nullptr && margin->generation == selection_.generation && margin->contains(sector);
}

bool MobileWalk::visit(std::uint32_t m) {
  const std::uint16_t h = emit_.mem_r16(m + record::kDistance);
  // Cleared first, so a record that is skipped keeps visibility 0.
  emit_.mem_w8(m + record::kVisibility, 0);
  const auto d = static_cast<std::int8_t>(h & 0xFF);
  const std::uint32_t animation = word(m + record::kAnimation);
  const std::uint32_t slotA = animation & 0xFF;
  const std::uint32_t modelWord = word(facts_.models + 4 * emit_.mem_r16(m + record::kClass));
  // A zero reach is never drawn. A negative reach is deferred with its raw position, except in a
  // margin walk, which leaves it out.
  if (d == 0) return true;
  if (d < 0) {
    if (selection_.margin) return true;
    scratch_ = word(m + record::kZ);
    defer({m, word(m + record::kX), word(m + record::kY), 0xFFFF, modelWord + 4 * slotA});
    return true;
  }
  // Example: h = 0x0205 gives d = 5 and t = 5 * 256 + 0x200 = 1792.
  const std::int32_t t = d * 256 + (h & 0x300);

  const auto x = static_cast<std::int32_t>(word(m + record::kX));
  const auto y = static_cast<std::int32_t>(word(m + record::kY));
  const auto z = static_cast<std::int32_t>(word(m + record::kZ));
  // Wrapping subtraction, then an arithmetic shift by two. Example: x = 1000 and a camera at 200
  // give 200. dy and dz are taken as camera minus mobile.
  const auto difference = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)) >> 2;
  };
  const std::int32_t dx = difference(x, cameraPosition_[0]);
  const std::int32_t dy = difference(cameraPosition_[1], y);
  const std::int32_t dz = difference(cameraPosition_[2], z);
  const auto within = [t](std::int32_t v) { return -t < v && v < t; };
  // A mobile outside the open interval (-t, t) on any axis is skipped.
  if (!within(dx) || !within(dy) || !within(dz)) return true;

  bool admitted = true;
  const std::uint8_t sector = byte(m + record::kZone);
  // A hidden sector is kept only when the margin admits it, and admitted then records that it came
  // from the margin.
  if (sector <= 253 && byte(globals_.sectorVisibility + sector) == 0) {
    if (!admittedFromMargin(sector)) return true;
    admitted = false;
  }

  // A model word that is positive as a signed value is deferred instead of drawn. scratch_ = dz
  // makes its depth word (dz << 16) + t.
  if (static_cast<std::int32_t>(modelWord) > 0) {
    scratch_ = static_cast<std::uint32_t>(dz);
    defer({m, static_cast<std::uint32_t>(dx), static_cast<std::uint32_t>(dy), static_cast<std::uint32_t>(t),
           modelWord + 4 * slotA});
    return true;
  }
  const std::uint32_t model = modelWord;
  const std::uint32_t meshA = word(model + 60 + 4 * slotA);
  gte_.loadRotation(camera_);
  // f is the mesh's size unit; the reach and cull margins below are multiples of it.
  const std::int32_t f = byte(meshA + 7);

  // The offset enters IR in the order dy, dz, dx, and the rotated view position comes out of MAC1
  // to MAC3 as vx, vy, vz.
  setIr(dy, dz, dx);
  gte_.execute(kRotateIr);
  const std::int32_t vx = gteData(25);
  const std::int32_t vy = gteData(26);
  const std::int32_t vz = gteData(27);
  scratch_ = static_cast<std::uint32_t>(vz);
  // Dropped when the view depth is beyond t, or when even with 16f added it is not in front of the
  // camera.
  if (vz >= t || vz + 16 * f <= 0) return true;

  const std::int64_t a = slope_.across;
  const std::int64_t b = slope_.ahead;
  // rx is 12.5f and rz is 9.5f in whole units. Example: f = 8 gives rx = 100 and rz = 76.
  const std::int64_t rx = 12 * f + (f >> 1);
  const std::int64_t rz = 9 * f + (f >> 1);
  const std::int64_t across = magnitude(vx) - rx;
  const std::int64_t ahead = std::int64_t{vz} + rz;
  if (a * across >= b * ahead) return true;
  // In a margin walk, a record from a visible sector is kept only when it reaches beyond the 3:4
  // slope, that is when 4 * across >= 3 * ahead.
  if (selection_.margin && admitted && 4 * across < 3 * ahead) return true;

  // The close list is filled before the vertical cull, so a mobile culled vertically can still be
  // on it.
  if (vz <= 4607 && (word(m + record::kCloseFlag) & 0x80000000u) != 0) appendClose(m, meshA);

  if ((5 * f + std::int64_t{vz}) - 3 * (magnitude(vy) - 9 * f) <= 0) return true;
  // The view position goes to GTE control 5 to 7, where finishEntry reads it back as the
  // translation.
  gte_.writeControl(5, static_cast<std::uint32_t>(vx));
  gte_.writeControl(6, static_cast<std::uint32_t>(vy));
  gte_.writeControl(7, static_cast<std::uint32_t>(vz));

  const bool whole = guest_mobile_frustum::insideFrustum(
      {vx, vy, vz}, {static_cast<std::int32_t>(rx), static_cast<std::int32_t>(rz), 9 * f, 5 * f}, slope_);
  // Visibility 2 means wholly inside the frustum and 1 means partly inside; the same value starts
  // as the entry's class.
  const std::uint32_t visibility = whole ? 2 : 1;
  emit_.mem_w8(m + record::kVisibility, static_cast<std::uint8_t>(visibility));

  const std::uint32_t entry = draw_;
  const rotation::Words work = orient(m, entry);
  emit_.mem_w32(entry + draw_entry::kClass, visibility);
  for (std::uint32_t i = 0; i < 5; ++i) emit_.mem_w32(entry + draw_entry::kRotation + 4 * i, work[i]);
  emit_.mem_w32(entry + draw_entry::kMobile, m);

  // A partly visible mesh with a sphere word gets a tighter test: three signed bytes times 8 give
  // the sphere centre and the low byte times 8 its radius. The sphere can drop the mobile or
  // promote the entry's class to 2.
  if (visibility == 1) {
    const std::uint32_t sphere = word(meshA + 8);
    if (sphere != 0) {
      setIr(-static_cast<std::int8_t>(sphere >> 16) * 8, -static_cast<std::int8_t>(sphere >> 8) * 8,
            static_cast<std::int8_t>(sphere >> 24) * 8);
      const std::uint32_t r = (sphere & 0xFF) * 8;
      gte_.execute(kRotateIrTranslated);
      const std::int64_t sx = gteData(25);
      const std::int64_t sy = gteData(26);
      const std::int64_t sz = gteData(27);
      // Returns here do not advance draw_, so the next listed mobile overwrites this entry.
      if (sz + r <= 0) return true;
      // Shift sums scaling the radius. Example: r = 64 gives p = 50, q = 38, u = 36 and v = 20.
      const std::int64_t p = (r >> 1) + (r >> 2) + (r >> 5);
      const std::int64_t q = (r >> 1) + (r >> 4) + (r >> 5);
      const std::int64_t u = (r >> 1) + (r >> 4);
      const std::int64_t v = (r >> 2) + (r >> 4);
      const std::int64_t sxMagnitude = sx < 0 ? -sx : sx;
      const std::int64_t syMagnitude = sy < 0 ? -sy : sy;
      if (a * (sxMagnitude - p) >= b * (sz + q)) return true;
      if ((sz + v) - 3 * (syMagnitude - u) <= 0) return true;
      if (a * (sxMagnitude + p) + b * (q - sz) < 0 && (sz - v) - 3 * (syMagnitude + u) > 0) {
        emit_.mem_w32(entry + draw_entry::kClass, 2);
      }
    }
  }

  // The game's edge tests cut at the retail edge: a mobile reaching past it
  // in a widened picture is drawn without them.
  if (!(presented_ == guest_mobile_frustum::kRetailSlope) && vz > 16 * f &&
      3 * (rz - vz) + 4 * (magnitude(vx) + rx) >= 0) {
    emit_.mem_w32(entry + draw_entry::kClass, 2);
  }

  // A mobile too far away keeps draw_ where it is, so its slot is reused.
  if (!finishEntry(m, model, meshA)) return true;
  draw_ += kDrawEntryBytes;
  // False once the cursor reaches the list's end, which stops the walk.
  return draw_ != lists_.drawEnd;
}

// Each close entry holds the mobile's address and a byte of its mesh chosen by the current frame
// (bits 16 to 23 of the animation word).
void MobileWalk::appendClose(std::uint32_t m, std::uint32_t meshA) {
  // The game's list runs on into the deferred list; a level with more near
  // mobiles than the room below it loses the excess instead.
  if (close_ >= lists_.closeEnd) {
    static bool reported = false;
    reportOnce(reported, fmt::format("more than {} close mobiles; the excess is not listed", kCloseListCapacity));
    return;
  }
  const std::uint32_t frameA = (word(m + record::kAnimation) >> 16) & 0xFF;
  emit_.mem_w32(close_, m);
  emit_.mem_w32(close_ + 4, byte(meshA + 43 + 8 * frameA));
  close_ += kCloseEntryBytes;
}

// Starts from the camera rotation and composes the mobile's angles into it, writing the flags into
// the entry. In the interpolated path the stored flags are zeroed unless mirrored, and GTE control
// 10 and 11 receive the close cursor and the draw-list end first.
rotation::Words MobileWalk::orient(std::uint32_t m, std::uint32_t entry) {
  const std::uint32_t flags = word(m + record::kFlags);
  const std::uint32_t angles = word(m + record::kAngles);
  rotation::Words work;
  std::copy(std::begin(camera_), std::end(camera_), work.begin());
  scratch_ = globals_.angleTable;
  emit_.mem_w32(entry + draw_entry::kFlags, flags);
  if ((flags & kAnglesCarryFractions) == 0) {
    rotation::composeTabled(core_, globals_.angleTable, {angles, 0}, work, rotation::Byte0Result::kIntoGte,
                            rotation::Byte1Rt12::kProduct);
    return work;
  }
  if ((flags & kMirrored) == 0) emit_.mem_w32(entry + draw_entry::kFlags, 0);
  gte_.writeControl(10, close_);
  gte_.writeControl(11, lists_.drawEnd);
  rotation::composeInterpolated(core_, globals_.angleTable, {angles, flags}, work);
  if ((flags & kMirrored) != 0) {
    scratch_ = work[3] & 0xFFFF;
    rotation::mirror(work);
  } else {
    scratch_ = work[0] & 0xFFFF;
  }
  return work;
}

bool MobileWalk::finishEntry(std::uint32_t m, std::uint32_t model, std::uint32_t meshA) {
  const std::uint32_t entry = draw_;
  const auto trx = static_cast<std::int32_t>(gte_.readControl(5));
  const auto try_ = static_cast<std::int32_t>(gte_.readControl(6));
  const auto trz = static_cast<std::int32_t>(gte_.readControl(7));
  const std::uint16_t nearScale = emit_.mem_r16(m + record::kNearScale);
  const std::uint32_t animation = word(m + record::kAnimation);
  // A nonzero tween weight blends with a second mesh chosen by animation bits 8 to 15, at the
  // frame in bits 24 to 31. The larger level shift of the two meshes is kept.
  const std::uint8_t weight = byte(facts_.tweenWeights + byte(m + record::kTween));
  const std::uint32_t frameA = word(meshA + 36 + 8 * ((animation >> 16) & 0xFF));
  std::uint32_t levelShift = byte(meshA + 3);

  if (weight != 0) {
    const std::uint32_t meshB = word(model + 60 + 4 * ((animation >> 8) & 0xFF));
    levelShift = std::max<std::uint32_t>(levelShift, byte(meshB + 3));
    emit_.mem_w8(entry + draw_entry::kWeight, weight);
    emit_.mem_w32(entry + draw_entry::kMeshB, meshB);
    emit_.mem_w32(entry + draw_entry::kFrameB, word(meshB + 36 + 8 * (animation >> 24)));
  }
  emit_.mem_w8(entry + draw_entry::kLevelShift, static_cast<std::uint8_t>(levelShift));
  emit_.mem_w8(entry + draw_entry::kMeshShift, static_cast<std::uint8_t>(byte(meshA + 2) + levelShift));

  // Stored truncated to 16 bits. A negative value sets the top six bits of the frame word, which
  // also skips the model-data write below. Example: a low byte of 4 and trz = 1500 give 1024 -
  // 1500 = -476.
  const std::uint32_t depthTerm = (nearScale & 0xFFu) * 256 - static_cast<std::uint32_t>(trz);
  emit_.mem_w16(entry + draw_entry::kDepthTerm, static_cast<std::uint16_t>(depthTerm));

  // Depth is trz / 32, rounded down. Example: trz = 10000 gives 312. With a bias of 0, n = 312 is
  // at least 272, so the level is 344.
  const std::int32_t depth = static_cast<std::int32_t>(static_cast<std::uint32_t>(trz) * 4) >> 7;
  const std::int32_t bias = static_cast<std::int8_t>(byte(m + record::kLevelBias));
  const std::int32_t n = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth) - static_cast<std::uint32_t>(bias));
  std::uint32_t level = static_cast<std::uint32_t>(std::max(n, 0));
  if (n >= 272) {
    level += 32;
    if (n >= 416) {
      const std::uint32_t bin = word(globals_.firstBin) + 8 * level + 512;
      // lastBin is raised to this bin when it lies below it; comparing the signed difference stays
      // correct across a wrap.
      if (static_cast<std::int32_t>(word(globals_.lastBin) - bin) < 0) emit_.mem_w32(globals_.lastBin, bin);
    }
  }

  const std::uint32_t frameWord = frameA | (static_cast<std::int32_t>(depthTerm) < 0 ? 0xFC000000u : 0);
  emit_.mem_w32(entry + draw_entry::kMeshA, meshA);
  emit_.mem_w32(entry + draw_entry::kFrameA, frameWord);
  emit_.mem_w16(entry + draw_entry::kLevel, static_cast<std::uint16_t>(level));

  const std::uint32_t shift = byte(meshA + 2) & 0x1F;
  const auto shifted = [shift](std::int32_t v) {
    // Multiplies by four and then shifts arithmetically by the mesh's shift, the low five bits of
    // its byte 2.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 4) >> shift;
  };
  std::int32_t x = shifted(trx);
  std::int32_t y = shifted(try_);
  std::int32_t z = shifted(trz);
  const std::uint32_t scale = nearScale >> 8;
  // A nonzero scale (the high byte of nearScale) rescales through IR0 and drops five bits, so a
  // scale of 32 leaves the values nearly unchanged.
  if (scale != 0) {
    gte_.writeData(8, scale);
    setIr(x, y, z);
    gte_.execute(kScaleIr);
    x = gteData(25) >> 5;
    y = gteData(26) >> 5;
    z = gteData(27) >> 5;
  }
  scratch_ = static_cast<std::uint32_t>(z);
  // Entries beyond this depth are abandoned with their fields already written; the caller does not
  // advance draw_.
  if (z > kFarthestEntry) return false;

  if (static_cast<std::int32_t>(frameWord) >= 0) {
    const std::uint32_t offsets = word(model + 52);
    // Bits 26 to 30 of the frame word select a word of the offsets table, which is then added to
    // the table's address.
    emit_.mem_w32(entry + draw_entry::kModelData, offsets + word(offsets + ((frameWord >> 24) & 0x7C)));
  }
  // This is z minus 512 << levelShift, modulo 2^32, then halved. Example: levelShift 1 and z =
  // 5000 give 3976, stored as 1988.
  const std::uint32_t near = static_cast<std::uint32_t>(z) + (0xFFFFFE00u << (levelShift & 31));
  emit_.mem_w16(entry + draw_entry::kNearDepth, static_cast<std::uint16_t>(near >> 1));
  emit_.mem_w32(entry + draw_entry::kTranslation, static_cast<std::uint32_t>(x));
  emit_.mem_w32(entry + draw_entry::kTranslation + 4, static_cast<std::uint32_t>(y));
  emit_.mem_w32(entry + draw_entry::kTranslation + 8, static_cast<std::uint32_t>(z));

  // The drawer projects the model relative to this translation; its depth
  // unit follows the mesh shift and the scale.
  const float g = (scale != 0 ? 32.0f / static_cast<float>(scale) : 1.0f) * std::ldexp(1.0f, static_cast<int>(shift) - 2);
  psx::cpu::NotedPlace place;
  place.depthScale = g;
  place.depthBias = 32.0f * static_cast<float>(std::min(depth, bias));
  place.stepAdd = g * std::ldexp(1.0f, static_cast<int>((levelShift + 4) & 31) - 2);
  place.tagOverride = entry;
  place.adjusts = 1;
  // The note is keyed on the address of the entry's z translation word and its value, and is
  // tagged with the entry.
  core_.vertexPlaces().note(entry + draw_entry::kTranslation + 8, static_cast<std::uint32_t>(z), place);
  return true;
}

// The mobile word is written even at the end of the list. The cursor then stops there, and a full
// list keeps overwriting that one slot.
void MobileWalk::defer(const Deferred& deferred) {
  const std::uint32_t p = gte_.readControl(8);
  emit_.mem_w32(p + deferred_entry::kMobile, deferred.mobile);
  if (p == gte_.readControl(9)) return;
  emit_.mem_w32(p + deferred_entry::kPlace, deferred.a << 16 | (deferred.b & 0xFFFF));
  // The previous scratch value moves to the high half and c fills the low half; the result also
  // stays in scratch_.
  scratch_ = (scratch_ << 16) + deferred.c;
  emit_.mem_w32(p + deferred_entry::kDepth, scratch_);
  emit_.mem_w32(p + deferred_entry::kModelSlot, deferred.word);
  gte_.writeControl(8, p + kDeferredEntryBytes);
}

}  // namespace

void walk(Core& core, const Facts& facts, const Globals& globals, const Selection& selection) {
  MobileWalk(core, facts, globals, selection).run();
}

bool slotsShareLayout(Core& core, const Facts& facts, std::uint32_t mobileClass, std::uint32_t slots) {
  return mobile_models::slotsShareLayout(core, facts.models, mobileClass, slots);
}

std::optional<keyframe_blend::Loop> animationLoop(Core& core, const Facts& facts, std::uint32_t mobileClass,
                                                  std::uint32_t slot) {
  return mobile_models::animationLoop(core, facts.models, mobileClass, slot);
}

std::int32_t drawerFaceSlots(std::uint32_t word) {
  // The low three bits are read as a signed value from -4 to 3 and multiplied by four. Example: 6
  // becomes -2, giving -8.
  const auto low = static_cast<std::int32_t>(word & 7u);
  return (low >= 4 ? low - 8 : low) * 4;
}

}  // namespace zolte::guest_mobile
