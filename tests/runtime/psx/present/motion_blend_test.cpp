#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>

#include "runtime/psx/present/motion_track.h"
#include "runtime/psx/present/rotation_blend.h"

namespace {

using psx::present::Motion;
using psx::present::RotationWords;

TEST(BlendedWord, BlendsEachKindInItsPlace) {
  struct Case {
    Motion kind;
    std::uint32_t older;
    std::uint32_t newer;
    float t;
    std::uint32_t blended;
  };
  const Case cases[] = {
      {Motion::Word, static_cast<std::uint32_t>(-10), 30, 0.25f, 0},
      {Motion::Word, 1, 2, 0.5f, 2},                               // ties to even
      {Motion::Halves, 0x0002FFFE, 0x00060002, 0.5f, 0x00040000},  // each half signed
      {Motion::LowHalf, 0x1111FFFE, 0x22220002, 0.5f, 0x22220000},
      {Motion::Falling, 10, 3, 0.5f, 6},   // 6.5, ties to even
      {Motion::Falling, 3, 10, 0.5f, 10},  // rising jumps
      {Motion::Angles12, 4000, 100, 0.5f, 4098},  // forward through 4096, not reduced
      {Motion::Angles12, 0x00640FA0, 0x0FA00064, 0.5f, 0x00021002},
      {Motion::LowAngle12, 0x12340FA0, 0x56780064, 0.5f, 0x56781002},
      {Motion::ByteAngles, 0xAA0A04FA, 0xBB040A04, 0.5f, 0xBB0707FF},  // 250 to 4 gives 255
      {static_cast<Motion>(7), 1, 2, 0.5f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} 0x{:08X} to 0x{:08X}", static_cast<std::uint32_t>(c.kind), c.older, c.newer));
    EXPECT_EQ(psx::present::blendedWord(c.kind, c.older, c.newer, c.t), c.blended);
  }
}

constexpr RotationWords kIdentity = {0x1000, 0, 0x1000, 0, 0x1000};
constexpr RotationWords kQuarter = {0xF0000000, 0x10000000, 0, 0, 0xABCD1000};

TEST(RotationBetween, MovesAlongTheArc) {
  EXPECT_EQ(psx::present::rotationBetween(kIdentity, kQuarter, 0), kIdentity);
  EXPECT_EQ(psx::present::rotationBetween(kIdentity, kQuarter, 1), kQuarter);
  EXPECT_EQ(psx::present::rotationBetween(kQuarter, kQuarter, 0.5f), kQuarter);
  // cos and sin of an eighth turn are 2896.3 / 4096; rows stay of unit length.
  const RotationWords eighth = {0xF4B00B50, 0x0B500000, 0x0B50, 0, 0xABCD1000};
  EXPECT_EQ(psx::present::rotationBetween(kIdentity, kQuarter, 0.5f), eighth);
}

TEST(RotationBetween, BlendsElementsWhenNoArcExists) {
  const RotationWords flat = {0x1000, 0, 0x1000, 0, 0};  // no third row
  const RotationWords blended = psx::present::rotationBetween(flat, kIdentity, 0.5f);
  EXPECT_EQ(blended, (RotationWords{0x1000, 0, 0x1000, 0, 0x800}));
}

}  // namespace
