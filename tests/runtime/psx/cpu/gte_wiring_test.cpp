/*
 * Checks that GTE commands run by guest code act on the calling machine's own Gte. A guest
 * projection is compared with the same steps made directly on a second machine, including the
 * float precision kept in the projected FIFO. A guest word move into SXY2 is also checked to reset
 * that slot, as a host write does.
 */
#include <gtest/gtest.h>

#include "runtime/psx/cpu/gte.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::Machine;
using cpu_test::setUpProjection;

constexpr std::uint32_t kRtps = 0x0180001;

TEST(GteWiring, GuestCommandsRunOnTheMachinesGte) {
  const std::uint32_t vertex = 0x0020FFC0;  // x -64, y 32
  const std::uint32_t depth = 0x100;
  Machine guest;
  setUpProjection(guest.core.gte());
  // The routine returns SXY2 in v0 and SZ3 in v1. These are compared with the host run below.
  ASSERT_TRUE(guest.call(ROUTINE_PROJECT, {vertex, depth}).returned());

  // A separate machine repeats the same projection through host calls, which gives the expected
  // values.
  Machine host;
  setUpProjection(host.core.gte());
  host.core.gte().writeData(0, vertex);
  host.core.gte().writeData(1, depth);
  host.core.gte().execute(kRtps);
  const psx::gte::ProjectedVertex expected = host.core.gte().projected(2);

  EXPECT_EQ(guest.core.gpr[2], expected.screen);
  EXPECT_EQ(guest.core.gpr[3], host.core.gte().readData(19));
  const psx::gte::ProjectedVertex projected = guest.core.gte().projected(2);
  EXPECT_EQ(projected.screen, expected.screen);
  EXPECT_FLOAT_EQ(projected.x, expected.x) << "the float precision survives the run";
  EXPECT_FLOAT_EQ(projected.y, expected.y);
  EXPECT_EQ(guest.core.gte().readControl(31), host.core.gte().readControl(31));
}

TEST(GteWiring, AGuestMoveIntoTheScreenFifoStartsItsPlaceAfresh) {
  Machine m;
  setUpProjection(m.core.gte());
  ASSERT_TRUE(m.call(ROUTINE_PROJECT, {0x00100010, 0x333}).returned());
  // The earlier projection left a depth in slot 2. The word move must replace the slot, with x =
  // −1, y = 64 and depth 0.
  ASSERT_TRUE(m.call(ROUTINE_MOVE_SXY2, {0x0040FFFF}).returned());
  const psx::gte::ProjectedVertex moved = m.core.gte().projected(2);
  EXPECT_EQ(moved.screen, 0x0040FFFFu);
  EXPECT_FLOAT_EQ(moved.x, -1.0f);
  EXPECT_FLOAT_EQ(moved.y, 64.0f);
  EXPECT_FLOAT_EQ(moved.depth, 0.0f);
}

}  // namespace
