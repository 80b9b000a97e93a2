/*
 * Interpolates a guest value read from a table entry chosen once per logic frame. Each sample
 * shifts the current entry and its value into the earlier slot, then asks the subclass's entryOf
 * for the entry in use now. write blends the two values at t only when the same table has stepped
 * forwards. ConversationSlide finds its entry from the game state, mode and progress words.
 */
#include "game/core/table_slide.h"

#include <cmath>

#include "runtime/psx/core/core.h"
#include "runtime/psx/present/guest_redraw.h"

namespace zolte {

// Entries are two bytes apart in halfword tables and one byte apart otherwise.
std::uint32_t TableSlide::addressOf(const Entry& entry) { return entry.base + entry.index * (entry.halfword ? 2 : 1); }

void TableSlide::sample(Core& core) {
  earlier_ = current_;
  earlierValue_ = currentValue_;
  earlierValid_ = currentValid_;
  const std::optional<Entry> entry = entryOf(core);
  currentValid_ = entry.has_value();
  if (!entry) return;
  const std::uint32_t address = addressOf(*entry);
  current_ = *entry;
  // Halfwords are sign-extended; bytes stay unsigned.
  currentValue_ = entry->halfword ? static_cast<std::int16_t>(core.mem_r16(address)) : core.mem_r8(address);
}

psx::present::MotionCount TableSlide::write(psx::present::GuestRedraw& redraw, float t) const {
  if (!currentValid_) return {0, 0};
  // A slide that switched tables or stepped back is left as drawn.
  if (!earlierValid_ || earlier_.key != current_.key || earlier_.base != current_.base ||
      current_.index < earlier_.index) {
    return {1, 1};
  }
  // Same index: the value is unchanged, so nothing is written, but the source is still counted.
  if (current_.index == earlier_.index) return {1, 0};
  // Example: values 10 and 20 at t 0.25 give 12.5, which nearbyint rounds to the even neighbour 12
  // under the default rounding mode.
  const double blended = std::nearbyint(earlierValue_ + t * static_cast<double>(currentValue_ - earlierValue_));
  const auto value = static_cast<std::int32_t>(blended);
  if (current_.halfword) {
    redraw.writeHalf(addressOf(current_), static_cast<std::uint16_t>(value));
  } else {
    redraw.writeByte(addressOf(current_), static_cast<std::uint8_t>(value));
  }
  return {1, 0};
}

std::optional<TableSlide::Entry> ConversationSlide::entryOf(Core& core) const {
  if (facts_ == nullptr || core.mem_r32(facts_->stateWord) != facts_->state) return std::nullopt;
  const std::uint32_t mode = core.mem_r32(facts_->modeWord);
  const std::uint32_t progress = core.mem_r32(facts_->progressWord);
  for (const ConversationTable& table : facts_->tables) {
    if (mode != table.mode || progress < table.base) continue;
    // Progress counts two per entry: base 4 and progress 9 give index 2.
    const std::uint32_t index = (progress - table.base) / 2;
    // The first table whose mode and base match decides. An index past its count yields no entry
    // rather than trying the next table.
    if (index >= table.count) return std::nullopt;
    // The tables hold signed halfword offsets.
    return Entry{.key = mode, .base = table.address, .index = index, .halfword = true};
  }
  return std::nullopt;
}

}  // namespace zolte
