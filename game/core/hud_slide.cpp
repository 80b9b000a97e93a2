/*
 * Keeps two samples of each HUD slot and replaces the guest slide routine. sample moves current
 * into earlier and rereads up to eight slots. During an in-between, slideWith blends a slot's
 * earlier offset with its current one, rounds the result and stores the lost fraction, tagged with
 * the redraw run and the stack pointer. takeRemainder hands that fraction only to a caller at the
 * same run and stack pointer, then clears it.
 */
#include "game/core/hud_slide.h"

#include <algorithm>
#include <cmath>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/replay_frame.h"

namespace zolte {

namespace {
constexpr unsigned kSp = 29;
}  // namespace

void HudSlide::sample(Core& core) {
  if (layout_ == nullptr) return;
  earlier_ = current_;
  // The arrays hold eight slots, so slots past kMaxSlots are never read, whatever count the layout
  // gives.
  const unsigned count = std::min(layout_->count, kMaxSlots);
  for (unsigned i = 0; i < count; ++i) current_[i] = read(core, layout_->firstSlot + layout_->stride * i);
}

// A slot counts when it is sliding now (nonzero state). It also counts as unpaired when its
// earlier sample was not sliding.
psx::present::MotionCount HudSlide::write(psx::present::GuestRedraw&, float) const {
  psx::present::MotionCount count;
  if (layout_ == nullptr) return count;
  for (unsigned i = 0; i < std::min(layout_->count, kMaxSlots); ++i) {
    if (current_[i].state == 0) continue;
    ++count.total;
    if (earlier_[i].state == 0) ++count.unpaired;
  }
  return count;
}

std::optional<unsigned> HudSlide::slotIndex(std::uint32_t address) const {
  if (layout_ == nullptr || address < layout_->firstSlot) return std::nullopt;
  const std::uint32_t distance = address - layout_->firstSlot;
  // With a zero stride, only the first slot's address maps, to index 0.
  if (layout_->stride == 0) return distance == 0 ? std::optional(0u) : std::nullopt;
  // Addresses inside a slot or past the last slot map to nothing. With first slot 0x1000 and
  // stride 16, 0x1020 is index 2 and 0x1024 is none.
  if (distance % layout_->stride != 0) return std::nullopt;
  const std::uint32_t index = distance / layout_->stride;
  if (index >= std::min(layout_->count, kMaxSlots)) return std::nullopt;
  return index;
}

HudSlide::Slot HudSlide::read(Core& core, std::uint32_t slot) const {
  if (layout_ == nullptr) return {};
  const std::uint32_t position = slot + layout_->positionOffset;
  return {core.mem_r8(slot + layout_->stateOffset),
          layout_->positionIsByte ? core.mem_r8(position) : static_cast<std::int16_t>(core.mem_r16(position))};
}

std::optional<HudSlide::Slot> HudSlide::earlier(Core& core, std::uint32_t slot) const {
  const std::optional<unsigned> index = slotIndex(slot);
  // Both the earlier sample and the live slot must be sliding, so an element that just started or
  // stopped sliding is drawn unblended.
  if (!index || earlier_[*index].state == 0 || read(core, slot).state == 0) return std::nullopt;
  return earlier_[*index];
}

HudSlide::Place HudSlide::between(Core& core, Place p0, Place p1, float t) {
  const double x = p0.x + t * static_cast<double>(p1.x - p0.x);
  const double y = p0.y + t * static_cast<double>(p1.y - p0.y);
  const Place rounded{static_cast<std::int32_t>(std::nearbyint(x)), static_cast<std::int32_t>(std::nearbyint(y))};
  // The kept fraction is the exact value minus the rounded one: 10.6 rounds to 11 and keeps -0.4.
  keepRemainder(core, {static_cast<float>(x - rounded.x), static_cast<float>(y - rounded.y)});
  return rounded;
}

void HudSlide::settle() {
  remainder_ = {};
  tagRun_ = 0;
  tagSp_ = 0;
}

HudSlide::Remainder HudSlide::takeRemainder(Core& core) {
  const Remainder remainder = remainder_;
  const bool ours = core.writeRollback.armed() && core.writeRollback.run() == tagRun_ && core.gpr[kSp] == tagSp_;
  settle();
  return ours ? remainder : Remainder{};
}

void HudSlide::keepRemainder(Core& core, Remainder remainder) {
  remainder_ = remainder;
  tagRun_ = core.writeRollback.run();
  tagSp_ = core.gpr[kSp];
}

std::int32_t slideOffset(Core& core, const HudSlideFacts& facts, HudSlide::Slot slot, std::int32_t a1,
                         std::int32_t a2) {
  std::int32_t offset = facts.defaultOffset;
  if (slot.state == facts.stateA || slot.state == facts.stateB) {
    const std::int64_t i = std::int64_t{a1} + slot.position;
    // Position plus a1 is clamped to 0..largestPosition before halving, which keeps the table read
    // in range. Position 40 with a1 -50 reads byte 0.
    const std::int64_t at = i < 0 ? 0 : std::min<std::int64_t>(i, facts.largestPosition) >> 1;
    offset = core.mem_r8((slot.state == facts.stateA ? facts.tableA : facts.tableB) + static_cast<std::uint32_t>(at));
  }
  return a2 > facts.sideThreshold ? -offset : offset;
}

void slideFunction(Core* core, const HudSlideFacts& facts) {
  slideWith(*core, facts, bootPrefixDriver(*core).motion().hudSlide());
}

void slideWith(Core& core, const HudSlideFacts& facts, HudSlide& slide) {
  const std::uint32_t slot = core.gpr[4];
  const auto a1 = static_cast<std::int32_t>(core.gpr[5]);
  const auto a2 = static_cast<std::int32_t>(core.gpr[6]);
  std::int32_t value = slideOffset(core, facts, slide.read(core, slot), a1, a2);
  // Settling first drops any remainder from an earlier call, so a call that does not blend leaves
  // none behind.
  slide.settle();
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  const std::optional<float> t = replay != nullptr ? replay->replayTime() : std::nullopt;
  if (t) {
    if (const std::optional<HudSlide::Slot> before = slide.earlier(core, slot)) {
      const std::int32_t from = slideOffset(core, facts, *before, a1, a2);
      // From 0 to 12, t 0.25 gives exactly 3 with remainder 0, while t 0.3 gives 3.6, rounded to 4
      // with -0.4 kept in y.
      const double blended = from + *t * static_cast<double>(value - from);
      value = static_cast<std::int32_t>(std::nearbyint(blended));
      slide.keepRemainder(core, {0, static_cast<float>(blended - value)});
    }
  }
  // Outside an in-between, or with no paired earlier sample, the unblended offset is returned.
  core.gpr[2] = static_cast<std::uint32_t>(value);
  core.gpr[3] = static_cast<std::uint32_t>(value);
}

}  // namespace zolte
