#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/state/native_state_port.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"

namespace state_test {

using Bytes = std::vector<std::uint8_t>;

// A title's native state: one word, saved and loaded as is.
class CounterPort final : public psx::state::NativeStatePort {
 public:
  std::string_view sectionName() const override { return "counter"; }
  std::uint32_t version() const override { return portVersion; }
  bool save(psx::platform::BlobWriter& writer, std::string&) override {
    writer.u32(value);
    return true;
  }
  bool load(psx::platform::BlobReader& reader, std::string& error) override;
  void restored(Core&) override { ++restoredCalls; }

  std::uint32_t portVersion = 1;
  std::uint32_t value = 0;
  // The next load takes its value, then refuses: a port that changed
  // before it failed.
  bool refuseNextLoad = false;
  int restoredCalls = 0;
};

// Counts what a restore tells the in-between frame synthesizer.
class CountingReplay final : public psx::present::ReplayFrame {
 public:
  void forget() override { ++forgets; }
  int forgets = 0;
};

class PortRuntime final : public test_support::BareTitle {
 public:
  psx::state::NativeStatePort* nativeState(Core&) override { return port; }
  psx::present::ReplayFrame* replayFrame(Core&) override { return replay; }
  psx::state::NativeStatePort* port = nullptr;
  psx::present::ReplayFrame* replay = nullptr;
};

// A machine with its own memory card file, running the churn program.
struct StateMachine {
  explicit StateMachine(const std::string& cardPath, bool loadGuest = true);
  // Runs the guest on from the machine's pc for about `cycles` ticks.
  void run(std::uint64_t cycles);

  PortRuntime runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// Sets CORVANE_CARD for the test's machines; cleared at the end.
struct CardFile {
  CardFile();
  ~CardFile();
  test_support::TempDir dir;
  std::string path = dir.file("card.mcr");
};

// A state file whose named section went through `edit`.
Bytes editSection(const Bytes& image, std::string_view name, const std::function<void(Bytes&)>& edit);

}  // namespace state_test
