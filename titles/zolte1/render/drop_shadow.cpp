/*
 * Takes over the game's drop-shadow routine with a native override that draws the player's shadow
 * as a fan of subtractive Gouraud triangles. draw projects the shadow centre and keeps its
 * camera-space vector as the GTE translation, then rotates the camera rotation by the player's
 * yaw. It next stages a ring of radii, blending the current and next animation frames when there
 * is a blend weight, and a ring of heights, then projects the ring points and links one triangle
 * per segment into the depth bins. These steps must run in that order, since each reads the GTE
 * state or the staging words the previous one left. end returns the two result words in gpr 2 and
 * 3. When the switch-off word is positive, draw only loads the result from the centre words.
 */
#include "titles/zolte1/render/drop_shadow.h"

#include "game/render/depth_bins.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/paired_actor.h"

namespace zolte1::shadow {
namespace {

namespace reg = zolte1::gte_register;
namespace paired = zolte1::actors::paired_memory;

constexpr std::uint32_t kRoutine = 0x80059A48;

// The game's shadow state.
constexpr std::uint32_t kSwitchedOff = 0x8007AA34;
constexpr std::uint32_t kCentre = 0x8007AA20;
constexpr std::uint32_t kBinOffset = 0x8007AA2C;
constexpr std::uint32_t kRingHeightWords = 0x8007AA10;
constexpr std::uint32_t kShrinkWords = 0x8007AA18;
constexpr std::uint32_t kRingDirections = 0x8006E268;

// Byte 2 of part 0's angle word: the player's yaw.
constexpr std::uint32_t kYaw = paired::kAngles + 2;

using gte_register::kRtps;
constexpr std::uint32_t kRotateV0 = 0x4A486012;
constexpr std::uint32_t kGpl = 0x4BA0003E;

// Segment chain words: a draw mode of subtractive blending, then the
// semi-transparent Gouraud triangle, dark grey at the centre, black at the rim.
constexpr std::uint32_t kSubtractiveMode = 0xE1000640;
constexpr std::uint32_t kTriangleLength = 0x06000000;
constexpr std::uint32_t kCentreColour = 0x32608080;

std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
std::uint32_t u32(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// The frame data of part 0's current (slot 0) or next (slot 1) frame.
std::uint32_t frameData(const psx::present::EmitMemory& memory, std::uint32_t slot) {
  // The slot's animation byte selects a header from the model table, and the frame byte selects a
  // word in it. That word is doubled and masked to an even offset below 4 MiB, and the callers
  // read it as an address.
  const std::uint32_t animation = memory.mem_r8(paired::kAnimations + slot);
  const std::uint32_t table = memory.mem_r32(paired::kModelTable);
  const std::uint32_t header = memory.mem_r32(table + paired::kHeaderTable + 4 * animation);
  const std::uint32_t frame = memory.mem_r8(paired::kFrames + slot);
  return (memory.mem_r32(header + paired::kHeaderFrames + 4 * frame) * 2) & 0x3FFFFE;
}

void drawShadow(Core& core) {
  const psx::present::EmitMemory memory{core};
  DropShadow shadow(core, memory);
  // end reads the result that draw leaves behind, so it must come after draw.
  shadow.draw();
  shadow.end();
}

}  // namespace

DropShadow::DropShadow(Core& core, const psx::present::EmitMemory& memory) : core(&core), memory(memory) {}

void DropShadow::draw() {
  if (s32(memory.mem_r32(kSwitchedOff)) > 0) {
    result = {memory.mem_r32(kCentre + 4), memory.mem_r32(kCentre + 8)};
    return;
  }
  placeCentre();
  stageRadii();
  stageRing();
  projectRing();
  drawSegments();
}

void DropShadow::placeCentre() {
  psx::cpu::Gte& gte = core->gte();
  std::uint32_t camera[5];
  for (std::uint32_t i = 0; i < 5; ++i) camera[i] = memory.mem_r32(paired::kCameraRotation + 4 * i);
  gte.loadRotation(camera);
  gte.loadTranslation({0, 0, 0});
  const auto coordinate = [&](std::uint32_t base, std::uint32_t axis) { return memory.mem_r32(base + 4 * axis); };
  const std::uint32_t eye = paired::kCameraPosition;
  // With zero translation, the vector projected is (eye.y - centre.y, eye.z - centre.z, centre.x -
  // eye.x), matching the packing of the GTE's V0 halves.
  gte.writeData(reg::kVz0, coordinate(kCentre, 0) - coordinate(eye, 0));
  gte.writeData(reg::kVxy0, (coordinate(eye, 2) - coordinate(kCentre, 2)) << 16 |
                                ((coordinate(eye, 1) - coordinate(kCentre, 1)) & 0xFFFF));
  gte.execute(kRtps);
  centre = gte.projected(2);
  centreDepth = gte.readData(reg::kSz3);
  // The rotated centre from MAC1–3 becomes the translation, so every later RTPS projects a ring
  // point as an offset around the centre.
  gte.writeControl(reg::kTrz, gte.readData(reg::kMac3));
  gte.writeControl(reg::kTry, gte.readData(reg::kMac2));
  gte.writeControl(reg::kTrx, gte.readData(reg::kMac1));

  // The player's yaw turns the camera rotation: columns 1 and 3 become the
  // rotation of (c, 0, s) and (-s, 0, c); column 2 stays.
  const std::uint32_t yaw = memory.mem_r8(kYaw);
  const std::uint32_t sine = memory.mem_r16(paired::kSine + 2 * yaw);
  const std::uint32_t cosine = memory.mem_r16(paired::kCosine + 2 * yaw);
  const auto column = [&](std::uint32_t x, std::uint32_t z) {
    gte.writeData(reg::kVxy0, x & 0xFFFF);
    gte.writeData(reg::kVz0, z);
    gte.execute(kRotateV0);
    return std::array<std::uint32_t, 3>{gte.readData(reg::kIr1) & 0xFFFF, gte.readData(reg::kIr2) & 0xFFFF,
                                        gte.readData(reg::kIr3) & 0xFFFF};
  };
  const auto first = column(cosine, sine);
  // The sine half is sign-extended before negation, so the 16-bit x half written by column holds
  // -s.
  const auto third = column(0u - u32(static_cast<std::int16_t>(sine)), cosine);
  const std::uint32_t r12 = camera[0] >> 16;
  const std::uint32_t r22 = camera[2] & 0xFFFF;
  const std::uint32_t r32 = camera[3] >> 16;
  // In the GTE's five-word packing the turned columns 1 and 3 go into RT11/RT21/RT31 and
  // RT13/RT23/RT33, while the camera's RT12, RT22 and RT32 are kept.
  const std::uint32_t turned[5] = {first[0] | r12 << 16, third[0] | first[1] << 16, r22 | third[1] << 16,
                                   first[2] | r32 << 16, third[2]};
  gte.loadRotation(turned);
}

void DropShadow::stageRadii() {
  psx::cpu::Gte& gte = core->gte();
  const std::uint32_t weight = memory.mem_r8(paired::kWeights);
  std::uint32_t data = frameData(memory, 0);
  if (weight != 0) {
    const std::uint32_t next = frameData(memory, 1);
    memory.mem_w32(kRadii, memory.mem_r32(data));
    memory.mem_w32(kRadii + 4, memory.mem_r32(data + 4));
    memory.mem_w32(kRadii + 8, memory.mem_r32(next));
    memory.mem_w32(kRadii + 12, memory.mem_r32(next + 4));
    // Three bytes a step on the GTE's colour interpolation: nine bytes are
    // formed, the ninth overwriting a next-frame radius no longer needed.
    for (std::uint32_t j = 0; j < 3; ++j) {
      const std::uint32_t at = kRadii + 3 * j;
      const auto loadBytes = [&](std::uint32_t from) {
        for (std::uint32_t i = 0; i < 3; ++i) gte.writeData(reg::kIr1 + i, memory.mem_r8(from + i));
      };
      // Each byte is weighted by 16 - weight for the current frame and by weight for the next, and
      // >> 4 brings the sum back to a byte. Example: weight 4 with bytes 40 and 80 gives (480 +
      // 320) >> 4 = 50.
      gte.writeData(reg::kIr0, 16 - weight);
      loadBytes(at);
      gte.execute(reg::kGpf);
      gte.writeData(reg::kIr0, weight);
      loadBytes(at + 8);
      gte.execute(kGpl);
      for (std::uint32_t i = 0; i < 3; ++i) {
        memory.mem_w8(at + i, static_cast<std::uint8_t>(gte.readData(reg::kMac1 + i) >> 4));
      }
    }
    data = kRadii;
  }
  const std::uint32_t outline = memory.mem_r32(data);
  const std::uint32_t rest = memory.mem_r32(data + 4);
  memory.mem_w32(kRadii + 4, rest);
  memory.mem_w32(kRadii, outline);
  // Byte 8 repeats byte 0, so the ring loop's read of entry k + 1 closes back on the first radius;
  // the heights at kHeights + 8 do the same.
  memory.mem_w32(kRadii + 8, outline);
}

void DropShadow::stageRing() {
  memory.mem_w32(kHeights + 4, memory.mem_r32(kRingHeightWords + 4));
  memory.mem_w32(kHeights, memory.mem_r32(kRingHeightWords));
  memory.mem_w32(kHeights + 8, memory.mem_r32(kRingHeightWords));
  const bool shrink = (memory.mem_r32(kShrinkWords + 4) | memory.mem_r32(kShrinkWords)) != 0;
  // Shrinking keeps three quarters, so 40 becomes 30; the arithmetic shift keeps negative heights
  // negative.
  const auto shrunk = [&](std::int32_t value) { return shrink ? (3 * value) >> 2 : value; };
  // Eight staged values become sixteen ring entries: the even entries are the values themselves
  // and the odd entries are the midpoints to the next value.
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::int32_t r = shrunk(memory.mem_r8(kRadii + k));
    const std::int32_t rNext = shrunk(memory.mem_r8(kRadii + k + 1));
    const std::int32_t h = shrunk(static_cast<std::int8_t>(memory.mem_r8(kHeights + k)));
    const std::int32_t hNext = shrunk(static_cast<std::int8_t>(memory.mem_r8(kHeights + k + 1)));
    memory.mem_w8(kRingRadii + 2 * k, static_cast<std::uint8_t>(r));
    memory.mem_w8(kRingRadii + 2 * k + 1, static_cast<std::uint8_t>((r + rNext) >> 1));
    memory.mem_w8(kRingHeights + 2 * k, static_cast<std::uint8_t>(h));
    memory.mem_w8(kRingHeights + 2 * k + 1, static_cast<std::uint8_t>((h + hNext) >> 1));
  }
}

void DropShadow::projectRing() {
  psx::cpu::Gte& gte = core->gte();
  for (std::uint32_t n = 0; n < kSegments; ++n) {
    const std::uint32_t d = memory.mem_r32(kRingDirections + 4 * n);
    const std::int32_t r = memory.mem_r8(kRingRadii + n);
    const std::int32_t h = static_cast<std::int8_t>(memory.mem_r8(kRingHeights + n));
    // Both halves of a direction word are scaled by the radius over 1024: a half of 1024 with
    // radius 40 gives 40. The height is placed at h << 18, which puts h * 4 in V0's y half.
    gte.writeData(reg::kVz0, u32((static_cast<std::int16_t>(d) * r) >> 10));
    gte.writeData(reg::kVxy0, u32(h) << 18 | (u32(((s32(d) >> 16) * r) >> 10) & 0xFFFF));
    gte.execute(kRtps);
    memory.storeVertex(kRingPoints + 8 * n, gte.projected(2));
    memory.mem_w32(kRingPoints + 8 * n + 4, gte.readData(reg::kSz3));
  }
}

void DropShadow::drawSegments() {
  const std::uint32_t table = memory.mem_r32(paired::kFirstBin);
  std::uint32_t c = memory.mem_r32(paired::kPrimitiveCursor);
  const std::int32_t offset = s32(memory.mem_r32(kBinOffset));
  // The first ring point and its depth are repeated at the closing point, and the result hands
  // that address back to the game.
  memory.storeVertex(kClosingPoint, memory.loadVertex(kRingPoints));
  memory.mem_w32(kClosingPoint + 4, memory.mem_r32(kRingPoints + 4));
  for (std::uint32_t k = 0; k < kSegments; ++k) {
    const std::uint32_t at = kRingPoints + 8 * k;
    const psx::gte::ProjectedVertex from = memory.loadVertex(at);
    const psx::gte::ProjectedVertex to = memory.loadVertex(at + 8);
    const std::uint32_t s = memory.mem_r32(at + 4) + memory.mem_r32(at + 12);
    // XOR clears the 0x80 region bits and sets a count of 2 in the top byte, and + 12 links the
    // mode packet on to the triangle at c + 12.
    memory.mem_w32(c, (c ^ 0x82000000u) + 12);
    memory.mem_w32(c + 4, kSubtractiveMode);
    memory.mem_w32(c + 8, 0);
    memory.mem_w32(c + 12, kTriangleLength);
    memory.mem_w32(c + 16, kCentreColour);
    memory.storeVertex(c + 20, centre);
    memory.mem_w32(c + 24, 0);
    memory.storeVertex(c + 28, from);
    memory.mem_w32(c + 32, 0);
    memory.storeVertex(c + 36, to);
    // The offset word is the game's; a wild one would link past the table.
    const std::int64_t bin = std::int64_t{s32((s + (s >> 1) + centreDepth) >> 9)} - offset;
    // A dropped segment leaves the cursor in place, so the next segment writes over its words.
    if (bin < 0) continue;
    if (bin >= std::int64_t{zolte::depth_bins::kPublishedCapacity}) {
      static bool reported = false;
      if (!reported) {
        reported = true;
        quorin::warn("render", "drop shadow: bin {} lies past the depth bins; the segment is dropped (reported once)",
                     bin);
      }
      continue;
    }
    // Bin entries are 8 bytes apart. The chain is linked with c as its first packet and c + 12 as
    // its last.
    zolte::depth_bins::linkIntoBin(memory, table + 8 * static_cast<std::uint32_t>(bin), c, c + 12);
    c += kSegmentBytes;
  }
  // The advanced cursor is stored back so later primitives follow these segments.
  memory.mem_w32(paired::kPrimitiveCursor, c);
  result = {kClosingPoint, centre.screen};
}

void DropShadow::end() {
  core->gpr[2] = result[0];
  core->gpr[3] = result[1];
}

void registerOverrides(Core& core) {
  // The override returns a value, and end has already placed it in gpr 2 and 3.
  psx::cpu::installNativeOverride(core, kRoutine, "zolte1-drop-shadow", drawShadow, psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::shadow
