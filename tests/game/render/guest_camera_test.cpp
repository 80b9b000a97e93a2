/*
 * Tests the guest camera helpers: AngleTable's fine lookup in a sine table, the saturating 3x3
 * multiply, and Builder. build calls the subclass's compose on three axis matrices made from sine
 * and cosine lookups and lays the result out as GTE control words. It gives ten words: first five
 * with the second row passed through scaleVertical, then five unscaled. TitleCamera keeps the axis
 * matrices compose received, so a test can rebuild the expected words itself. FixedCamera returns
 * one fixed matrix to pin down the word layout.
 */
#include "game/render/guest_camera.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cmath>
#include <string>

#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace camera = zolte::guest_camera;
using camera::Rotation;
using render_test::Machine;

constexpr std::uint32_t kSine = 0x8006CBF8;
// 128 bytes is 64 entries, a quarter turn, so the cosine table reads the sine table shifted by 90
// degrees.
constexpr std::uint32_t kCosine = kSine + 128;

// 321 entries: a turn of sines and the quarter turn the cosines run past it.
void fillSineTable(Core& core) {
  for (std::uint32_t i = 0; i <= 320; ++i) {
    const double radians = 2.0 * 3.14159265358979323846 * i / 256.0;
    test_support::poke16(core, kSine + 2 * i, static_cast<std::uint16_t>(std::lround(4096.0 * std::sin(radians))));
  }
}

void setEntry(Core& core, std::uint32_t index, std::int16_t value) {
  test_support::poke16(core, kSine + 2 * index, static_cast<std::uint16_t>(value));
}

// The first title's camera: Y then Z then X, the second row scaled by 320/512.
class TitleCamera final : public camera::Builder {
 public:
  explicit TitleCamera(Core& core) : Builder({core, kSine}, {core, kCosine}) {}
  Rotation compose(const Rotation& x, const Rotation& y, const Rotation& z) const override {
    // axes is mutable because compose is const; it holds the last three matrices passed in.
    axes = {x, y, z};
    return camera::multiply(camera::multiply(y, z), x);
  }
  // Takes 320 / 512 of the value, truncated toward zero, so 4096 becomes 2560.
  std::int32_t scaleVertical(std::int32_t value) const override { return value * 320 / 512; }

  mutable std::array<Rotation, 3> axes{};
};

// Hands back a fixed matrix, to see how the words are laid out.
class FixedCamera final : public camera::Builder {
 public:
  FixedCamera(Core& core, const Rotation& r) : Builder({core, kSine}, {core, kCosine}), r_(r) {}
  Rotation compose(const Rotation&, const Rotation&, const Rotation&) const override { return r_; }
  std::int32_t scaleVertical(std::int32_t value) const override { return value * 320 / 512; }

 private:
  Rotation r_;
};

TEST(GuestCameraTable, InterpolatesWithinATurnWithoutWrapping) {
  Machine m;
  setEntry(m.core, 0x23, 1000);
  setEntry(m.core, 0x24, 0x7FFF);
  setEntry(m.core, 0x40, 100);
  setEntry(m.core, 0x41, -100);
  setEntry(m.core, 0, 5);
  setEntry(m.core, 255, 1000);
  setEntry(m.core, 256, 2024);
  const camera::AngleTable table(m.core, kSine);
  struct Case {
    std::uint32_t angle;
    std::int32_t value;
  };
  // The index is the angle's high byte and the low byte is a fraction of 256 toward the next
  // entry. 0x2380 is entry 0x23 plus 128/256 of the 31767 gap to entry 0x24. 0xFFFF reads from
  // entry 255 toward entry 256, giving 1000 + 1024 * 255 / 256.
  const Case cases[] = {
      {0x2300, 1000},                          // a whole step reads one entry
      {0x2380, 1000 + (31767 >> 1)},           //
      {0x12380, 1000 + (31767 >> 1)},          // only the low 16 bits count
      {0x4080, 0},                             // downhill
      {0x4001, 99},                            // the shift is arithmetic: -200 >> 8 is -1
      {0xFFFF, 1000 + ((1024 * 255) >> 8)},    // entry 256, not entry 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("angle 0x{:X}", c.angle));
    EXPECT_EQ(table.atFine(c.angle & 0xFFFF), c.value);
  }
  EXPECT_EQ(table.entry(0x41), -100);
}

TEST(GuestCameraMultiply, SaturatesEachElementToSixteenBits) {
  const Rotation identity{4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  Rotation high;
  Rotation low;
  high.fill(32767);
  low.fill(-32768);
  Rotation allHigh;
  allHigh.fill(32767);
  Rotation allLow;
  allLow.fill(-32768);
  EXPECT_EQ(camera::multiply(identity, identity), identity);
  // Each element of high * high would be 3 * 32767 * 32767 >> 12, far above 32767, so every
  // element clamps.
  EXPECT_EQ(camera::multiply(high, high), allHigh);
  EXPECT_EQ(camera::multiply(low, high), allLow);
  Rotation wide;
  wide.fill(0x7FFFFFFF);
  EXPECT_EQ(camera::multiply(wide, wide), allHigh) << "three products past 64 bits still saturate high";
  const Rotation r{4096, 2048, 0, 0, 4096, 0, -4096, 0, 4096};
  // Row 3 times column 1 is (-4096 * 4096 + 4096 * -4096) >> 12 = -8192, which still fits in 16
  // bits.
  EXPECT_EQ(camera::multiply(r, r), (Rotation{4096, 4096, 0, 0, 4096, 0, -8192, -2048, 4096}));
}

TEST(GuestCameraBuilder, LaysOutScaledThenUnscaledWords) {
  Machine m;
  const FixedCamera fixed(m.core, {0x11111, -2, 3, -1, 4096, -1000, 0x7000, -5, -4096});
  // Word 0 is element 0's low half with element 1 above it: 0x1111 | 0xFFFE << 16, with 0x11111
  // cut to 16 bits. In the scaled half, element 4 = 4096 becomes 0x0A00 and element 5 = -1000
  // becomes -625 = 0xFD8F. Word 4 is element 8 sign-extended to 32 bits.
  EXPECT_EQ(fixed.build({}), (camera::CameraWords{
                                 0xFFFE1111, 0x00000003, 0xFD8F0A00, 0xFFFB7000, 0xFFFFF000,  // -1 scales to 0
                                 0xFFFE1111, 0xFFFF0003, 0xFC181000, 0xFFFB7000, 0xFFFFF000}));
}

TEST(GuestCameraBuilder, BuildsTheAxisMatricesFromTheTables) {
  Machine m;
  fillSineTable(m.core);
  const TitleCamera title(m.core);
  const camera::AngleTable sine(m.core, kSine);
  const camera::AngleTable cosine(m.core, kCosine);
  struct Case {
    camera::Angles angles;
  };
  // The third case's Y angle has bit 16 set; the expected lookups mask it off, so only its low 16
  // bits count.
  const Case cases[] = {{{0, 0, 0}}, {{0x4000, 0, 0}}, {{0x1234, 0x10000 + 0x8899, 0xFFFF}}, {{0x2000, 0x3000, 0xC010}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:X} {:X} {:X}", c.angles.aroundX, c.angles.aroundY, c.angles.aroundZ));
    const camera::CameraWords words = title.build(c.angles);
    const auto sc = [&](std::uint32_t a) {
      return std::pair{sine.atFine(a & 0xFFFF), cosine.atFine(a & 0xFFFF)};
    };
    const auto [sx, cx] = sc(c.angles.aroundX);
    const auto [sy, cy] = sc(c.angles.aroundY);
    const auto [sz, cz] = sc(c.angles.aroundZ);
    // The expected matrices show where each sine and cosine lands in compose's three arguments,
    // with 4096 on the diagonal element each leaves alone.
    EXPECT_EQ(title.axes[0], (Rotation{cx, sx, 0, -sx, cx, 0, 0, 0, 4096}));
    EXPECT_EQ(title.axes[1], (Rotation{4096, 0, 0, 0, cy, -sy, 0, sy, cy}));
    EXPECT_EQ(title.axes[2], (Rotation{cz, 0, sz, 0, 4096, 0, -sz, 0, cz}));
    Rotation r = camera::multiply(camera::multiply(title.axes[1], title.axes[2]), title.axes[0]);
    const auto unscaled = camera::controlWords(r);
    // The expected scaled words come from scaling row 2 (elements 3 to 5) the same way
    // scaleVertical does.
    for (int i = 3; i < 6; ++i) r[i] = r[i] * 320 / 512;
    const auto scaled = camera::controlWords(r);
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.begin() + 5),
              std::vector<std::uint32_t>(scaled.begin(), scaled.end()));
    EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 5, words.end()),
              std::vector<std::uint32_t>(unscaled.begin(), unscaled.end()));
  }
  // With all angles zero the product is the identity; only element 4 changes in the scaled half,
  // from 4096 to 0x0A00.
  EXPECT_EQ(title.build({}), (camera::CameraWords{0x1000, 0, 0x0A00, 0, 0x1000, 0x1000, 0, 0x1000, 0, 0x1000}));
}

}  // namespace
