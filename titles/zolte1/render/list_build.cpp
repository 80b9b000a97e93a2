/*
 * Replaces the game's two object list routines with one native builder. buildList spills the
 * borrowed registers, then ListBuilder walks the pass's zero-terminated list of object addresses.
 * It culls each object against a distance box and the presented frustum, writes a 56-byte draw
 * record for each one that survives, and appends near objects to the near list. At the end, run
 * writes the terminator, stores the near cursor and sets v0 and v1. The primary pass starts the
 * near list afresh and stops at its record limit, while the secondary pass continues the near list
 * and copies each object's reflection word.
 */
#include "titles/zolte1/render/list_build.h"

#include <algorithm>
#include <cstdlib>

#include "game/render/guest_mobile_frustum.h"
#include "game/render/guest_mobile_rotation.h"
#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/near_list.h"
#include "titles/zolte1/render/replay_notes.h"

namespace zolte1::actors {
namespace {

namespace reg = zolte1::gte_register;
namespace rotation = zolte::guest_mobile_rotation;
namespace frustum = zolte::guest_mobile_frustum;

constexpr std::uint32_t kSaveArea = 0x80077DD8;
constexpr std::uint32_t kCameraPosition = 0x80076DF8;
constexpr std::uint32_t kCameraRotation = 0x80076DD0;
constexpr std::uint32_t kModelTable = 0x80076378;
constexpr std::uint32_t kAngleTable = 0x8006CBF8;
constexpr std::uint32_t kMvmvaRotation = 0x4A49E012;
constexpr std::uint32_t kRecordBytes = 56;
// The primary pass stops once a record brought the list this far: after
// the 54th record.
constexpr std::uint32_t kLimitReached = 0x80071EBD;
// First byte past the 54 records, which is where the terminator goes: 0x800712F4 + 54 * 56 =
// 0x80071EC4.
constexpr std::uint32_t kDrawListEnd = list_memory::kDrawList + list_memory::kDrawRecords * kRecordBytes;
// Objects nearer than this cast a shadow.
constexpr std::int32_t kNearDepth = 0x1200;
// The longer of the two object lists' rooms (the primary's, up to the draw
// list); a list that never ends is stopped there.
constexpr std::uint32_t kMostObjects = (list_memory::kDrawList - 0x8006FCF4) / 4;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }
// Widens to 64 bits so that negating the most negative 32-bit value cannot overflow.
std::int64_t magnitude(std::int32_t value) { return value < 0 ? -static_cast<std::int64_t>(value) : value; }

// Each flag passed in is a static in run, so each problem is reported once per process, not once
// per list.
void reportOnce(bool& reported, std::string_view what, std::uint32_t objects) {
  if (reported) return;
  reported = true;
  quorin::warn("render", "object list at 0x{:08X}: {}; the rest is not drawn (reported once)", objects, what);
}

class ListBuilder {
 public:
  // The slope is read once per build from the presented view, so widening changes the horizontal
  // culling.
  ListBuilder(Core& core, const ListPass& pass)
      : core_(core), pass_(pass), slope_(zolte::presentedSlope(core)) {}

  void run();

 private:
  void loadCamera();
  // Writes the object's draw record at out_ and advances it, or skips it.
  void visit(std::uint32_t object);

  Core& core_;
  const ListPass& pass_;
  // Declared after core_, from which it is built; members are constructed in declaration order.
  const psx::present::EmitMemory emit_{core_};
  const frustum::HorizontalSlope slope_;
  std::int32_t camera_[3]{};
  rotation::Words cameraRotation_{};
  // Near list cursor; run stores it back to near_list::kCursorWord once the walk ends.
  std::uint32_t near_ = 0;
  std::uint32_t out_ = list_memory::kDrawList;
  // Mirrors register 3 (v1) as the guest routine would leave it. It is updated between culling
  // steps so that an early return leaves the same value, and run restores it on exit.
  std::uint32_t v1_ = 0;
};

void ListBuilder::run() {
  // The secondary pass resumes where the previous pass left the near list, while the primary
  // starts at its beginning.
  near_ = pass_.continueNear ? emit_.mem_r32(near_list::kCursorWord) : near_list::kStart;
  loadCamera();
  // Starting from the caller's v1 means a list where no object reaches a v1 update returns v1
  // unchanged.
  v1_ = core_.gpr[3];
  static bool longList = false;
  static bool fullList = false;
  std::uint32_t p = pass_.objects;
  for (std::uint32_t visited = 0;; ++visited, p += 4) {
    const std::uint32_t object = emit_.mem_r32(p);
    // The zero test comes before the length test, so a full room of objects followed by its
    // terminator is not reported.
    if (object == 0) break;
    if (visited == kMostObjects) {
      reportOnce(longList, "it does not end within its room", pass_.objects);
      break;
    }
    visit(object);
    // out_ is 0x80071E8C after 53 records and 0x80071EC4 after 54, so only the 54th record passes
    // kLimitReached and stops the primary pass.
    if (pass_.limit && out_ >= kLimitReached) break;
    // The secondary pass has no limit of its own, but a record past the
    // draw list's room would overwrite the object list being walked.
    if (out_ >= kDrawListEnd) {
      reportOnce(fullList, "more objects are drawn than the draw list holds", pass_.objects);
      break;
    }
  }
  // The zero word after the last record ends the draw list, even when nothing was written.
  emit_.mem_w32(out_, 0);
  emit_.mem_w32(near_list::kCursorWord, near_);
  // v0 always answers kResult, whatever was drawn.
  core_.gpr[2] = list_memory::kResult;
  core_.gpr[3] = v1_;
}

void ListBuilder::loadCamera() {
  for (std::uint32_t i = 0; i < 3; ++i) camera_[i] = s32(emit_.mem_r32(kCameraPosition + 4 * i));
  for (std::uint32_t i = 0; i < 5; ++i) cameraRotation_[i] = emit_.mem_r32(kCameraRotation + 4 * i);
}

void ListBuilder::visit(std::uint32_t o) {
  psx::cpu::Gte& gte = core_.gte();
  // Bit 8 is the low bit of the visibility byte, last frame's answer: an
  // object seen then keeps being drawn 512 units farther out.
  const std::uint32_t distance = emit_.mem_r16(o + 80);
  // The low byte times 256 is the half-size of the culling box: byte 10 with bit 8 set gives 2560
  // + 512 = 3072.
  const std::int32_t d = s32((distance & 0xFF) * 256 + ((distance & 0x100) != 0 ? 512 : 0));
  emit_.mem_w8(o + 81, 0);
  const std::uint32_t x = emit_.mem_r32(o + 12);
  const std::uint32_t y = emit_.mem_r32(o + 16);
  const std::uint32_t z = emit_.mem_r32(o + 20);
  // The 32-bit difference wraps before it is quartered, and the result is compared against the box
  // half-size d on both sides.
  const std::int32_t dx = s32(x - u32(camera_[0])) >> 2;
  if (dx <= -d || dx >= d) return;
  v1_ = z;
  // y is taken as camera minus object, the reverse of x and z.
  const std::int32_t dy = s32(u32(camera_[1]) - y) >> 2;
  if (s32(u32(dy) + u32(d)) <= 0) return;
  v1_ = u32(camera_[2]) - z;
  if (dy >= d) return;
  const std::int32_t dz = s32(v1_) >> 2;
  v1_ = u32(dz);
  if (dz >= d || s32(u32(dz) + u32(d)) < 1) return;

  // The halfword at 54 picks the model set, and the animation word's low byte picks model A within
  // it.
  const std::uint32_t modelSet = emit_.mem_r32(kModelTable + 4 * emit_.mem_r16(o + 54));
  const std::uint32_t animation = emit_.mem_r32(o + 60);
  const std::uint32_t modelA = emit_.mem_r32(modelSet + 56 + 4 * (animation & 0xFF));
  const std::uint32_t rotationWords[5] = {cameraRotation_[0], cameraRotation_[1], cameraRotation_[2],
                                          cameraRotation_[3], cameraRotation_[4]};
  // The camera matrix rotates the offset, which enters IR1 to IR3 in the order dy, dz, dx.
  gte.loadRotation(rotationWords);
  const std::int32_t r = emit_.mem_r8(modelA + 7);
  gte.writeData(reg::kIr1, u32(dy));
  gte.writeData(reg::kIr2, u32(dz));
  gte.writeData(reg::kIr3, u32(dx));
  gte.execute(kMvmvaRotation);
  const std::int32_t vx = s32(gte.readData(reg::kMac1));
  const std::int32_t vy = s32(gte.readData(reg::kMac2));
  const std::int32_t vz = s32(gte.readData(reg::kMac3));
  v1_ = u32(vz);
  // Objects past d along view depth, or more than 16r behind, are dropped.
  if (vz >= d || s32(u32(vz) + u32(16 * r)) < 1) return;

  // All four margins scale with the byte r read from model A.
  const frustum::SphereMargins margins{8 * r + r / 2 + 4 * r, 8 * r + r / 2 + r, 16 * r - r / 4 - r / 2, 5 * r};
  const std::int64_t z64 = vz;
  // The horizontal frustum test is done by cross-multiplication in 64 bits, so depth times slope
  // cannot overflow.
  if ((z64 + margins.acrossDepth) * slope_.ahead <= (magnitude(vx) - margins.across) * slope_.across) return;
  const std::uint32_t frameA = modelA + 36 + 8 * ((animation >> 16) & 0xFF);
  // Near objects whose word at 28 is negative join the near list before the vertical test, so they
  // are listed even if that test then culls them.
  if (vz < kNearDepth && s32(emit_.mem_r32(o + 28)) < 0) {
    near_ = near_list::append(emit_, near_, o, emit_.mem_r8(frameA + 6));
  }
  // Vertical culling uses a fixed 3:1 slope, not the presented one.
  if (z64 + margins.upDepth <= 3 * (magnitude(vy) - margins.up)) return;

  // The top flag bits record whether the object is wholly inside the frustum or only overlaps it.
  std::uint32_t flags = frustum::insideFrustum({vx, vy, vz}, margins, slope_) ? 0x40000000 : 0x80000000;
  std::uint32_t depthShift = emit_.mem_r8(modelA + 11);
  std::uint32_t frameB = 0;
  if (const std::uint32_t tween = emit_.mem_r8(o + 64); tween != 0) {
    flags |= tween << 8;
    const std::uint32_t modelB = emit_.mem_r32(modelSet + 56 + 4 * ((animation >> 8) & 0xFF));
    // A tweened record keeps the larger depth shift of its two models.
    depthShift = std::max<std::uint32_t>(depthShift, emit_.mem_r8(modelB + 11));
    frameB = modelB + 36 + 8 * (animation >> 24);
  }
  // 4|x| < 3z is a fixed 4:3 test, independent of slope_, so the visibility byte ignores widening.
  if (4 * (magnitude(vx) - margins.across) < 3 * (z64 + margins.acrossDepth)) emit_.mem_w8(o + 81, 1);

  const std::uint32_t angle = emit_.mem_r32(o + 68);
  // (angle >> 8) & 0x00FF0000 moves the angle word's top byte into bits 16 to 23, under the depth
  // shift in the top byte.
  emit_.mem_w32(out_, (depthShift << 24) + ((angle >> 8) & 0x00FF0000) + emit_.mem_r8(o + 87) + flags);
  emit_.mem_w32(out_ + 4, modelA);
  emit_.mem_w32(out_ + 8, frameA);
  emit_.mem_w32(out_ + 12, frameB);
  emit_.mem_w32(out_ + 16, u32(vx));
  emit_.mem_w32(out_ + 20, u32(vy));
  emit_.mem_w32(out_ + 24, u32(vz));
  emit_.mem_w16(out_ + 46, static_cast<std::uint16_t>((emit_.mem_r8(o + 75) & 0x3F) * 256 - u32(vz)));
  if (pass_.copyReflection) emit_.mem_w32(out_ + 48, emit_.mem_r32(o + 76));
  emit_.mem_w32(out_ + 52, o);

  // composeTabled writes into this copy, so the camera matrix shared by every object stays intact.
  rotation::Words words = cameraRotation_;
  const auto composed = rotation::composeTabled(core_, kAngleTable, {angle, replayFractionsOf(core_, o)}, words,
                                                rotation::Byte0Result::kArrayOnly, rotation::Byte1Rt12::kProduct);
  // With no composed value, v1 keeps the view depth.
  v1_ = composed.value_or(u32(vz));
  for (std::uint32_t i = 0; i < 4; ++i) emit_.mem_w32(out_ + 28 + 4 * i, words[i]);
  emit_.mem_w16(out_ + 44, static_cast<std::uint16_t>(words[4]));
  out_ += kRecordBytes;
}

// The pass is a template argument, so each override is a function of the core alone.
template <const ListPass& pass>
void listOverride(Core& core) {
  buildList(core, pass);
}

}  // namespace

// Fields in order: pc, name, object list, continueNear, limit, copyReflection.
constinit const ListPass kPrimaryListPass{0x8001F158, "zolte1-actor-list", 0x8006FCF4, false, true, false};
constinit const ListPass kSecondaryListPass{0x800208FC, "zolte1-secondary-actor-list", 0x80071EF4, true, false, true};

void registerListOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kPrimaryListPass.pc, kPrimaryListPass.name, listOverride<kPrimaryListPass>,
                                  psx::cpu::NativeReturn::Value);
  psx::cpu::installNativeOverride(core, kSecondaryListPass.pc, kSecondaryListPass.name,
                                  listOverride<kSecondaryListPass>, psx::cpu::NativeReturn::Value);
}

void buildList(Core& core, const ListPass& pass) {
  // The borrowed registers are spilled to the save area before any GTE work starts.
  zolte::guest_render_globals::spillBorrowedRegisters(core, kSaveArea);
  ListBuilder(core, pass).run();
}

}  // namespace zolte1::actors
