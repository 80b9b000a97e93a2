/*
 * Tests GteControl, the 32 GTE control words. readGteControl and writeGteControl copy them between
 * two machines' GTEs, leaving the destination's flag register 31 as it was. blendGteControl takes
 * rotation words 0-4 along the arc between two rotations and translation words 5-7 on a straight
 * line rounded to whole numbers. The remaining words come from the later set.
 */
#include "runtime/psx/present/gte_control.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/rotation_blend.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::present::GteControl;

TEST(GteControl, CopiesEveryControlRegisterButTheFlags) {
  core_test::Machine from;
  core_test::Machine to;
  // Each register gets a distinct value, so a swapped or skipped register shows.
  for (unsigned r = 0; r < 32; ++r) from.core.gte().writeControl(r, 0x9E3779B9u * (r + 1));
  to.core.gte().writeControl(31, 0x00001000);
  // This is the value the copy must leave in register 31.
  const std::uint32_t flags = to.core.gte().readControl(31);
  const GteControl control = psx::present::readGteControl(from.core.gte());
  psx::present::writeGteControl(to.core.gte(), control);
  const GteControl copied = psx::present::readGteControl(to.core.gte());
  for (unsigned r = 0; r < 31; ++r) EXPECT_EQ(copied[r], control[r]) << "register " << r;
  EXPECT_EQ(copied[31], flags) << "the flag register is the GTE's own";
  EXPECT_NE(control[31], flags);
}

TEST(GteControl, BlendsTheRotationAlongTheArcAndTheTranslationInALine) {
  GteControl from{};
  GteControl to{};
  for (unsigned r = 0; r < 32; ++r) {
    from[r] = 0x1000 + r;
    to[r] = 0x2000 + r;
  }
  const psx::present::RotationWords identity = {0x1000, 0, 0x1000, 0, 0x1000};
  // Each rotation word holds two 16-bit entries. Register 4's upper half, 0xABCD, sits beside its
  // 0x1000 entry.
  const psx::present::RotationWords quarter = {0xF0000000, 0x10000000, 0, 0, 0xABCD1000};
  std::copy(identity.begin(), identity.end(), from.begin());
  std::copy(quarter.begin(), quarter.end(), to.begin());
  from[5] = 10;
  from[6] = static_cast<std::uint32_t>(-10);
  from[7] = 7;
  to[5] = 20;
  to[6] = 10;
  to[7] = 8;
  struct Case {
    float t;
    psx::present::RotationWords rotation;
    std::array<std::uint32_t, 3> translation;
  };
  const Case cases[] = {
      {0.0f, identity, {10, static_cast<std::uint32_t>(-10), 7}},
      {0.5f, {0xF4B00B50, 0x0B500000, 0x0B50, 0, 0xABCD1000}, {15, 0, 8}},  // 7.5 ties to even
      {1.0f, quarter, {20, 10, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("t {}", c.t));
    const GteControl blended = psx::present::blendGteControl(from, to, c.t);
    for (unsigned r = 0; r < 5; ++r) EXPECT_EQ(blended[r], c.rotation[r]) << "register " << r;
    for (unsigned r = 5; r < 8; ++r) EXPECT_EQ(blended[r], c.translation[r - 5]) << "register " << r;
    for (unsigned r = 8; r < 32; ++r) EXPECT_EQ(blended[r], to[r]) << "the later set's register " << r;
  }
}

}  // namespace
