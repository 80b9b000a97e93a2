#pragma once
#include <cstdint>

class Core;

namespace psx::cpu {

// Turns elapsed emulated display fields into host turns while the guest keeps
// running: once the deadline passes, bit 1 of the Core's pending work is
// raised and the next pending-work check runs the handler. Times are
// emulated CPU ticks.
class HostTurnClock {
 public:
  using Handler = void (*)(Core& core);

  static constexpr std::uint32_t kTurnDue = 1u << 1;

  void arm(Core& core, Handler handler, std::uint32_t fieldRateMilliHz);
  void reset() { *this = HostTurnClock{}; }
  void rearm(Core& core);
  void requestWhenDue(Core& core);
  // The largest value while disarmed; 0 once the deadline has passed.
  std::uint64_t ticksUntilDue(Core& core) const;
  // The machine entered a display field: the turn it owed is delivered.
  void onDisplayField(Core& core);
  void service(Core& core);

  bool armed() const { return handler_ != nullptr; }
  std::uint64_t deadline() const { return deadline_; }
  std::uint64_t ticksPerField() const { return ticksPerField_; }

 private:
  Handler handler_ = nullptr;
  std::uint64_t ticksPerField_ = 0;
  std::uint64_t deadline_ = 0;
  bool inHandler_ = false;
};

}  // namespace psx::cpu
