/*
 * Moves two HUD counters and the right-edge meters outward on a widened picture, and replaces the
 * HUD sprite routine with a native one that adds the HUD slide to vertex y. counterDrawer shifts
 * a2 for the two known counters and then runs the guest routine. spriteEmitter shifts a1 for the
 * meter call sites and then calls draw instead of the guest routine. draw builds one primitive at
 * the packet cursor, appends it to the overlay bin, reports it to the packet layers and advances
 * the cursor.
 */
#include "game/render/hud/zolte2_hud_anchor.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "game/core/boot_prefix_runtime.h"
#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/draw_motion.h"
#include "game/core/hud_slide.h"
#include "game/core/session.h"
#include "game/render/hud/overlay_pair.h"
#include "game/render/hud/ui_anchor.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte2::hud_anchor {
namespace {

constexpr unsigned kA0 = 4;
constexpr unsigned kA1 = 5;
constexpr unsigned kA2 = 6;
constexpr unsigned kRa = 31;

constexpr std::uint32_t kCounterDrawer = 0x8005251C;
constexpr std::uint32_t kSpriteEmitter = 0x800520CC;
constexpr std::uint32_t kLeftCounter = 0x8006765C;
constexpr std::uint32_t kRightCounter = 0x80067664;
// The calls that draw the meters at the right edge.
constexpr std::array<std::uint32_t, 5> kMeterReturns = {0x80052E94, 0x80052EA8, 0x80052EBC, 0x80052F14, 0x80052F3C};
static_assert(allRamWords(kMeterReturns));

}  // namespace

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kCounterDrawer, "zolte2-hud-counter", &counterDrawer,
                                  psx::cpu::NativeReturn::Value);
  psx::cpu::installNativeOverride(core, kSpriteEmitter, "zolte2-hud-sprite", &spriteEmitter,
                                  psx::cpu::NativeReturn::Value);
}

void counterDrawer(Core& core) {
  const std::uint32_t counter = core.gpr[kA0];
  if (counter == kLeftCounter || counter == kRightCounter) {
    zolte::ui_anchor::shiftArgument(core, kA2, {"hud-counter", counter},
                                    counter == kLeftCounter ? zolte::ui_anchor::Anchor::kLeftEdge
                                                            : zolte::ui_anchor::Anchor::kRightEdge);
  }
  psx::cpu::callOriginalOrPropagate(core, kCounterDrawer);
}

void spriteEmitter(Core& core) {
  const std::uint32_t ra = core.gpr[kRa];
  // Calls are matched by return address, so only these five move.
  if (std::find(kMeterReturns.begin(), kMeterReturns.end(), ra) != kMeterReturns.end()) {
    zolte::ui_anchor::shiftArgument(core, kA1, {"hud-meter", ra}, zolte::ui_anchor::Anchor::kRightEdge);
  }
  // The remainder is taken on every call, meter or not, and the guest routine never runs.
  const zolte::HudSlide::Remainder remainder = zolte::bootPrefixDriver(core).motion().hudSlide().takeRemainder(core);
  hud_element::draw(core, remainder.y);
}

}  // namespace zolte2::hud_anchor

namespace zolte2::hud_element {
namespace {

constexpr unsigned kV0 = 2;
constexpr unsigned kV1 = 3;
constexpr unsigned kA0 = 4;
constexpr unsigned kA1 = 5;
constexpr unsigned kA2 = 6;
constexpr unsigned kA3 = 7;
constexpr unsigned kS0 = 16;
constexpr unsigned kSp = 29;
constexpr unsigned kRa = 31;

constexpr std::uint32_t kPrimitiveCursor = 0x80067030;
constexpr std::uint32_t kOverlayBin = 0x80067000;
constexpr std::uint32_t kWidths = 0x800634B8;
constexpr std::uint32_t kHeights = 0x800634D0;
constexpr std::uint32_t kFirstDigit = 0x80062E1C;
constexpr std::uint32_t kLastDigit = 0x80062E43;
constexpr std::uint8_t kDigitFont = 1;

std::uint16_t clutOf(const psx::present::EmitMemory& emit, std::uint32_t element) {
  // Byte 3 is shifted left 6 and kept to 14 bits, then byte 2's low two bits and 0x4020 are ORed
  // in: byte 3 of 1 and byte 2 of 2 give 0x4062.
  return static_cast<std::uint16_t>(((emit.mem_r8(element + 3) << 6) & 0x3FFF) | (emit.mem_r8(element + 2) & 3) |
                                    0x4020);
}

}  // namespace

void draw(Core& core, float slide) {
  const psx::present::EmitMemory emit{core};
  // ra and s0 go into the two words just below sp, and sp itself is not changed.
  const std::uint32_t sp = core.gpr[kSp];
  emit.mem_w32(sp - 4, core.gpr[kRa]);
  emit.mem_w32(sp - 8, core.gpr[kS0]);

  // a0 is the element record, a1 and a2 are signed 16-bit x and y, and a3 indexes the width and
  // height byte tables.
  const std::uint32_t element = core.gpr[kA0];
  const auto x = static_cast<std::int16_t>(core.gpr[kA1]);
  const auto y = static_cast<std::int16_t>(core.gpr[kA2]);
  const std::uint32_t size = core.gpr[kA3];
  const std::uint32_t p = emit.mem_r32(kPrimitiveCursor);
  const std::uint8_t u = emit.mem_r8(element);
  const std::uint8_t v = emit.mem_r8(element + 1);
  const std::uint8_t flags = emit.mem_r8(element + 2);
  const std::uint8_t w = emit.mem_r8(kWidths + size);
  const std::uint8_t h = emit.mem_r8(kHeights + size);
  // Flags bit 7 becomes 2 or 0 and is ORed into the command byte.
  const std::uint8_t semi = (flags >> 6) & 2;
  for (std::uint32_t i = 4; i < 7; ++i) emit.mem_w8(p + i, 0x80);

  const auto vertex = [&](std::uint32_t offset, std::int32_t vx, std::int32_t vy) {
    // The float position re-reads the packed halves as signed, so x -3 stored as 0xFFFD gives
    // -3.0; only the float y gets the slide.
    const std::uint32_t word = (static_cast<std::uint32_t>(vy) << 16) | (static_cast<std::uint32_t>(vx) & 0xFFFF);
    emit.storeVertex(p + offset, {.screen = word,
                                  .x = static_cast<float>(static_cast<std::int16_t>(word)),
                                  .y = static_cast<float>(static_cast<std::int16_t>(word >> 16)) + slide});
  };
  const auto texel = [&](std::uint32_t offset, std::uint32_t tu, std::uint32_t tv) {
    emit.mem_w8(p + offset, static_cast<std::uint8_t>(tu));
    emit.mem_w8(p + offset + 1, static_cast<std::uint8_t>(tv));
  };

  std::uint32_t next = 0;
  // Bit 31 of the element address picks the form: a 20-byte primitive whose tag counts 4 words, or
  // a mirrored 40-byte one whose tag counts 9.
  if ((element & 0x80000000u) != 0) {
    emit.mem_w32(p, 0x04000000);
    emit.mem_w8(p + 7, 0x64 | semi);
    vertex(8, x, y);
    texel(12, u, v);
    emit.mem_w16(p + 14, clutOf(emit, element));
    emit.mem_w16(p + 16, w);
    emit.mem_w16(p + 18, h);
    core.gpr[kV0] = p;
    // Elements inside the digit address range are registered as font-1 glyphs, and v0 returns the
    // primitive.
    if (element >= kFirstDigit && element <= kLastDigit) zolte::session(core).packetLayers.linkedGlyph(p, kDigitFont);
    next = p + 20;
  } else {
    // Mirrored: the texture runs right to left.
    emit.mem_w32(p, 0x09000000);
    emit.mem_w8(p + 7, 0x2C | semi);
    vertex(8, x, y);
    vertex(16, x + w, y);
    vertex(24, x, y + h);
    vertex(32, x + w, y + h);
    // The left vertices sample the right texel column: u 32 with w 16 gives 47 on the left and 32
    // on the right.
    texel(12, u + w - 1, v);
    texel(20, u, v);
    texel(28, u + w - 1, v + h - 1);
    texel(36, u, v + h - 1);
    emit.mem_w16(p + 14, clutOf(emit, element));
    emit.mem_w16(p + 22, 0x38);
    core.gpr[kV0] = 0;
    next = p + 40;
  }
  // This primitive's own tag keeps the zero link written above, so it ends the chain. v1 returns
  // the new cursor.
  zolte::overlay_pair::append(emit, kOverlayBin, p);
  zolte::session(core).packetLayers.linked(core, p);
  emit.mem_w32(kPrimitiveCursor, next);
  core.gpr[kV1] = next;
}

}  // namespace zolte2::hud_element
