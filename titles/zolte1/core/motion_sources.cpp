/*
 * Samples guest state each frame for presentation: a screen fade, tick counters for an exit fade
 * and a guardian shrink, texture scroll nodes, and title-screen slide entries. Each source keeps
 * its previous sample beside the current one and blends with t only when the two samples match;
 * otherwise it uses the live or current guest value. Guest memory is only read here, and blended
 * values go out through the GuestRedraw.
 */
#include "titles/zolte1/core/motion_sources.h"

#include <cmath>

#include "game/render/guest_camera.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/guest_redraw.h"
#include "titles/zolte1/core/guest_words.h"

namespace zolte1 {
namespace {

constexpr std::uint32_t kFadeLevelWord = 0x80075918;
constexpr std::uint32_t kExitFlagWord = 0x800758B8;
constexpr std::uint32_t kExitTicksWord = 0x8007568C;
constexpr std::uint32_t kGuardianSubstateWord = 0x80077058;
constexpr std::uint32_t kGuardianTicksWord = 0x8007706C;
constexpr std::uint32_t kGuardianShrinkingWord = 0x800712F4;
constexpr std::uint32_t kShrinkTable = 0x8006F3C0;
constexpr std::uint32_t kGuardianScale = 0x80071310;
constexpr std::uint32_t kGuardianTurn = 0x80071316;
constexpr std::uint32_t kCosineTable = 0x8006CC78;
constexpr std::uint32_t kScrollCountWord = 0x80078568;
constexpr std::uint32_t kScrollListWord = 0x8007856C;
constexpr std::uint32_t kScrollHeaderBaseWord = 0x800785C0;
constexpr std::uint32_t kScrollBlockBaseWord = 0x800785C4;
constexpr std::uint32_t kScrollNodesMax = 0x80000;
constexpr std::uint32_t kTitleStepWord = 0x80078D84;
constexpr std::uint32_t kTitleMenuWord = 0x80075680;

std::int32_t rounded(double value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

std::int32_t signedHalf(Core& core, std::uint32_t address) { return static_cast<std::int16_t>(core.mem_r16(address)); }

// True when the core yields a host pointer covering the given bytes. It bounds guest-supplied
// addresses before they are read.
bool storage(Core& core, std::uint32_t address, std::uint32_t bytes) { return core.host_ptr({address, bytes}) != nullptr; }

}  // namespace

std::optional<ScreenFade::Value> ScreenFade::read(Core& core) {
  const std::uint32_t state = core.mem_r32(kGameStateWord);
  // States 0, 14 and 15 key on the state alone. State 13 folds in the title mode and substate, so
  // s1 1 and s2 4 give 0xD0104.
  if (state == 0 || state == 14 || state == 15) return Value{state << 16, core.mem_r32(kFadeLevelWord)};
  if (state != 13) return std::nullopt;
  const std::uint32_t s1 = core.mem_r32(kTitleModeWord);
  const std::uint32_t s2 = core.mem_r32(kTitleSubstateWord);
  const std::uint32_t key = ((((s1 << 8) | s2) & 0xFFF2FF00u) + 0xD0000u) | (s2 & 0xFF);
  return Value{key, core.mem_r32(kFadeLevelWord)};
}

void ScreenFade::sample(Core& core) {
  previous_ = current_;
  current_ = read(core);
}

psx::present::MotionCount ScreenFade::write(psx::present::GuestRedraw&, float) const {
  if (!current_ || current_->level == 0) return {0, 0};
  // The second count is 1 when the fade is new or its key changed, which is the case level does
  // not blend.
  return {1, !previous_ || previous_->key != current_->key ? 1u : 0u};
}

std::optional<std::uint32_t> ScreenFade::level(Core& core, std::optional<float> t) const {
  const std::uint32_t state = core.mem_r32(kGameStateWord);
  // States 13 to 15 scale the fade level by 16, and the others by 8.
  const unsigned shift = state >= 13 && state <= 15 ? 4 : 3;
  std::uint32_t level = core.mem_r32(kFadeLevelWord) << shift;
  if (t && previous_ && current_ && previous_->key == current_->key) {
    const auto from = static_cast<std::int32_t>(previous_->level << shift);
    const auto to = static_cast<std::int32_t>(current_->level << shift);
    // With the same key on both samples, levels 4 and 8 at shift 3 and t 0.5 go from 32 to 64,
    // giving 48.
    level = static_cast<std::uint32_t>(rounded(from + static_cast<double>(to - from) * *t));
  }
  if (level == 0) return std::nullopt;
  return level;
}

void TickSource::sample(Core& core) {
  previous_ = current_;
  current_ = ticks(core);
}

psx::present::MotionCount TickSource::write(psx::present::GuestRedraw&, float) const {
  if (!current_) return {0, 0};
  // Counts one source, marked new when there is no previous sample.
  return {1, previous_ ? 0u : 1u};
}

std::optional<std::uint32_t> ExitFade::ticks(Core& core) const {
  if (core.mem_r32(kGameStateWord) != 10 || core.mem_r32(kExitFlagWord) != 1) return std::nullopt;
  return core.mem_r32(kExitTicksWord);
}

std::optional<std::int32_t> ExitFade::progress(std::optional<float> t) const {
  if (!t || !previous_ || !current_) return std::nullopt;
  // Each tick is 128 out of 4096. For example, ticks 3 then 4 at t 0.5 run from 3712 to 3584,
  // giving 3648.
  const std::int64_t from = 4096 - 128 * std::int64_t{static_cast<std::int32_t>(*previous_)};
  const std::int64_t to = 4096 - 128 * std::int64_t{static_cast<std::int32_t>(*current_)};
  return rounded(static_cast<double>(from) + static_cast<double>(to - from) * *t);
}

std::optional<std::uint32_t> GuardianShrink::ticks(Core& core) const {
  if (core.mem_r32(kGameStateWord) != 8 || core.mem_r32(kGuardianSubstateWord) != 5) return std::nullopt;
  return core.mem_r32(kGuardianTicksWord);
}

void GuardianShrink::scale(Core& core, psx::present::GuestRedraw& redraw, std::optional<float> t) const {
  if (core.mem_r32(kGuardianShrinkingWord) == 0) return;
  const std::uint32_t n = core.mem_r32(kGuardianTicksWord);
  std::uint32_t j = n;
  float f = 1.0f;
  // Blends from the previous tick only when the live counter still equals the last sample.
  // Otherwise j equals n and f is 1, which gives the table value at n.
  if (t && previous_ && current_ && n == *current_) {
    j = *previous_;
    f = *t;
  }
  const std::int32_t from = signedHalf(core, kShrinkTable + 2 * j);
  const std::int32_t to = signedHalf(core, kShrinkTable + 2 * n);
  const std::int32_t m = rounded(from + static_cast<double>(to - from) * f);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t address = kGuardianScale + 2 * i;
    // m is a 4.12 factor, so >> 12 scales each signed half.
    redraw.writeHalf(address, static_cast<std::uint16_t>((m * signedHalf(core, address)) >> 12));
  }
  const float o = static_cast<float>(j) + static_cast<float>(static_cast<std::int64_t>(n) - j) * f;
  if (o <= 8.0f) return;
  const zolte::guest_camera::AngleTable cosine(core, kCosineTable);
  // Past tick 8 the turn is a cosine in sixteenths, at 42 units per tick. For example, o of 10
  // reads fine index 1344.
  const std::int32_t r = cosine.atFine(static_cast<std::uint32_t>(rounded((o - 8.0) * 42.0 * 16.0)));
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t address = kGuardianTurn + 2 * i;
    redraw.writeHalf(address, static_cast<std::uint16_t>((r * signedHalf(core, address)) >> 12));
  }
}

void TextureScroll::sample(Core& core) {
  // After the swap, previous_ holds the last sample and current_ is refilled from empty.
  std::swap(previous_, current_);
  current_.clear();
  const std::uint32_t count = core.mem_r32(kScrollCountWord);
  if (count == 0) return;
  const std::uint32_t list = core.mem_r32(kScrollListWord);
  // A list that is too long or lies outside guest storage is logged once, and no nodes are kept,
  // so write pairs none.
  if (count > kScrollNodesMax || !storage(core, list, count * 4)) {
    // Guest data: the frame's scroll is drawn as the guest left it.
    if (!listFaultLogged_) {
      quorin::error("texture-scroll", "scroll list 0x{:08X} counts {} nodes from 0x{:08X}, past guest storage",
                    kScrollCountWord, count, list);
      listFaultLogged_ = true;
    }
    return;
  }
  const std::uint32_t headers = core.mem_r32(kScrollHeaderBaseWord);
  const std::uint32_t blocks = core.mem_r32(kScrollBlockBaseWord);
  for (std::uint32_t i = 0; i < count; ++i) {
    Node node;
    node.address = core.mem_r32(list + 4 * i);
    // Nodes whose own words, header or block lie outside guest storage are skipped individually.
    if (!storage(core, node.address, 8)) continue;
    node.index = core.mem_r16(node.address + 4);
    node.scroll = core.mem_r16(node.address + 6) & 0x7F;
    node.header = headers + 16 * node.index;
    node.block = blocks + 168 * node.index;
    if (!storage(core, node.header, 4 * kHeaderWords) || !storage(core, node.block, 4 * kBlockWords)) continue;
    for (std::uint32_t w = 0; w < kHeaderWords; ++w) node.headerWords[w] = core.mem_r32(node.header + 4 * w);
    for (std::uint32_t w = 0; w < kBlockWords; ++w) node.blockWords[w] = core.mem_r32(node.block + 4 * w);
    current_.push_back(node);
  }
}

psx::present::MotionCount TextureScroll::write(psx::present::GuestRedraw& redraw, float t) const {
  // Which of p, q, r, u, v each block word takes, in order.
  static constexpr char kBlockRows[kBlockWords + 1] = "ppqqqqrrrrqqqqqqqquuuuuuuurrrrrrrrvvvvvvvv";
  std::uint64_t unpaired = 0;
  for (const Node& node : current_) {
    const Node* earlier = nullptr;
    for (const Node& candidate : previous_) {
      // A node pairs with the earlier sample at the same address, index and block. Unpaired nodes,
      // and paired nodes with an unchanged scroll, get no writes.
      if (candidate.address == node.address && candidate.index == node.index && candidate.block == node.block) {
        earlier = &candidate;
        break;
      }
    }
    if (earlier == nullptr) {
      ++unpaired;
      continue;
    }
    if (earlier->scroll == node.scroll) continue;
    std::int32_t delta = static_cast<std::int32_t>((node.scroll - earlier->scroll) & 0x7F);
    if (delta > 64) delta -= 128;
    // Moves the short way round 128: 126 then 2 gives a delta of 4, and at t 0.5 the value 128
    // masks to 0. A delta over 64 runs backward.
    const std::uint32_t s = static_cast<std::uint32_t>(rounded(earlier->scroll + static_cast<double>(delta) * t)) & 0x7F;
    const std::uint32_t p = (s << 6) & 0x1F00;
    const std::uint32_t q = (s << 7) & 0x3F00;
    const std::uint32_t r = q ^ 0x2000;
    const std::uint32_t u = ((s << 7) + 0x1000) & 0x3F00;
    // For s 5 the values are p 0x100, q 0x200, r 0x2200, u 0x1200 and v 0x3200, each fitting
    // within bits 8 to 15.
    const std::uint32_t v = ((s << 7) + 0x3000) & 0x3F00;
    // Only bits 8 to 15 change; the other bits come from the sampled copy, not from a fresh read.
    const auto row = [](std::uint32_t word, std::uint32_t value) { return (word & ~0xFF00u) | value; };
    for (std::uint32_t w = 0; w < kHeaderWords; ++w) redraw.writeWord(node.header + 4 * w, row(node.headerWords[w], p));
    for (std::uint32_t w = 0; w < kBlockWords; ++w) {
      std::uint32_t value = v;
      switch (kBlockRows[w]) {
        case 'p': value = p; break;
        case 'q': value = q; break;
        case 'r': value = r; break;
        case 'u': value = u; break;
        default: break;
      }
      redraw.writeWord(node.block + 4 * w, row(node.blockWords[w], value));
    }
  }
  // The first count is the nodes sampled this frame, and the second is those with no earlier
  // match.
  return {current_.size(), unpaired};
}

std::optional<zolte::TableSlide::Entry> TitleSlide::entryOf(Core& core) const {
  if (core.mem_r32(kGameStateWord) != 13) return std::nullopt;
  const std::uint32_t s1 = core.mem_r32(kTitleModeWord);
  const std::uint32_t s2 = core.mem_r32(kTitleSubstateWord);
  const std::uint32_t m = core.mem_r32(kTitleStepWord);
  const std::uint32_t key = s2 | s1 << 8;
  const auto entry = [key](std::uint32_t base, std::uint32_t index) { return Entry{key, base, index, false}; };
  // Tests run in order. In mode 0 substate 4, steps 0 to 15 use the first table at their own
  // index, and steps 16 to 31 use the second table at step - 16, so step 20 reads index 4.
  if (s1 == 2 && core.mem_r32(kTitleStateWord) >= 5 && m < 16) return entry(0x8006FA84, m);
  if (s1 == 0 && s2 == 4 && m < 16) return entry(0x8006FA84, m);
  if (s1 == 0 && s2 == 4 && m < 32) return entry(0x8006FA74, m - 16);
  if (s1 == 0 && s2 == 2 && m < 16) {
    const std::uint32_t menu = core.mem_r32(kTitleMenuWord);
    // The menu pointer must reach guest storage before its first word is compared with 1170.
    if (storage(core, menu, 4) && core.mem_r32(menu) >= 1170) return entry(0x8006FA74, m);
  }
  return std::nullopt;
}

}  // namespace zolte1
