/*
 * Native replacements for the third title's HUD slide step and its value and ratio digit drawers,
 * plus a pass that adds the slide's sub-pixel remainder to emitted vertices. slideStep moves a
 * slot along the step curve. On a replayed in-between frame where the counter sits at the slide's
 * start, it blends from the earlier slot state and leaves a SlideCarry in the title state. A
 * DigitRow built in the same guest call (same rollback run and stack pointer) consumes that carry,
 * so each digit blends between the earlier and the current slide. Digits are drawn right to left
 * through the guest icon emitter.
 */
#include "game/render/hud/zolte3_hud_slide.h"

#include <algorithm>
#include <cstdlib>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/hud_slide.h"
#include "game/render/hud/zolte3_sprite_fonts.h"
#include "game/render/hud/zolte3_title_state.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/emit_memory.h"
#include "runtime/psx/present/replay_frame.h"

namespace zolte3::hud_slide {
namespace {

// MIPS register indices: v0 and v1 take results, a0 to a3 are arguments, and sp is the stack
// pointer.
constexpr unsigned kV0 = 2;
constexpr unsigned kV1 = 3;
constexpr unsigned kA0 = 4;
constexpr unsigned kA1 = 5;
constexpr unsigned kA2 = 6;
constexpr unsigned kA3 = 7;
constexpr unsigned kSp = 29;

constexpr std::uint32_t kSlideStep = 0x80029708;
constexpr std::uint32_t kRatio = 0x800293C4;
constexpr std::uint32_t kIconEmitter = 0x800289C8;
constexpr std::uint32_t kCursor = 0x8006C664;
constexpr std::uint32_t kStepCurve = 0x800674E8;
constexpr std::uint32_t kSideCurve = 0x800674AC;
constexpr std::int32_t kCurveLast = 59;
constexpr std::int32_t kVerticalReach = 111;

zolte::HudSlide& slides(Core& core) { return zolte::bootPrefixDriver(core).motion().hudSlide(); }

// Empty when there is no replay frame or it reports no time; otherwise it is the fraction used to
// blend towards the current step.
std::optional<float> blendFactor(Core& core) {
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  return replay != nullptr ? replay->replayTime() : std::nullopt;
}

// The counter is clamped to 0..59, so the read never leaves the curve's entries 0 to 59.
std::int32_t curve(Core& core, std::int32_t counter) {
  return core.mem_r8(kStepCurve + static_cast<std::uint32_t>(std::clamp(counter, 0, kCurveLast)));
}

// value goes to v0, dx and dy move the place, result is the mode slideStep returns, and counter is
// written back to the guest's counter word.
struct Step {
  std::int32_t value = 0;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  int result = 0;
  std::int32_t counter = 0;
};

// One slot's move: which way it slides, by how far, and the counter after.
Step stepOf(std::uint8_t flags, std::int32_t d, std::int32_t o, std::int32_t counter) {
  // Bits are tested from bit 0 up, so the lowest set bit wins. Example: flags 4, d 20 and o 5 give
  // value -80, dx -10, result 2 and counter -80. With no bit set, nothing moves and the counter is
  // only clamped to 0..59.
  Step step;
  if (flags & 1) {
    step = {-d, 0, -o, 1};
  } else if (flags & 2) {
    step = {d, 0, o, 1};
  } else if (flags & 4) {
    step = {-60 - d, -2 * o, 0, 2};
  } else if (flags & 8) {
    step = {d + 60, 2 * o, 0, 2};
  }
  step.counter = step.result != 0 ? step.value : std::clamp(counter, 0, kCurveLast);
  return step;
}

// Counts the digits after the first: 345 gives 2, 7 gives 0, and any negative value gives 0.
std::int32_t digitsAfterFirst(std::int32_t value) {
  std::int32_t last = 0;
  for (; value >= 10; value /= 10) ++last;
  return last;
}

// Runs the icon emitter, as the game's drawer calls it, for one sprite record.
bool drawSprite(Core& core, std::uint32_t record, std::int32_t x, std::int32_t y) {
  // The arguments go in a0 to a2 as the game's drawer passes them, at the same address hud_anchor
  // overrides as its icon emitter; callers stop drawing on a false return.
  core.gpr[kA0] = record;
  core.gpr[kA1] = static_cast<std::uint32_t>(x);
  core.gpr[kA2] = static_cast<std::uint32_t>(y);
  return psx::cpu::dispatchGuestOrPropagate(core, kIconEmitter, "zolte3-hud-digits");
}

// Drops slideStep's int result; the guest sees only the registers and words it wrote.
void slideStepOverride(Core& core) { slideStep(core); }

}  // namespace

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kSlideStep, "zolte3-hud-slide-step", &slideStepOverride,
                                  psx::cpu::NativeReturn::Value);
  psx::cpu::installNativeOverride(core, kRatio, "zolte3-hud-ratio", &drawRatio, psx::cpu::NativeReturn::Value);
}

std::uint32_t primitiveCursor(Core& core) { return core.mem_r32(kCursor); }

int slideStep(Core& core) {
  // a0 is the slot, and a1 to a3 are the addresses of the guest's counter, x and y words, read and
  // written through EmitMemory.
  const psx::present::EmitMemory emit{core};
  const std::uint32_t slot = core.gpr[kA0];
  const std::uint32_t counterWord = core.gpr[kA1];
  const std::uint32_t xWord = core.gpr[kA2];
  const std::uint32_t yWord = core.gpr[kA3];
  zolte::HudSlide& slide = slides(core);
  hud_anchor::SlideCarry& carry = titleState(core).hud.carry;

  const zolte::HudSlide::Slot now = slide.read(core, slot);
  const auto c = static_cast<std::int32_t>(emit.mem_r32(counterWord));
  const std::int32_t o = curve(core, c);
  const Step step = stepOf(now.state, now.position, o, c);
  const auto x0 = static_cast<std::int32_t>(emit.mem_r32(xWord));
  const auto y0 = static_cast<std::int32_t>(emit.mem_r32(yWord));
  zolte::HudSlide::Place place{x0 + step.dx, y0 + step.dy};
  slide.settle();
  // The carry is cleared on every step, so a digit row can pick up only a carry left by this step.
  carry.engaged = false;

  const std::int32_t d = now.position;
  // Blends only when the counter equals the slide's start for position d, which is (d + 10) >> 1,
  // or 0 when d is 0; for example, d 20 needs counter 15. The earlier place is rebuilt from the
  // earlier slot state using its own start on the curve.
  if (const std::optional<float> t = blendFactor(core); t && c == (d != 0 ? (d + 10) >> 1 : 0)) {
    if (const std::optional<zolte::HudSlide::Slot> before = slide.earlier(core, slot)) {
      const std::int32_t e = before->position;
      const Step then = stepOf(before->state, e, e != 0 ? curve(core, (e + 10) >> 1) : 0, c);
      place = slide.between(core, {x0 + then.dx, y0 + then.dy}, place, *t);
      // Records the rollback run and stack pointer so DigitRow accepts the carry only within this
      // guest call, together with the earlier counter it blends from.
      carry = {core.writeRollback.run(), core.gpr[kSp], step.counter, then.counter, true};
    }
  }

  emit.mem_w32(counterWord, static_cast<std::uint32_t>(step.counter));
  emit.mem_w32(xWord, static_cast<std::uint32_t>(place.x));
  emit.mem_w32(yWord, static_cast<std::uint32_t>(place.y));
  core.gpr[kV0] = static_cast<std::uint32_t>(step.value);
  // v1 holds the low state byte when still, the curve offset when vertical and the final x when
  // horizontal.
  core.gpr[kV1] = step.result == 0   ? now.state & 0xFFu
                  : step.result == 1 ? static_cast<std::uint32_t>(o)
                                     : static_cast<std::uint32_t>(place.x);
  return step.result;
}

// advance is digit 0's record width (byte 4 minus byte 0) and drop is half its height (byte 5
// minus byte 1, shifted right by one); only digit 0 is read.
DigitRow::DigitRow(Core& core, const Args& args) : core_(core), args_(args) {
  const sprite_fonts::DigitFont font = sprite_fonts::digitFont(core);
  table_ = font.table;
  first_ = font.first;
  const std::uint32_t record = font.record(0);
  advance_ = core.mem_r8(record + 4) - core.mem_r8(record);
  drop_ = (core.mem_r8(record + 5) - core.mem_r8(record + 1)) >> 1;
  const std::optional<float> t = blendFactor(core);
  hud_anchor::SlideCarry& carry = titleState(core).hud.carry;
  // The first row that sees the carry consumes it even if it does not match, so it never reaches a
  // second row.
  if (!t || !carry.engaged) return;
  carry.engaged = false;
  if (carry.redraw == core.writeRollback.run() && carry.sp == core.gpr[kSp] && carry.slide == args.slide) {
    carried_ = carry.earlier;
    blend_ = *t;
  }
}

// The game's sums, differences and products wrap at 32 bits, and its
// absolute value is a negation, which leaves -2^31 as it is.
std::int32_t wrap(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }
std::int32_t absolute(std::int32_t value) { return value < 0 ? wrap(-std::int64_t{value}) : value; }

// Digit j counts from the right: j 0 sits at x plus advance times last. A slide adds a curve byte
// at index m, which grows by one for each digit further left. For example, last 2 and slide 20
// give m 12 for j 0 and m 14 for j 2. A reach up to 111 moves y along the step curve, and a larger
// reach moves x along the side curve, with the sign of the slide.
DigitRow::Place DigitRow::at(std::int32_t j, std::int32_t slide) const {
  const std::int32_t gap = wrap(std::int64_t{args_.last} - j);
  Place p{wrap(args_.x + std::int64_t{advance_} * gap), args_.y};
  if (slide == 0) return p;
  const std::int32_t reach = absolute(slide);
  const std::int32_t m = wrap(std::int64_t{j} - args_.last - 1 + (wrap(std::int64_t{reach} + 10) >> 1));
  const std::int32_t sign = slide < 0 ? -1 : 1;
  if (reach <= kVerticalReach) {
    p.y = wrap(p.y + std::int64_t{sign} * core_.mem_r8(kStepCurve + static_cast<std::uint32_t>(m)));
  } else {
    p.x = wrap(p.x + std::int64_t{sign} * core_.mem_r8(kSideCurve + static_cast<std::uint32_t>(m)));
  }
  return p;
}

DigitRow::Place DigitRow::place(std::int32_t j) {
  zolte::HudSlide& slide = slides(core_);
  const Place now = at(j, args_.slide);
  // Without a carry, the row draws at the current slide only.
  if (!carried_) {
    slide.settle();
    return now;
  }
  const Place then = at(j, *carried_);
  // Moves from the place under the carried earlier slide to the current place by the replay
  // fraction.
  const zolte::HudSlide::Place blended = slide.between(core_, {then.x, then.y}, {now.x, now.y}, blend_);
  return {blended.x, blended.y};
}

void drawValue(Core& core) {
  // a0 is the value, a1 x, a2 y and a3 the slide. Each pass draws value % 10 and then divides by
  // 10, so 345 draws 5, 4, 3 from right to left.
  std::int32_t value = static_cast<std::int32_t>(core.gpr[kA0]);
  const std::int32_t last = digitsAfterFirst(value);
  DigitRow row(core, {static_cast<std::int32_t>(core.gpr[kA1]), static_cast<std::int32_t>(core.gpr[kA2]),
                      static_cast<std::int32_t>(core.gpr[kA3]), last});
  for (std::int32_t j = 0; j <= last; ++j) {
    const DigitRow::Place p = row.place(j);
    const std::uint32_t record = row.table() + 8 * static_cast<std::uint32_t>(row.first() + value % 10);
    // Stops at the first failed sprite and leaves v0 unset.
    if (!drawSprite(core, record, p.x, p.y - row.drop())) return;
    value /= 10;
  }
  // Returns the drawn width in v0; three digits give 3 * advance.
  core.gpr[kV0] = static_cast<std::uint32_t>((last + 1) * row.advance());
}

void drawRatio(Core& core) {
  const auto numerator = static_cast<std::int32_t>(core.gpr[kA0]);
  const auto denominator = static_cast<std::int32_t>(core.gpr[kA1]);
  // The slide is the fifth argument, read from the stack at sp + 16, where the MIPS calling
  // convention places it.
  const auto slide = static_cast<std::int32_t>(core.mem_r32(core.gpr[kSp] + 16));
  // One glyph for each digit of both numbers plus the slash; 12/345 gives last 5, which is six
  // glyphs.
  const std::int32_t last = digitsAfterFirst(numerator) + digitsAfterFirst(denominator) + 2;
  DigitRow row(core, {static_cast<std::int32_t>(core.gpr[kA2]), static_cast<std::int32_t>(core.gpr[kA3]), slide,
                      last});
  // Right to left: the denominator, the slash, the numerator.
  std::int32_t v = denominator;
  for (std::int32_t i = 0; i <= last; ++i) {
    const DigitRow::Place p = row.place(i);
    // v becomes -100 when the denominator's digits run out, which marks the slash. After the
    // division it stays negative, so the next pass switches to the numerator. Tracing 12/345 draws
    // 5, 4, 3, slash, 2, 1.
    v = v != 0 ? (v < 0 ? numerator : v) : -100;
    const bool slash = v < 0;
    const std::uint32_t record =
        row.table() + 8 * static_cast<std::uint32_t>(row.first() + (slash ? 10 : v % 10));
    // The slash uses record 10 and is drawn 4 pixels right of its slot.
    if (!drawSprite(core, record, slash ? p.x + 4 : p.x, p.y - row.drop())) return;
    v /= 10;
  }
  core.gpr[kV0] = static_cast<std::uint32_t>((last + 1) * row.advance());
}

void placeEmitted(Core& core, std::uint32_t first) {
  // Nothing is added when the slide left no remainder on either axis.
  const zolte::HudSlide::Remainder r = slides(core).takeRemainder(core);
  if (r.x == 0 && r.y == 0) return;
  const psx::present::EmitMemory emit{core};
  forEmitted(core, first, [&](std::uint32_t primitive) {
    for (const std::uint32_t corner : {8u, 16u, 24u, 32u}) {
      const std::uint32_t word = emit.mem_r32(primitive + corner);
      // Each corner word packs a signed 11-bit x in bits 0 to 10 and a signed 11-bit y in bits 16
      // to 26; both are sign-extended by shifting left and then arithmetically right.
      const auto sx = static_cast<std::int32_t>(word << 21) >> 21;
      const auto sy = static_cast<std::int32_t>(word << 5) >> 21;
      // The raw word is kept alongside the float position, which has the remainder added.
      emit.storeVertex(primitive + corner,
                       {.screen = word, .x = static_cast<float>(sx) + r.x, .y = static_cast<float>(sy) + r.y});
    }
  });
}

}  // namespace zolte3::hud_slide
