/*
 * Replaces the game's rescue star routine with a native draw that writes the same packets.
 * drawStar runs draw and then end. placeCentre sets the GTE translation and the star's rotation.
 * projectPoints uses that state to project eight body points and eight spike points into the
 * scratchpad. drawTriangles reads those points back to write one draw-mode packet and sixteen flat
 * triangles, linking each one on its own into the overlay bin. end leaves the registers that the
 * game's routine leaves.
 */
#include "titles/zolte1/render/rescue_star.h"

#include "game/render/depth_bins.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::rescue_star {
namespace {

namespace reg = gte_register;
using zolte1::terrain::kRenderGlobals;

constexpr std::uint32_t kRoutine = 0x80058864;
constexpr std::uint32_t kCentre = 0x8007624C;
constexpr std::uint32_t kRotation = 0x80076258;
constexpr std::uint32_t kRadius = 0x8007626C;
constexpr std::uint32_t kBrightness = 0x80076273;
constexpr std::uint32_t kSine = 0x8006CBF8;
constexpr std::uint32_t kCosine = 0x8006CC78;

// Scratchpad: the copy of body point 7 at kPoints, body points k at
// kPoints + 4 + 4k, spike points k at kPoints + 36 + 4k.
constexpr std::uint32_t kPoints = 0x1F800000;
// A copy of body point 7 sits just before body point 0. Triangle k can then read its two body
// corners as the consecutive words kPoints + 4k and kPoints + 4k + 4, which closes the ring at k =
// 0.
constexpr std::uint32_t kBodyPoints = kPoints + 4;
constexpr std::uint32_t kSpikePoints = kPoints + 36;
constexpr std::uint32_t kPointCount = 8;
// The word just past the last spike point: kSpikePoints + 4 × 8 = kPoints + 0x44.
constexpr std::uint32_t kResult = 0x1F800044;

using gte_register::kRtps;
using gte_register::kMvmvaRotation;

constexpr std::uint32_t kDrawModeTag = 0x02000000;
constexpr std::uint32_t kAdditiveDrawMode = 0xE1000620;
constexpr std::uint32_t kTriangleTag = 0x04000000;
constexpr std::uint32_t kFlatTranslucent = 0x22000000;
// One 12-byte draw-mode packet and eight 40-byte pairs of 20-byte triangles: 12 + 8 × 40 = 332.
constexpr std::uint32_t kPacketBytes = 332;

void loadRotation(psx::cpu::Gte& gte, const psx::present::EmitMemory& memory, std::uint32_t address) {
  std::uint32_t words[5];
  memory.readWords(address, words);
  gte.loadRotation(words);
}

void drawStar(Core& core) {
  const psx::present::EmitMemory memory{core};
  RescueStar star(core, memory);
  star.draw();
  star.end();
}

}  // namespace

RescueStar::RescueStar(Core& core, const psx::present::EmitMemory& memory) : core(&core), memory(memory) {}

// The order matters: projection needs the translation and rotation that placeCentre leaves in the
// GTE, and the triangles read the points that projectPoints stores.
void RescueStar::draw() {
  placeCentre();
  projectPoints();
  drawTriangles();
}

void RescueStar::placeCentre() {
  psx::cpu::Gte& gte = core->gte();
  loadRotation(gte, memory, kRenderGlobals.cameraRotation);
  const std::uint32_t camera = kRenderGlobals.cameraPosition;
  // The offset between camera and centre, with the axis order and signs the routine uses, is
  // turned by the camera rotation. Its MAC results become the translation, so points given
  // relative to the star's centre project into the view.
  gte.writeData(reg::kIr3, memory.mem_r32(kCentre) - memory.mem_r32(camera));
  gte.writeData(reg::kIr1, memory.mem_r32(camera + 4) - memory.mem_r32(kCentre + 4));
  gte.writeData(reg::kIr2, memory.mem_r32(camera + 8) - memory.mem_r32(kCentre + 8));
  gte.execute(kMvmvaRotation);
  gte.writeControl(reg::kTrx, gte.readData(reg::kMac1));
  gte.writeControl(reg::kTry, gte.readData(reg::kMac2));
  gte.writeControl(reg::kTrz, gte.readData(reg::kMac3));
  // From here the star's own rotation turns its points; the origin projects to the centre that
  // every body triangle shares.
  loadRotation(gte, memory, kRotation);
  gte.writeData(reg::kVxy0, 0);
  gte.writeData(reg::kVz0, 0);
  gte.execute(kRtps);
  centre = gte.projected(2);
}

void RescueStar::projectPoints() {
  psx::cpu::Gte& gte = core->gte();
  const auto radius = static_cast<std::int32_t>(memory.mem_r32(kRadius));
  // A point at angle offset / 2 of the star's circle, in its y = 0 plane.
  const auto project = [&](std::uint32_t offset, int shift) {
    const std::int32_t c = static_cast<std::int16_t>(memory.mem_r16(kCosine + offset));
    const std::int32_t s = static_cast<std::int16_t>(memory.mem_r16(kSine + offset));
    // Multiplies in unsigned so that a large product wraps instead of overflowing a signed int.
    const auto product = [](std::int32_t a, std::int32_t b) {
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    };
    // A shift of 10 instead of 12 puts the spike points four times as far from the centre as the
    // body points.
    gte.writeData(reg::kVz0, static_cast<std::uint32_t>(product(c, radius) >> shift));
    gte.writeData(reg::kVxy0, static_cast<std::uint32_t>(product(s, radius) >> shift));
    gte.execute(kRtps);
    return gte.projected(2);
  };
  // Body point k reads table entry 224 - 32k and spike point k reads entry 240 - 32k. Each spike
  // therefore lies halfway between body points k - 1 and k, the two corners its triangle shares.
  for (std::uint32_t k = 0; k < kPointCount; ++k) memory.storeVertex(kBodyPoints + 4 * k, project(448 - 64 * k, 12));
  memory.storeVertex(kPoints, memory.loadVertex(kBodyPoints + 4 * (kPointCount - 1)));
  for (std::uint32_t k = 0; k < kPointCount; ++k) memory.storeVertex(kSpikePoints + 4 * k, project(480 - 64 * k, 10));
}

void RescueStar::drawTriangles() {
  const std::uint32_t p = memory.mem_r32(kRenderGlobals.primitiveCursor);
  const auto link = [&](std::uint32_t packet) {
    zolte::depth_bins::linkIntoBin(memory, memory.mem_r32(kRenderGlobals.overlayBin), packet, packet);
  };
  memory.mem_w32(p + 8, 0);
  memory.mem_w32(p + 4, kAdditiveDrawMode);
  memory.mem_w32(p, kDrawModeTag);
  link(p);
  // The brightness byte fills red, green and blue alike: 0x40 gives 0x00404040, with the flat
  // translucent command byte ORed on top.
  const std::uint32_t colour = memory.mem_r8(kBrightness) * 0x10101u | kFlatTranslucent;
  for (std::uint32_t k = 0; k < kPointCount; ++k) {
    // Pair k starts 40 bytes on, after the 12-byte draw-mode packet. Its spike triangle is at +12
    // and its body triangle at +32, each a tag, a colour and three vertices.
    const std::uint32_t a = p + 40 * k;
    const std::uint32_t spike = a + 12;
    const std::uint32_t body = a + 32;
    memory.mem_w32(spike + 4, colour);
    memory.storeVertex(spike + 8, memory.loadVertex(kPoints + 4 * k));
    memory.storeVertex(spike + 12, memory.loadVertex(kPoints + 4 * k + 4));
    memory.storeVertex(spike + 16, memory.loadVertex(kSpikePoints + 4 * k));
    // The tag's top byte counts the four words after it, and each tag is written after its
    // packet's body.
    memory.mem_w32(spike, kTriangleTag);
    memory.mem_w32(body + 4, colour);
    memory.storeVertex(body + 8, memory.loadVertex(kPoints + 4 * k));
    memory.storeVertex(body + 12, memory.loadVertex(kPoints + 4 * k + 4));
    memory.storeVertex(body + 16, centre);
    memory.mem_w32(body, kTriangleTag);
    link(spike);
    link(body);
  }
  // The cursor moves past all 332 bytes, so the next primitive starts after the star's last
  // triangle.
  memory.mem_w32(kRenderGlobals.primitiveCursor, p + kPacketBytes);
}

void RescueStar::end() {
  // Both v0 and v1 end at the word just past the spike points.
  core->gpr[2] = kResult;
  core->gpr[3] = kResult;
}

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kRoutine, "zolte1-rescue-star", drawStar, psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::rescue_star
