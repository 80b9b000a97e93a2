/*
 * Takes over the game's shadow routine natively. drawShadows fills scratchpad copies from the
 * render globals through begin, calls draw once for each near-list entry, and then end writes the
 * advanced primitive cursor back, so begin must come before any draw and end after the last. Each
 * draw aims the GTE at the object's ground point relative to the camera and tilts the camera
 * rotation by the object's angles. It then projects four corners around that point and culls by
 * depth, facing and the presented bounds. emitTriangles writes four textured triangles at the
 * scratchpad cursor and links each one into the game's depth bins.
 */
#include "titles/zolte1/render/mobile_shadows.h"

#include "game/render/depth_bins.h"
#include "game/render/guest_mobile_rotation.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/near_list.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::shadows {
namespace {

namespace reg = gte_register;
namespace rotation = zolte::guest_mobile_rotation;
namespace near_list = zolte1::actors::near_list;
using zolte1::terrain::kRenderGlobals;

constexpr std::uint32_t kRoutine = 0x80059F8C;
// Copied to the scratchpad once per frame: A is each triangle's first texture word and, plus
// 0x1F00, its third; B is its second.
constexpr std::uint32_t kTextureA = 0x80075EF8;
constexpr std::uint32_t kTextureB = 0x80075EFC;

// Scratchpad words.
constexpr std::uint32_t kScratchCamera = 0x1F800000;
constexpr std::uint32_t kScratchRotation = 0x1F80000C;
constexpr std::uint32_t kScratchTextureA = 0x1F800020;
constexpr std::uint32_t kScratchTextureB = 0x1F800024;
constexpr std::uint32_t kScratchCursor = 0x1F800028;
constexpr std::uint32_t kScratchTable = 0x1F80002C;
// Corners 0, 1, 2, 3 and 0 again, then their depths.
constexpr std::uint32_t kCorners = 0x1F800030;
// Five depths run parallel to the five corner slots, so triangle k reads corners k and k+1 and
// their depths without wrapping.
constexpr std::uint32_t kCornerDepths = 0x1F800044;
constexpr std::uint32_t kCornerSlots = 5;

using gte_register::kRtps;
using gte_register::kRtpt;
using gte_register::kNclip;
using gte_register::kVxy1;
using gte_register::kVz1;
using gte_register::kVxy2;
using gte_register::kVz2;
using gte_register::kSz1;
using gte_register::kSz2;

// The high byte counts the seven words after the tag, so a triangle packet is kTriangleBytes long.
constexpr std::uint32_t kTriangleTag = 0x07000000;
constexpr std::uint32_t kTriangleBytes = 32;
// GPU command 0x26, a textured semi-transparent triangle, with 0x80 in each channel; it is used up
// to view depth 3072.
constexpr std::uint32_t kNearColour = 0x26808080;
constexpr std::uint32_t kColourCommand = 0x26000000;

void drawShadows(Core& core) {
  const psx::present::EmitMemory memory{core};
  MobileShadows shadows(core, memory, zolte::presentedBounds(core, zolte1::terrain::kSharedFacts));
  shadows.begin();
  const std::uint32_t end = memory.mem_r32(near_list::kCursorWord);
  // The list holds at most its fixed capacity; an end word the walk never
  // meets there is a guest-data fault, and the walk stops at the capacity.
  std::uint32_t entry = near_list::kStart;
  for (; entry != end && entry < near_list::kEnd; entry += near_list::kEntryBytes) {
    shadows.draw(memory.mem_r32(entry), memory.mem_r32(entry + 4));
  }
  if (entry != end) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "object shadows: the near list's end 0x{:08X} lies outside the list; drawn up to its "
                   "capacity (reported once)", end);
    }
  }
  // Written back last so that the game's later primitives start after the shadow packets.
  shadows.end();
}

}  // namespace

MobileShadows::MobileShadows(Core& core, const psx::present::EmitMemory& memory,
                             const zolte::guest_terrain::ScreenBounds& bounds)
    : core_(core), memory_(memory), bounds_(bounds) {}

void MobileShadows::begin() {
  for (std::uint32_t k = 0; k < 3; ++k) {
    // Position words are quartered here, matching the quartered record coordinates that draw
    // subtracts.
    memory_.mem_w32(kScratchCamera + 4 * k, memory_.mem_r32(kRenderGlobals.cameraPosition + 4 * k) >> 2);
  }
  for (std::uint32_t k = 0; k < 5; ++k) {
    memory_.mem_w32(kScratchRotation + 4 * k, memory_.mem_r32(kRenderGlobals.cameraRotation + 4 * k));
  }
  memory_.mem_w32(kScratchTextureA, memory_.mem_r32(kTextureA));
  memory_.mem_w32(kScratchTextureB, memory_.mem_r32(kTextureB));
  memory_.mem_w32(kScratchCursor, memory_.mem_r32(kRenderGlobals.primitiveCursor));
  memory_.mem_w32(kScratchTable, memory_.mem_r32(kRenderGlobals.firstBin));
}

void MobileShadows::end() {
  memory_.mem_w32(kRenderGlobals.primitiveCursor, memory_.mem_r32(kScratchCursor));
}

void MobileShadows::draw(std::uint32_t record, std::uint32_t size) {
  psx::cpu::Gte& gte = core_.gte();
  rotation::Words words{};
  for (std::uint32_t k = 0; k < 5; ++k) {
    words[k] = memory_.mem_r32(kScratchRotation + 4 * k);
    gte.writeControl(reg::kRotation0 + k, words[k]);
  }
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  const std::uint32_t w = memory_.mem_r32(record + 28);
  if ((w & 0xFFFF) == 0) return;

  const std::uint32_t cx = memory_.mem_r32(kScratchCamera);
  const std::uint32_t cy = memory_.mem_r32(kScratchCamera + 4);
  const std::uint32_t cz = memory_.mem_r32(kScratchCamera + 8);
  // V0 is the vector from the camera to the object's ground point. Its low half is camera word 1
  // less the quartered record word at 16, and its high half is camera word 2 less w. VZ0 is the
  // quartered record word at 12 less camera word 0.
  gte.writeData(reg::kVxy0, cy + ((cz - w) << 16) - (memory_.mem_r32(record + 16) >> 2));
  gte.writeData(reg::kVz0, (memory_.mem_r32(record + 12) >> 2) - cx);
  gte.execute(kRtps);
  const std::uint32_t mac3 = gte.readData(reg::kMac3);
  // With zero translation the result is just the rotated vector; it becomes the translation, so
  // the corner offsets projected later land around the shadow's centre.
  gte.writeControl(reg::kTrx, gte.readData(reg::kMac1));
  gte.writeControl(reg::kTry, gte.readData(reg::kMac2));
  gte.writeControl(reg::kTrz, mac3);
  // Shadows deeper than 4095 in view space are not drawn; the fade below reaches zero there.
  if (static_cast<std::int32_t>(mac3) > 4095) return;

  // Bits 16-21 and 22-27 of w become the angle's high and low byte, each times four: w =
  // 0x00410000 gives 0x0404.
  const std::uint32_t angle = ((w >> 6) & 0xFC00) | ((w >> 20) & 0xFC);
  rotation::composeTabled(core_, kRenderGlobals.angleTable, {angle, 0}, words, rotation::Byte0Result::kArrayOnly,
                          rotation::Byte1Rt12::kTableOffset);
  for (std::uint32_t k = 0; k < 5; ++k) gte.writeControl(reg::kRotation0 + k, words[k]);

  // The first RTPS result still sits in the newest screen slot and in SZ3, so the centre and its
  // depth c are read before the RTPT overwrites them.
  const psx::gte::ProjectedVertex centre = gte.projected(2);
  const std::uint32_t c = gte.readData(reg::kSz3);

  // The corners lie on a diamond of radius size around the centre: +z, +x and -z here, with x in
  // the low half, and -x after the facing test.
  const std::uint32_t negative = 0u - size;
  gte.writeData(reg::kVxy0, 0);
  gte.writeData(reg::kVz0, size);
  gte.writeData(kVxy1, size);
  gte.writeData(kVz1, 0);
  gte.writeData(kVxy2, 0);
  gte.writeData(kVz2, negative);
  const auto trz = static_cast<std::int32_t>(gte.readControl(reg::kTrz));
  gte.execute(kRtpt);

  std::uint32_t colour = kNearColour;
  // From depth 3072 the grey falls linearly: 3072 gives 1024 >> 3 = 128, the same as kNearColour,
  // and 4095 gives 0.
  if (trz >= 3072) {
    const auto g = static_cast<std::uint32_t>((4096 - trz) >> 3);
    colour = kColourCommand | g << 16 | g << 8 | g;
  }
  memory_.storeVertex(kCorners, gte.projected(0));
  memory_.storeVertex(kCorners + 16, gte.projected(0));
  memory_.storeVertex(kCorners + 4, gte.projected(1));
  memory_.storeVertex(kCorners + 8, gte.projected(2));

  // NCLIP on the first three corners gives the diamond's facing; only the first two depths are
  // stored before the test.
  gte.execute(kNclip);
  const std::uint32_t sz1 = gte.readData(kSz1);
  memory_.mem_w32(kCornerDepths, sz1);
  memory_.mem_w32(kCornerDepths + 4, gte.readData(kSz2));
  // Seen from below.
  if (static_cast<std::int32_t>(gte.readData(reg::kMac0)) < 0) return;
  memory_.mem_w32(kCornerDepths + 8, gte.readData(reg::kSz3));
  memory_.mem_w32(kCornerDepths + 16, sz1);

  // The mask keeps -size in the x half and leaves y at zero, which gives the -x corner.
  gte.writeData(reg::kVxy0, negative & 0xFFFF);
  gte.writeData(reg::kVz0, 0);
  const std::int32_t bias = static_cast<std::int8_t>(memory_.mem_r8(record + 71));
  gte.execute(kRtps);

  const std::int32_t x = static_cast<std::int16_t>(centre.screen);
  // A zero word, a y of 240 or more, or a negative y (which makes the word large) drops the
  // shadow. So does an x that lies 8 or more pixels beyond either presented bound.
  if (centre.screen < 1 || centre.screen >= 0xF00000 || x + 8 <= bounds_.left || x - 8 >= bounds_.right) return;

  memory_.storeVertex(kCorners + 12, gte.projected(2));
  memory_.mem_w32(kCornerDepths + 12, gte.readData(reg::kSz3));
  if (trz > 1024) nudgeCorners(c);
  emitTriangles(centre, c, colour, bias);
}

void MobileShadows::nudgeCorners(std::uint32_t c) {
  // Slot 4 is nudged as well, so it stays equal to slot 0; a corner at exactly depth c keeps its
  // place.
  for (std::uint32_t k = 0; k < kCornerSlots; ++k) {
    const std::uint32_t d = memory_.mem_r32(kCornerDepths + 4 * k);
    if (d == c) continue;
    const psx::gte::ProjectedVertex corner = memory_.loadVertex(kCorners + 4 * k);
    const std::uint32_t moved = d < c ? corner.screen + 0x10000 : corner.screen - 0x10000;
    memory_.storeVertex(kCorners + 4 * k, corner.steppedTo(moved));
  }
}

void MobileShadows::emitTriangles(const psx::gte::ProjectedVertex& centre, std::uint32_t c, std::uint32_t colour,
                                  std::int32_t bias) {
  const std::uint32_t a = memory_.mem_r32(kScratchTextureA);
  const std::uint32_t b = memory_.mem_r32(kScratchTextureB);
  const std::uint32_t table = memory_.mem_r32(kScratchTable);
  std::uint32_t p = memory_.mem_r32(kScratchCursor);
  for (std::uint32_t k = 0; k < 4; ++k) {
    memory_.mem_w32(p + 4, colour);
    memory_.storeVertex(p + 8, centre);
    memory_.mem_w32(p + 12, a);
    memory_.storeVertex(p + 16, memory_.loadVertex(kCorners + 4 * k));
    memory_.mem_w32(p + 20, b);
    memory_.storeVertex(p + 24, memory_.loadVertex(kCorners + 4 * k + 4));
    memory_.mem_w32(p + 28, a + 0x1F00);
    memory_.mem_w32(p, kTriangleTag);
    const std::uint32_t f = memory_.mem_r32(kCornerDepths + 4 * k);
    const std::uint32_t g = memory_.mem_r32(kCornerDepths + 4 * k + 4);
    // The corners weigh one and a half and the centre one: f = g = c = 1024 gives 4096 >> 7 = 32,
    // less the bias.
    const std::int32_t bin = static_cast<std::int32_t>((f + g + c + ((f + g) >> 1)) >> 7) - bias;
    // Bin -1 is the pair before bin 0, the table's first; beyond the table's
    // last bin a deep shadow, or one of a wild bias, is dropped too.
    if (bin < -1) continue;
    if (bin + 1 >= static_cast<std::int32_t>(zolte::depth_bins::kPublishedCapacity)) {
      static bool reported = false;
      if (!reported) {
        reported = true;
        quorin::warn("render", "object shadows: bin {} lies past the depth bins; the triangle is dropped "
                     "(reported once)", bin);
      }
      continue;
    }
    zolte::depth_bins::linkIntoBin(memory_, table + 8 + 8 * static_cast<std::uint32_t>(bin), p, p);
    // Only a linked triangle advances the cursor, so a dropped triangle's packet is overwritten by
    // the next one.
    p += kTriangleBytes;
  }
  memory_.mem_w32(kScratchCursor, p);
}

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kRoutine, "zolte1-mobile-shadows", drawShadows,
                                  psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::shadows
