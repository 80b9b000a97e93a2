#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/state/machine_state.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace title_test {

// The packet pool's windows are read from the guest words at `poolBegin` and
// `poolEnd`; a state load moves them back without a store to those words,
// and the attribution of the frames after it must follow them. `Run` is a
// title's test run: it pokes words, steps frames and holds its game and core.
template <class Run>
void checkAttributionFollowsThePoolAcrossAStateLoad(Run& run, std::uint32_t poolBegin, std::uint32_t poolEnd,
                                                    std::uint32_t saved, std::uint32_t later) {
  core_test::ChannelLog log("otattr");
  const auto attribution = [&run](std::uint32_t address) { return core_test::otAttribution(run.core, address); };
  run.poke(poolBegin, saved);
  run.poke(poolEnd, saved + 0x8000);
  run.steps(1);
  psx::state::MachineState state(run.game);
  std::string error;
  std::optional<std::vector<std::uint8_t>> captured = state.capture(error);
  ASSERT_TRUE(captured) << error;
  run.poke(poolBegin, later);
  run.poke(poolEnd, later + 0x8000);
  run.steps(2);  // the frame after the saved one is a new frame to the attribution
  EXPECT_EQ(attribution(later), core_test::attributedToNoFunction(later));
  ASSERT_TRUE(state.restore(std::move(*captured), error)) << error;
  run.steps(1);
  EXPECT_EQ(attribution(saved), core_test::attributedToNoFunction(saved));
  EXPECT_TRUE(attribution(later).starts_with(fmt::format("0x{:08X}: no span covers it", later)));
}

}  // namespace title_test
