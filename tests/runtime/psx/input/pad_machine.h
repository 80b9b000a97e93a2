#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/pad_delivery.h"
#include "runtime/psx/input/pad_recording.h"

namespace input_test {

// A title that reads `ports` pad ports, reports `phase` and keeps every pad
// delivery, writing it to its buffers when it has any.
class PadTitle final : public test_support::BareTitle {
 public:
  unsigned padPorts() const override { return ports; }
  void deliverPad(Core& core, const psx::input::PadDelivery& delivery) override {
    deliveries.push_back(delivery);
    if (buffers) buffers->deliver(core, delivery);
  }
  std::uint64_t inputPhase(Core&) override { return phase; }

  unsigned ports = 1;
  std::uint64_t phase = psx::input::kUnkeyedPhase;
  std::optional<psx::input::StockPadBuffers> buffers;
  std::vector<psx::input::PadDelivery> deliveries;
};

// A Game with its own host input, as a test or tool builds one.
struct PadMachine {
  PadTitle title;
  Game game{title};
  Pad& pad = game.pad();
  Core& core = *game.core;

  // One injected key press or release, seen by the next poll.
  void key(const char* name, psx::input::InjectedPress press);
  // Services `count` fields; answers the port-1 mask after each.
  std::vector<std::uint16_t> fields(int count);
};

// Sets knobs for its lifetime.
class KnobScope {
 public:
  KnobScope(std::initializer_list<std::pair<const char*, std::string>> knobs);
  ~KnobScope();
  KnobScope(const KnobScope&) = delete;
  KnobScope& operator=(const KnobScope&) = delete;

 private:
  std::vector<std::string> names_;
};

}  // namespace input_test
