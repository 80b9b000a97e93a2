/*
 * Replaces the game's flame-breath routine natively: drawFlame saves the borrowed registers, then
 * FlameTrails draws and end hands back two result words. draw reads the bin table and packet
 * cursor, places the anchor so later projections run in the part rotation around it, and draws
 * parts from the highest down. Each part projects a four-triangle tip pyramid, which cancels the
 * part when too near, then walks its samples backwards, emitting one textured quad per step.
 * Packets are built at the shared cursor, which advances only for linked packets and is written
 * back at the end.
 */
#include "titles/zolte1/render/flame_trails.h"

#include "game/render/depth_bins.h"
#include "game/render/guest_render_globals.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/gte_registers.h"
#include "titles/zolte1/render/terrain_facts.h"

namespace zolte1::flame {
namespace {

namespace reg = gte_register;
using psx::gte::ProjectedVertex;
using zolte1::terrain::kRenderGlobals;

constexpr std::uint32_t kRoutine = 0x80058D64;
// Anchor position as three 32-bit words x, y, z, read beside the camera position in placeAnchor.
constexpr std::uint32_t kAnchor = 0x800786C8;
constexpr std::uint32_t kPartRotation = 0x80078780;
// Any nonzero word selects the wide flame: wider tips and ribbons, the second set of tip colours
// and the second texture pair.
constexpr std::uint32_t kWideSwitch = 0x80078764;
// kStages and kTails hold one signed byte per part, eight each.
constexpr std::uint32_t kStages = 0x800786E8;
constexpr std::uint32_t kTails = 0x800786F0;
// Two stage-word tables, the late parts' table 128 bytes after the early one, indexed by stage.
constexpr std::uint32_t kStageWords = 0x8006D948;
// Sample blocks: 192 bytes for each of parts 0-3, then 256 bytes for each of parts 4-7, starting
// at offset 768.
constexpr std::uint32_t kSamples = 0x8006DAA8;
// Two sets of four tip colours, 16 bytes apart, chosen by the wide flag.
constexpr std::uint32_t kTipColours = 0x8006E1A8;
// Two pairs of left and right texture words, 8 bytes apart, chosen by the wide flag.
constexpr std::uint32_t kRibbonTexture = 0x800786D8;
constexpr std::uint32_t kSine = 0x8006CBF8;
// The cosine table begins 128 bytes, 64 entries, after the sine table.
constexpr std::uint32_t kCosine = 0x8006CC78;
constexpr std::uint32_t kPartCount = 8;

using gte_register::kRtps;
using gte_register::kRtpt;
using gte_register::kNclip;
using gte_register::kMvmvaRotation;
using gte_register::kVxy1;
using gte_register::kVz1;
using gte_register::kVxy2;
using gte_register::kVz2;
using gte_register::kSxy1;
using gte_register::kSxy2;
using gte_register::kSz1;
using gte_register::kSz2;

// The tag's top byte, 6, counts the words after it in the 28-byte packet: three colour and vertex
// pairs.
constexpr std::uint32_t kTipTag = 0x06000000;
constexpr std::uint32_t kTipBytes = 28;
// Ribbon packets carry 12 words after the tag, four colour, vertex and texture triples, 52 bytes
// in all.
constexpr std::uint32_t kRibbonTag = 0x0C000000;
constexpr std::uint32_t kRibbonCommand = 0x3E000000;
constexpr std::uint32_t kRibbonBytes = 52;

// One 8-byte sample: z and x' in word 0, y' and the angle in word 1; its
// point is (-x', -y', z).
struct Sample {
  std::int32_t z = 0;
  std::int32_t x = 0;  // x'
  std::int32_t y = 0;  // y'
  std::uint32_t angle = 0;
};

// Each halfword is sign-extended; the angle keeps only the low byte of word 1's upper half, so it
// stays within 256 table steps.
Sample readSample(const psx::present::EmitMemory& memory, std::uint32_t address) {
  const std::uint32_t w0 = memory.mem_r32(address);
  const std::uint32_t w1 = memory.mem_r32(address + 4);
  return {static_cast<std::int16_t>(w0), static_cast<std::int16_t>(w0 >> 16), static_cast<std::int16_t>(w1),
          (w1 >> 16) & 0xFF};
}

// y goes to the upper halfword and x to the lower: x = -3, y = 5 gives 0x0005FFFD.
std::uint32_t packXy(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFF);
}

std::int32_t sineOf(const psx::present::EmitMemory& memory, std::uint32_t angle) {
  return static_cast<std::int16_t>(memory.mem_r16(kSine + 2 * angle));
}

std::int32_t cosineOf(const psx::present::EmitMemory& memory, std::uint32_t angle) {
  return static_cast<std::int16_t>(memory.mem_r16(kCosine + 2 * angle));
}

// The grey of a ribbon's brightness as a packed word, in the guest's 32-bit
// arithmetic (a negative brightness smears into the upper bytes).
std::uint32_t grey(std::int32_t f) {
  // For f = 108 each of the three low bytes is 0x6C, giving 0x6C6C6C.
  const auto u = static_cast<std::uint32_t>(f);
  return (u * 65536) | (u * 256) | u;
}

void loadRotation(psx::cpu::Gte& gte, const psx::present::EmitMemory& memory, std::uint32_t address) {
  std::uint32_t words[5];
  memory.readWords(address, words);
  gte.loadRotation(words);
}

// Builds a vertex from a packed screen word alone, its float place derived from that word.
ProjectedVertex placedWord(std::uint32_t screen) {
  ProjectedVertex vertex;
  vertex.screen = screen;
  psx::gte::vertexPos(screen, vertex.x, vertex.y);
  return vertex;
}

void drawFlame(Core& core) {
  // The borrowed guest registers are saved first; end must follow draw so v0 and v1 carry the
  // routine's result.
  zolte::guest_render_globals::spillBorrowedRegisters(core, kRenderGlobals.saveArea);
  const psx::present::EmitMemory memory{core};
  FlameTrails trails(core, memory);
  trails.draw();
  trails.end();
}

}  // namespace

FlameTrails::FlameTrails(Core& core, const psx::present::EmitMemory& memory) : core(&core), memory(memory) {}

void FlameTrails::draw() {
  // table is the first bin pair; a packet for bin b is linked at table + 8 × b.
  table = memory.mem_r32(kRenderGlobals.firstBin);
  cursor = memory.mem_r32(kRenderGlobals.primitiveCursor);
  placeAnchor();
  wide = memory.mem_r32(kWideSwitch) != 0 ? 1 : 0;
  // Higher parts first, so lower parts end later in shared bins.
  for (std::uint32_t p = kPartCount; p-- > 0;) drawPart(p);
  // Written back so the game's later packets follow the ones emitted here.
  memory.mem_w32(kRenderGlobals.primitiveCursor, cursor);
}

void FlameTrails::placeAnchor() {
  psx::cpu::Gte& gte = core->gte();
  loadRotation(gte, memory, kRenderGlobals.cameraRotation);
  gte.writeControl(reg::kTrx, 0);
  gte.writeControl(reg::kTry, 0);
  gte.writeControl(reg::kTrz, 0);
  const std::uint32_t camera = kRenderGlobals.cameraPosition;
  // Offsets go in permuted: IR3 takes anchor x minus camera x, while IR1 and IR2 take camera minus
  // anchor in y and z.
  gte.writeData(reg::kIr3, memory.mem_r32(kAnchor) - memory.mem_r32(camera));
  gte.writeData(reg::kIr1, memory.mem_r32(camera + 4) - memory.mem_r32(kAnchor + 4));
  gte.writeData(reg::kIr2, memory.mem_r32(camera + 8) - memory.mem_r32(kAnchor + 8));
  gte.execute(kMvmvaRotation);
  const std::uint32_t mac1 = gte.readData(reg::kMac1);
  const std::uint32_t mac2 = gte.readData(reg::kMac2);
  const std::uint32_t mac3 = gte.readData(reg::kMac3);
  // The rotated offset becomes the translation, so every later RTPS and RTPT places part-space
  // points around the anchor in view space.
  gte.writeControl(reg::kTrz, mac3);
  gte.writeControl(reg::kTry, mac2);
  gte.writeControl(reg::kTrx, mac1);
  // Stays the routine's result unless a later tip or ribbon replaces it.
  result = {mac2, mac3};
  // From here on the rotation is the part's, not the camera's, while the anchor translation set
  // above stays.
  loadRotation(gte, memory, kPartRotation);
}

void FlameTrails::drawPart(std::uint32_t part) {
  const std::int32_t stage = static_cast<std::int8_t>(memory.mem_r8(kStages + part));
  const std::int32_t tail = static_cast<std::int8_t>(memory.mem_r8(kTails + part));
  if (stage <= 0) return;
  // Parts 4-7 read the second stage-word table and own 256-byte blocks: part 5 starts at 1024 with
  // limit 256, part 2 at 384 with limit 192.
  const bool late = part >= 4;
  const std::uint32_t stageWord =
      memory.mem_r32(kStageWords + (late ? 128 : 0) + 4 * static_cast<std::uint32_t>(stage));
  // The stage word's top byte picks the tip sample within the block, 8 bytes per sample.
  const std::uint32_t tipOffset = (stageWord >> 24) * 8;
  const std::uint32_t base = late ? 256 * part - 256 : 192 * part;
  const std::uint32_t limit = late ? 256 : 192;
  const std::uint32_t head = kSamples + base + tipOffset;
  // The tip must lie within the tail's offset and inside the block: with tail 10 the offset may be
  // at most 80.
  const bool tipOk = static_cast<std::int32_t>(tipOffset) <= 8 * tail && tipOffset < limit;
  // A tip too near the camera cancels the ribbon as well; a tip that is not drawn still lets the
  // ribbon draw.
  if (tipOk && !drawTip(head)) return;
  drawRibbon({head, kSamples + base + static_cast<std::uint32_t>(8 * tail), stageWord}, tipOk);
}

bool FlameTrails::drawTip(std::uint32_t head) {
  psx::cpu::Gte& gte = core->gte();
  const Sample tip = readSample(memory, head);
  // The tip point is negated in x and y like every sample; RTPS leaves its depth in SZ3 and its
  // screen place in slot 2.
  gte.writeData(reg::kVz0, static_cast<std::uint32_t>(tip.z));
  gte.writeData(reg::kVxy0, packXy(-tip.x, -tip.y));
  gte.execute(kRtps);
  const std::uint32_t depth = gte.readData(reg::kSz3);
  const ProjectedVertex apex = gte.projected(2);

  // The pyramid's base sits on the sample two back, turned by that sample's angle.
  const Sample b = readSample(memory, head - 16);
  const std::int32_t c = cosineOf(memory, b.angle);
  const std::int32_t s = sineOf(memory, b.angle);
  const std::int32_t e = wide ? 64 : 44;
  // The half-width e is 44, or 64 when wide, scaled by cosine and sine over 2048: a cosine of 4096
  // with e = 44 gives i = 88.
  const std::int32_t i = (c * e) >> 11;
  const std::int32_t j = (e * s) >> 11;
  // When wide the first corner takes half the sine term and halves -i; otherwise it uses j and -i
  // as they are.
  const std::uint32_t corners[3] = {
      packXy((wide ? (e * s) >> 12 : j) - b.x, ((-i) >> wide) - b.y),
      packXy(i - b.x, j - b.y),
      packXy(-i - b.x, -j - b.y),
  };
  const auto z = static_cast<std::uint32_t>(b.z);
  gte.writeData(reg::kVz0, z);
  gte.writeData(kVz1, z);
  gte.writeData(kVz2, z);
  gte.writeData(reg::kVxy0, corners[0]);
  gte.writeData(kVxy1, corners[1]);
  gte.writeData(kVxy2, corners[2]);
  gte.execute(kRtpt);
  const ProjectedVertex p0 = gte.projected(0);
  const ProjectedVertex p1 = gte.projected(1);
  const ProjectedVertex p2 = gte.projected(2);

  std::uint32_t colour[4];
  for (std::uint32_t k = 0; k < 4; ++k) colour[k] = memory.mem_r32(kTipColours + 16 * wide + 4 * k);
  // A tip nearer than depth 256 links nothing and leaves two of its colours as the result.
  if (depth < 256) {
    result = {colour[1], colour[2]};
    return false;
  }
  // Depth 256 lands in bin 0; depth 1000 gives 1000 >> 7 = 7, so bin 5 at table + 40.
  const std::uint32_t bin = table + 8 * ((depth >> 7) - 2);
  // Three sides join the apex to a base edge and the fourth closes the base; all four share the
  // tip's bin.
  tipTriangle(bin, {apex, p1, p0}, {colour[0], colour[2], colour[1]});
  tipTriangle(bin, {apex, p0, p2}, {colour[0], colour[1], colour[3]});
  tipTriangle(bin, {apex, p2, p1}, {colour[0], colour[3], colour[2]});
  tipTriangle(bin, {p0, p1, p2}, {colour[1], colour[2], colour[3]});
  return true;
}

void FlameTrails::tipTriangle(std::uint32_t bin, const std::array<ProjectedVertex, 3>& vertices,
                              const std::array<std::uint32_t, 3>& colours) {
  psx::cpu::Gte& gte = core->gte();
  gte.writeData(reg::kSxy0, vertices[0].screen);
  gte.writeData(kSxy1, vertices[1].screen);
  gte.writeData(kSxy2, vertices[2].screen);
  // MAC0's sign after NCLIP gives the winding; the packet is filled whichever way it faces.
  gte.execute(kNclip);
  for (std::uint32_t k = 0; k < 3; ++k) {
    memory.mem_w32(cursor + 4 + 8 * k, colours[k]);
    memory.storeVertex(cursor + 8 + 8 * k, vertices[k]);
  }
  memory.mem_w32(cursor, kTipTag);
  // A triangle facing away keeps its bytes for the next one.
  if (static_cast<std::int32_t>(gte.readData(reg::kMac0)) <= 0) return;
  zolte::depth_bins::linkIntoBin(memory, bin, cursor, cursor);
  cursor += kTipBytes;
}

void FlameTrails::drawRibbon(const PartWalk& walk, bool tipDrawn) {
  psx::cpu::Gte& gte = core->gte();
  // Starts two samples before the tip unless the tail lies below that; then it starts at the tail
  // and the gap counts as skipped samples, e.g. a 40-byte gap skips 5, shortening n and raising
  // age by 5.
  std::uint32_t start = walk.head - 16;
  std::uint32_t span = 0;
  if (static_cast<std::int32_t>(walk.head - 16 - walk.tail) > 0) {
    start = walk.tail;
    span = walk.head - 16 - walk.tail;
  }
  const auto skip = static_cast<std::int32_t>(span >> 3);
  // At most 255 samples: the loop below takes at most 129 passes.
  std::int32_t n = static_cast<std::int32_t>((walk.stageWord >> 16) & 0xFF) - skip;
  const std::uint32_t age = ((walk.stageWord >> 8) & 0xFF) + static_cast<std::uint32_t>(skip);
  // Brightness drops 5 per age step from 128, so age 4 gives 108; each age step also moves the
  // texture words by 0x500.
  const std::int32_t f = 128 - 5 * static_cast<std::int32_t>(age);
  std::uint32_t colour = grey(f) | kRibbonCommand;
  std::uint32_t leftUv = memory.mem_r32(kRibbonTexture + 8 * wide) + 0x500 * age;
  std::uint32_t rightUv = memory.mem_r32(kRibbonTexture + 4 + 8 * wide) + 0x500 * age;

  // g gathers earlier left screen words; while it is 0, and on any pass with n below 1, the ribbon
  // uses width 8.
  std::uint32_t g = tipDrawn ? 1 : 0;
  ProjectedVertex previousLeft;
  ProjectedVertex previousRight = placedWord(grey(f));
  std::uint32_t textureStep = 0xA00;
  std::uint32_t colourStep = 0x0A0A0A;
  std::uint32_t s = start;
  for (;;) {
    const Sample sample = readSample(memory, s);
    std::int32_t width = 8;
    if (n >= 1) {
      g += previousLeft.screen;
      if (g != 0) width = wide ? 64 : 44;
    }
    const std::int32_t i = (cosineOf(memory, sample.angle) * width) >> 11;
    const std::int32_t j = (width * sineOf(memory, sample.angle)) >> 11;
    const auto z = static_cast<std::uint32_t>(sample.z);
    // Only the first two vertex slots are set; the points return in projection slots 0 and 1,
    // their depths in SZ1 and SZ2.
    gte.writeData(reg::kVz0, z);
    gte.writeData(kVz1, z);
    gte.writeData(reg::kVxy0, packXy(i - sample.x, j - sample.y));
    gte.writeData(kVxy1, packXy(-i - sample.x, -j - sample.y));
    gte.execute(kRtpt);

    // The packet opens with the previous pair before the new one is known; an unlinked packet's
    // bytes are overwritten on the next pass.
    const std::uint32_t p = cursor;
    memory.storeVertex(p + 8, previousLeft);
    memory.storeVertex(p + 20, previousRight);
    memory.mem_w32(p + 12, leftUv);
    memory.mem_w32(p + 24, rightUv);
    memory.mem_w32(p + 4, colour);
    memory.mem_w32(p + 16, colour);
    memory.mem_w32(p, kRibbonTag);

    const ProjectedVertex left = gte.projected(0);
    const ProjectedVertex right = gte.projected(1);
    const std::uint32_t zsum = gte.readData(kSz1) + gte.readData(kSz2);
    // The first pass only opens the ribbon: it has no earlier pair to join.
    if (previousLeft.screen != 0) {
      memory.storeVertex(p + 32, left);
      memory.storeVertex(p + 44, right);
      // Each new pair moves the texture one step on and darkens the colour one step: 0xA00 and
      // 0x0A0A0A per double step, half that for the final single step.
      leftUv += textureStep;
      memory.mem_w32(p + 36, leftUv);
      rightUv += textureStep;
      memory.mem_w32(p + 48, rightUv);
      colour -= colourStep;
      memory.mem_w32(p + 28, colour);
      memory.mem_w32(p + 40, colour);
      // Pairs with a summed depth under 512 stay unlinked; zsum 512 maps to bin 0 and zsum 1500 to
      // (1500 >> 8) - 2 = 3.
      if (zsum >= 512) {
        zolte::depth_bins::linkIntoBin(memory, table + 8 * ((zsum >> 8) - 2), p, p);
        cursor += kRibbonBytes;
      }
    }
    previousLeft = left;
    previousRight = right;
    // n counts samples left, two per pass above 1, then one 8-byte step at n = 1 and a last pass
    // at -1: n = 5 gives passes at 5, 3, 1 and -1.
    if (n < 1) break;
    if (n == 1) {
      s -= 8;
      n = -1;
      textureStep = 0x500;
      colourStep = 0x050505;
    } else {
      s -= 16;
      n -= 2;
    }
  }
  // The last right screen word and left texture word become the result.
  result = {previousRight.screen, leftUv};
}

void FlameTrails::end() {
  // Guest v0 and v1 get whichever result the anchor, a near tip or a ribbon set last.
  core->gpr[2] = result[0];
  core->gpr[3] = result[1];
}

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kRoutine, "zolte1-flame", drawFlame, psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::flame
