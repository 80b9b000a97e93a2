// The record check's comparison rule without a GPU: exact where the console
// does not dither, within one step of each channel where it does.
#include "runtime/psx/render/record_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/psx/gpu/vram_size.h"

namespace {

TEST(RecordCheck, CountsPixelsWithinTheDitherStepApartOnlyWhileDithering) {
  constexpr std::uint16_t kConsole = 0x0000 | 10 | 20 << 5 | 30 << 10;
  struct Case {
    const char* name;
    std::uint16_t redrawn;
    bool dithering;
    std::size_t mismatched;
    std::size_t dithered;
  };
  const Case cases[] = {
      {"equal", kConsole, false, 0, 0},
      {"equal while dithering", kConsole, true, 0, 0},
      {"red one step up, not dithering", kConsole + 1, false, 1, 0},
      {"red one step up", kConsole + 1, true, 0, 1},
      {"every channel one step down", kConsole - (1 | 1 << 5 | 1 << 10), true, 0, 1},
      {"green two steps", kConsole + (2 << 5), true, 1, 0},
      {"blue one step but the mask bit differs", static_cast<std::uint16_t>((kConsole + (1 << 10)) | 0x8000), true, 1,
       0},
      {"far off", static_cast<std::uint16_t>(kConsole ^ 0x1F), true, 1, 0},
  };
  const psx::gpu::RecordRect rect{4, 2, 6, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> vram(static_cast<std::size_t>(psx::gpu::kVramWidth) * psx::gpu::kVramHeight);
    vram[2 * psx::gpu::kVramWidth + 4] = kConsole;
    vram[2 * psx::gpu::kVramWidth + 5] = kConsole;
    // At scale 2 the picture holds 4 x 2 texels; each console pixel's block
    // is read at its top-left texel.
    std::vector<std::uint16_t> picture(8, kConsole);
    picture[2] = c.redrawn;
    picture[3] = 0x7FFF;  // not a block's top-left texel
    const psx::render::RecordMismatch m = psx::render::compareWithVram(picture, 2, rect, vram, c.dithering);
    EXPECT_EQ(m.count, c.mismatched);
    EXPECT_EQ(m.dithered, c.dithered);
    EXPECT_EQ(m.x, c.mismatched != 0 ? 5 : -1);
    EXPECT_EQ(m.y, c.mismatched != 0 ? 2 : -1);
  }
}

}  // namespace
