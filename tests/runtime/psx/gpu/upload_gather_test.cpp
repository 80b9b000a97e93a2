/*
 * Checks UploadGather against a brute-force painter. Each run of pieces is painted in order into a
 * model of the 1024x512 VRAM, wrapping at both edges. The gathered rectangles must lie inside
 * VRAM, never overlap, cover exactly the pixels some piece writes, and hold the last writer's
 * value with its mask bit. gather() must refuse a run exactly when the case expects zero
 * rectangles.
 */
#include "runtime/psx/gpu/upload_gather.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using psx::gpu::GatherUpload;
using psx::gpu::RecordRect;
using psx::gpu::UploadGather;

// One upload in test terms: a possibly wrapping rectangle of VRAM and whether its pixels carry the
// mask bit.
struct Piece {
  std::int32_t x, y, width, height;
  bool maskSet = false;
};

// Each piece's pixels are its index and its place in it, so that the
// painted order shows.
std::vector<std::vector<std::uint16_t>> pixelsOf(const std::vector<Piece>& pieces) {
  std::vector<std::vector<std::uint16_t>> all;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(pieces[i].width) * pieces[i].height);
    // Masking to 0x7FFF keeps bit 15 clear, so the mask bit in the results can only come from
    // maskSet. i * 97 makes overlapping pieces differ: piece 1's pixel 3 is 100, piece 0's pixel 3
    // is 3.
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint16_t>((i * 97 + k) & 0x7FFF);
    all.push_back(std::move(pixels));
  }
  return all;
}

// What the pieces leave in VRAM, painted one after the other; none where
// none writes.
std::vector<std::optional<std::uint16_t>> painted(const std::vector<Piece>& pieces,
                                                  const std::vector<std::vector<std::uint16_t>>& pixels) {
  // optional tells a pixel no piece writes apart from one written with 0.
  std::vector<std::optional<std::uint16_t>> vram(1024 * 512);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    for (std::int32_t r = 0; r < p.height; ++r) {
      for (std::int32_t c = 0; c < p.width; ++c) {
        const std::size_t at =
            static_cast<std::size_t>((p.y + r) % 512) * 1024 + static_cast<std::size_t>((p.x + c) % 1024);
        vram[at] =
            static_cast<std::uint16_t>(pixels[i][static_cast<std::size_t>(r) * p.width + c] | (p.maskSet ? 0x8000 : 0));
      }
    }
  }
  return vram;
}

std::vector<Piece> pixelsAlong(std::int32_t count) {
  std::vector<Piece> pieces;
  // Single pixels fill rows of 256 in order. 1000 pixels fill rows 0..2 (768) plus 232 of row 3,
  // hence the two rectangles expected. 1024 pixels fill four whole rows, hence one.
  for (std::int32_t i = 0; i < count; ++i) pieces.push_back({i % 256, i / 256, 1, 1});
  return pieces;
}

std::vector<Piece> tiles() {
  std::vector<Piece> pieces;
  for (std::int32_t x = 0; x < 64; x += 8) {
    // An 8 by 6 grid of 8x8 tiles covering x 0..63, y 100..147, with the column at x 16 setting
    // the mask bit. One rectangle is expected, so the mask bit has to travel with each pixel
    // rather than with a rectangle.
    for (std::int32_t y = 100; y < 148; y += 8) pieces.push_back({x, y, 8, 8, x == 16});
  }
  return pieces;
}

// A run gathers into the rectangles asked for, disjoint, covering exactly
// what its pieces cover, each holding what the last piece over a pixel
// gives it with that piece's mask bit; a run that would not gather into
// fewer rectangles than pieces is refused.
TEST(UploadGather, CutsARunIntoFewRectanglesOfWhatItLeaves) {
  struct Case {
    std::string name;
    std::vector<Piece> pieces;
    std::size_t rects;  // 0: refused
  };
  // The wrapping case covers columns 1020..1023 and 0..3 on rows 0..15 and 508..511. Rectangles
  // may not cross VRAM's edges, so the minimum is four. The ring around a hole needs four
  // rectangles for four pieces, so it is refused.
  const Case cases[] = {
      {"pixels along rows", pixelsAlong(1000), 2},
      {"a whole square of pixels", pixelsAlong(256 * 4), 1},
      {"tiles of a picture, one setting the mask bit", tiles(), 1},
      {"rows stacked under one another", {{10, 20, 300, 1}, {10, 21, 300, 1}, {10, 22, 300, 2}}, 1},
      {"an L", {{0, 0, 8, 8}, {0, 8, 8, 8}, {8, 8, 8, 8}}, 2},
      {"later pieces over earlier ones", {{0, 0, 16, 16}, {4, 4, 4, 4, true}, {0, 0, 16, 16}, {2, 2, 3, 3}}, 1},
      {"a hole in the middle: as many rectangles as pieces",
       {{0, 0, 3, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}, {0, 2, 3, 1}},
       0},
      {"across the right edge and the bottom",
       {{1020, 508, 8, 4}, {1020, 0, 8, 4}, {1020, 4, 8, 4}, {1020, 8, 8, 4}, {1020, 12, 8, 4}},
       4},
      {"scattered pieces", {{0, 0, 4, 4}, {100, 50, 4, 4}, {300, 200, 4, 4}}, 0},
      {"two pieces side by side in the wrong order", {{8, 0, 8, 8}, {0, 0, 8, 8}}, 1},
  };
  // One gatherer serves every case, so each gather must replace whatever the previous case left in
  // rects().
  UploadGather gather;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::vector<std::uint16_t>> pixels = pixelsOf(c.pieces);
    std::vector<GatherUpload> uploads;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const Piece& p = c.pieces[i];
      uploads.push_back({p.x, p.y, p.width, p.height, p.maskSet, pixels[i]});
    }
    const bool gathered = gather.gather(uploads);
    ASSERT_EQ(gathered, c.rects != 0);
    if (!gathered) continue;
    EXPECT_EQ(gather.rects().size(), c.rects);
    const std::vector<std::optional<std::uint16_t>> expected = painted(c.pieces, pixels);
    std::vector<bool> seen(1024 * 512);
    for (const RecordRect& rect : gather.rects()) {
      ASSERT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= 1024 && rect.bottom <= 512 && !rect.empty());
      std::vector<std::uint16_t> got;
      // got starts empty and is read row by row, top to bottom and left to right, so appendPixels
      // must append the rectangle in that order.
      gather.appendPixels(rect, got);
      std::size_t k = 0;
      for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
        for (std::int32_t x = rect.left; x < rect.right; ++x, ++k) {
          const std::size_t at = static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x);
          ASSERT_FALSE(seen[at]) << fmt::format("({}, {}) in two rectangles", x, y);
          seen[at] = true;
          ASSERT_TRUE(expected[at].has_value()) << fmt::format("({}, {}) is written by no piece", x, y);
          ASSERT_EQ(got[k], *expected[at]) << fmt::format("({}, {})", x, y);
        }
      }
    }
    // The last pass checks the other direction: every pixel some piece writes lies in some
    // rectangle.
    for (std::size_t at = 0; at < seen.size(); ++at) {
      ASSERT_EQ(seen[at], expected[at].has_value()) << fmt::format("({}, {})", at % 1024, at / 1024);
    }
  }
}

}  // namespace
