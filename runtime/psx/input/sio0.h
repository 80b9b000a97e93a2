#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "runtime/psx/core/serial_port.h"

class Core;
namespace psx::frame {
class Timing;
}

// The console's controller serial port (JOY_DATA, JOY_STAT, JOY_MODE,
// JOY_CTRL, JOY_BAUD), well enough for a game that talks to its pad directly
// instead of through the BIOS pad service: one digital pad on port 1 answers
// the standard poll with the current port-1 mask its owner hands it, each
// reply byte becomes readable one byte time after it was sent, and the pad's
// /ACK pulse raises the controller interrupt when enabled. Port 2 and memory
// cards on this port are not modelled: selecting them answers nothing.
// Times are ticks of the machine's emulated CPU clock. Main thread only.
class Sio0 final : public SerialPort {
 public:
  // Everything a save state carries of the port.
  struct State {
    std::uint16_t mode = 0;
    std::uint16_t control = 0;
    std::uint16_t baud = 0;
    // The byte the pad sent back for the last written byte; -1 when none.
    std::int32_t reply = -1;
    // The next byte's index after the address byte (0 to 3); -1 when no
    // exchange is under way.
    std::int32_t position = -1;
    bool interrupt = false;  // JOY_STAT bit 9
    std::uint64_t replyReadyAt = 0;
    // 0 when no /ACK pulse is pending.
    std::uint64_t ackDueAt = 0;
    // 0 when the /ACK input was never pulled low.
    std::uint64_t ackLowUntil = 0;
  };

  // The port raises the controller interrupt on the machine, reads the time
  // from its clock and asks portOneMask for the buttons held when polled.
  Sio0(Core& core, const psx::frame::Timing& clock, std::function<std::uint16_t()> portOneMask)
      : core_(core), clock_(clock), portOneMask_(std::move(portOneMask)) {}

  std::uint8_t dataRead() override;
  void dataWrite(std::uint8_t value) override;
  std::uint32_t status() override;
  std::uint16_t mode() const override { return state_.mode; }
  void modeWrite(std::uint16_t value) override { state_.mode = value & 0x013F; }
  std::uint16_t control() const override { return state_.control; }
  void ctrlWrite(std::uint16_t value) override;
  std::uint16_t baud() const override { return state_.baud; }
  void baudWrite(std::uint16_t value) override { state_.baud = value; }
  // Raises an /ACK whose time has come; the clock calls it as it advances.
  void service() override;

  // max(32, reload << shift) x 8, the shift chosen by the mode's baud factor.
  std::uint32_t byteTicks() const;
  State& state() { return state_; }

 private:
  std::uint64_t now() const;

  Core& core_;
  const psx::frame::Timing& clock_;
  std::function<std::uint16_t()> portOneMask_;
  State state_;
};
