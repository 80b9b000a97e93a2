/*
 * Cross-checks PartRows and WrittenMap against Reference, a plain per-texel flag array of VRAM. A
 * seeded generator drives random triangle parts, rectangles, clears and questions, so every run is
 * the same sequence. PartRows must keep every row span inside its box(). WrittenMap must answer
 * any() and anyRows() exactly as the flags do after any mix of markRows, mark and clear. Its
 * bounds() must contain every marked texel.
 */
#include "runtime/psx/gpu/written_map.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/gpu/record_triangle.h"

namespace {

using psx::gpu::ColumnSpan;
using psx::gpu::PartRows;
using psx::gpu::RecordRect;
using psx::gpu::WrittenMap;

// A 32-bit linear congruential generator, wrapping modulo 2^32, so a seed fixes the whole run.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::int32_t below(std::int32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so eight are dropped before
    // reducing into [0, bound).
    return static_cast<std::int32_t>((state_ >> 8) % static_cast<std::uint32_t>(bound));
  }
  // Both ends are inclusive: between(-100, 1100) is -100 + below(1201).
  std::int32_t between(std::int32_t low, std::int32_t high) { return low + below(high - low + 1); }

 private:
  std::uint32_t state_;
};

// What a map should hold: one flag per texel of VRAM, and the box around
// them.
class Reference {
 public:
  // Texels outside 1024x512 are clipped, never wrapped. An empty or fully outside rectangle marks
  // nothing and leaves the box alone.
  void mark(const RecordRect& r) {
    for (std::int32_t y = std::max(r.top, 0); y < std::min(r.bottom, 512); ++y) {
      for (std::int32_t x = std::max(r.left, 0); x < std::min(r.right, 1024); ++x) {
        set_[index(x, y)] = true;
        // The box grows one texel at a time. The first marked texel starts it as a 1x1 rectangle.
        box_ = any_ ? RecordRect{std::min(box_.left, x), std::min(box_.top, y), std::max(box_.right, x + 1),
                                 std::max(box_.bottom, y + 1)}
                    : RecordRect{x, y, x + 1, y + 1};
        any_ = true;
      }
    }
  }
  bool any(const RecordRect& r) const {
    for (std::int32_t y = std::max(r.top, 0); y < std::min(r.bottom, 512); ++y) {
      for (std::int32_t x = std::max(r.left, 0); x < std::min(r.right, 1024); ++x) {
        if (set_[index(x, y)]) return true;
      }
    }
    return false;
  }
  void clear() {
    std::fill(set_.begin(), set_.end(), false);
    any_ = false;
  }
  // The box around the marked texels, none for none.
  std::optional<RecordRect> box() const { return any_ ? std::optional(box_) : std::nullopt; }

 private:
  static std::size_t index(std::int32_t x, std::int32_t y) { return static_cast<std::size_t>(y) * 1024 + x; }
  // One flag per texel, row-major by index(), 1024 * 512 of them.
  std::vector<bool> set_ = std::vector<bool>(1024 * 512);
  RecordRect box_;
  bool any_ = false;
};

// Rectangles are half-open, so equal edges still count as contained.
bool contains(const RecordRect& outer, const RecordRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// A part of a random triangle, some reaching past VRAM's edges so that its
// rows wrap, clipped to a random area and moved by a random plane origin.
std::optional<PartRows> randomRows(Lcg& rng) {
  psx::gpu::Triangle triangle;
  // One triangle in four reaches 1500 columns each way from a centre in -100..1100, so its rows
  // run well past both sides of VRAM.
  const std::int32_t reach = rng.below(4) == 0 ? 1500 : 200;
  const std::int32_t x = rng.between(-100, 1100), y = rng.between(-20, 530);
  for (psx::gpu::TriVertex& v : triangle) v = {x + rng.between(-reach, reach), y + rng.between(-60, 60)};
  const std::optional<psx::gpu::TriangleWalk> walk = psx::gpu::walkTriangle(triangle, 1);
  if (!walk) return std::nullopt;
  // Picks one of the two parts of the walk at random.
  const psx::gpu::TrianglePart& part = walk->parts[static_cast<std::size_t>(rng.below(2))];
  const std::int32_t clipTop = rng.below(300), clipLeft = rng.below(600);
  PartRows rows{part,
                std::max(part.first, clipTop),
                std::min(part.end, clipTop + rng.between(1, 300)),
                {clipLeft, clipLeft + rng.between(1, 500)},
                rng.below(2) == 0,
                rng.below(3) == 0 ? rng.below(400) : 0,
                rng.below(3) == 0 ? rng.below(100) : 0};
  // The random clip can leave no rows, for example when the part ends at or above clipTop.
  if (rows.first >= rows.end) return std::nullopt;
  return rows;
}

// A part's box holds every column its rows cover, wrapped or not.
TEST(PartRows, BoxHoldsEverySpan) {
  // Seed 3 fixes every triangle, so a failure repeats with the same part number.
  Lcg rng(3);
  for (int n = 0; n < 4000; ++n) {
    const std::optional<PartRows> rows = randomRows(rng);
    if (!rows) continue;
    // room is storage that spans() may use. The returned span is read only while room lives.
    std::vector<ColumnSpan> room;
    const std::span<const ColumnSpan> spans = rows->spans(room);
    const RecordRect box = rows->box();
    for (std::int32_t i = 0; i < rows->count(); ++i) {
      const ColumnSpan& span = spans[static_cast<std::size_t>(i)];
      // Empty spans cover no column, so they put no demand on the box.
      if (span.from >= span.to) continue;
      ASSERT_TRUE(contains(box, {span.from, rows->top() + i, span.to, rows->top() + i + 1}))
          << fmt::format("part {} row {}: [{}, {}) outside {} {} {} {}", n, i, span.from, span.to, box.left, box.top,
                         box.right, box.bottom);
    }
  }
}

// Parts' rows (kept aside until a question reaches them), rectangles and
// clears in any order answer every question as the texels marked would,
// and the box holds every texel marked: rows partly outside VRAM, questions
// inside and outside the box, questions by rows.
TEST(WrittenMap, AnswersAsTheTexelsMarked) {
  Lcg rng(7);
  WrittenMap map;
  Reference reference;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    // 0 clears (1 in 20); 1..7 mark triangle rows (7 in 20); 8..9 mark a rectangle; 10..16 ask
    // any(); 17..19 ask anyRows().
    const std::int32_t what = rng.below(20);
    if (what == 0) {
      map.clear();
      reference.clear();
    } else if (what < 8) {
      const std::optional<PartRows> rows = randomRows(rng);
      if (!rows) continue;
      std::vector<ColumnSpan> room;
      const std::span<const ColumnSpan> spans = rows->spans(room);
      for (std::int32_t i = 0; i < rows->count(); ++i) {
        const ColumnSpan& span = spans[static_cast<std::size_t>(i)];
        // Span i belongs to row top() + i, so the reference marks it as a one-row rectangle.
        reference.mark({span.from, rows->top() + i, span.to, rows->top() + i + 1});
      }
      map.markRows(*rows);
    } else if (what < 10) {
      // Left runs -8..1031 and top -4..515, so marks can fall partly or wholly outside VRAM. Sizes
      // 0..23 include empty rectangles.
      const RecordRect r{rng.below(1040) - 8, rng.below(520) - 4, 0, 0};
      const RecordRect rect{r.left, r.top, r.left + rng.below(24), r.top + rng.below(24)};
      map.mark(rect);
      reference.mark(rect);
    } else if (what < 17) {
      const RecordRect r{rng.below(1040) - 8, rng.below(520) - 4, 0, 0};
      const RecordRect rect{r.left, r.top, r.left + rng.below(64), r.top + rng.below(64)};
      ASSERT_EQ(map.any(rect), reference.any(rect))
          << fmt::format("{} {} {} {}", rect.left, rect.top, rect.right, rect.bottom);
    } else {
      const std::int32_t top = rng.below(520) - 4;
      std::vector<ColumnSpan> spans(static_cast<std::size_t>(1 + rng.below(8)));
      bool expected = false;
      for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::int32_t from = rng.below(1040) - 8;
        spans[i] = {from, from + rng.below(64)};
        // anyRows takes consecutive rows: span i asks about row top + i, and the answer is true if
        // any of them holds a mark.
        const auto row = top + static_cast<std::int32_t>(i);
        expected = expected || reference.any({spans[i].from, row, spans[i].to, row + 1});
      }
      ASSERT_EQ(map.anyRows(top, spans), expected);
    }
    // Only the reference's box is checked, and only when something is marked. bounds() may be
    // larger, but it must contain the box.
    if (const std::optional<RecordRect> box = reference.box()) {
      ASSERT_FALSE(map.empty());
      ASSERT_TRUE(contains(map.bounds(), *box));
    }
  }
}

}  // namespace
