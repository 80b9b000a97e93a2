#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/game/core/guest/motion_guest.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/bare_title.h"

namespace motion_test {

// A replay frame that is redrawing an in-between while `t` holds a time.
class TestReplay final : public psx::present::ReplayFrame {
 public:
  std::optional<float> replayTime() const override { return t; }
  std::optional<float> t;
};

class ReplayingTitle final : public test_support::BareTitle {
 public:
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay; }
  TestReplay replay;
};

// A machine wired into its Game with the framework's test program loaded.
struct Machine {
  Machine();
  std::uint32_t routine(unsigned index) { return core.mem_r32(image.base + 4 * index); }
  // The words the guest appended to its log since the last clear.
  std::vector<std::uint32_t> log();
  void clearLog();
  void write32(std::uint32_t address, std::uint32_t value);

  ReplayingTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  core_test::GuestImage image;
};

}  // namespace motion_test
