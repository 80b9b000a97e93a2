/*
 * Emulates the controller port's exchange with one digital pad by timestamps rather than by
 * stepping. dataWrite() answers each written byte at once from the poll position, then stamps when
 * the reply becomes readable and when the /ACK pulse is due. dataRead() and status() compare those
 * stamps with the CPU tick count and call service() first, so a due pulse shows up even between
 * clock calls. ctrlWrite() can wipe the whole state or abort an exchange.
 */
#include "runtime/psx/input/sio0.h"

#include <algorithm>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"

namespace {

const quorin::Channel sioLog{"sio"};

constexpr std::uint16_t kControlStored = 0x3F2F;
constexpr std::uint16_t kTransmitJoyPort1 = 0x2003;  // TX enable, /JOY output, port select
constexpr std::uint16_t kTransmitJoyPort1Selected = 0x0003;
constexpr std::uint16_t kControlJoyOutput = 0x0002;
constexpr std::uint16_t kControlAcknowledge = 0x0010;
constexpr std::uint16_t kControlReset = 0x0040;
constexpr std::uint16_t kControlAckInterrupt = 0x1000;
constexpr std::uint16_t kControlPort2 = 0x2000;
constexpr std::uint32_t kAckDelayTicks = 64;
constexpr std::uint32_t kAckLowTicks = 32;

constexpr std::uint8_t kFloating = 0xFF;
constexpr std::uint8_t kAddressPad = 0x01;
constexpr std::uint8_t kReadButtons = 0x42;
constexpr std::uint8_t kDigitalPadIdLow = 0x41;
constexpr std::uint8_t kPadIdHigh = 0x5A;

}  // namespace

std::uint64_t Sio0::now() const { return clock_.emulatedCpuTicks(); }

std::uint32_t Sio0::byteTicks() const {
  // A reload of 0 counts as 1. Reload 136 with shift 0 gives max(32, 136) x 8 = 1088 ticks, and
  // with shift 4 gives 2176 x 8 = 17408; reload 1 hits the floor, 256 ticks.
  const std::uint32_t reload = state_.baud == 0 ? 1 : state_.baud;
  static constexpr unsigned kShiftByFactor[4] = {0, 0, 4, 6};
  return std::max<std::uint32_t>(32, reload << kShiftByFactor[state_.mode & 3]) * 8;
}

void Sio0::service() {
  if (state_.ackDueAt == 0 || now() < state_.ackDueAt) return;
  // /ACK reads low for kAckLowTicks from the moment the pulse was due, not from when service()
  // noticed it.
  state_.ackLowUntil = state_.ackDueAt + kAckLowTicks;
  state_.ackDueAt = 0;
  const bool raise = (state_.control & kControlAckInterrupt) != 0;
  if (raise) {
    state_.interrupt = true;
    core_.raiseInterrupt(IrqBit::kController);
  }
  quorin::debug(sioLog, "/ACK{}", raise ? " -> JOY_STAT#9 + I_STAT#7" : " (interrupt disabled)");
}

void Sio0::dataWrite(std::uint8_t value) {
  const std::uint16_t mask = portOneMask_();
  std::uint8_t reply = kFloating;
  bool ack = false;
  std::int32_t& position = state_.position;
  // The pad answers only when the masked control bits equal kTransmitJoyPort1Selected; otherwise
  // the reply is kFloating and no /ACK follows.
  if ((state_.control & kTransmitJoyPort1) == kTransmitJoyPort1Selected) {
    switch (position) {
      case -1:
        // Any other address byte leaves position at -1, so no exchange starts and no /ACK follows.
        if (value == kAddressPad) {
          position = 0;
          ack = true;
        }
        break;
      case 0:
        reply = kDigitalPadIdLow;
        ack = value == kReadButtons;
        position = ack ? 1 : -1;
        break;
      case 1:
        reply = kPadIdHigh;
        ack = true;
        position = 2;
        break;
      case 2:
        reply = static_cast<std::uint8_t>(mask);
        ack = true;
        position = 3;
        break;
      // The last byte gets no /ACK and returns position to -1, so the next write must be the
      // address again.
      default:
        reply = static_cast<std::uint8_t>(mask >> 8);
        position = -1;
        break;
    }
  }
  const std::uint64_t sent = now();
  const std::uint32_t byteTime = byteTicks();
  // Even without an answer, kFloating is stored as the reply, so after the byte time RX reads not
  // empty and a read returns it.
  state_.reply = reply;
  state_.replyReadyAt = sent + byteTime;
  // A new write replaces any /ACK still pending from the previous byte.
  state_.ackDueAt = ack ? sent + byteTime + kAckDelayTicks : 0;
  quorin::debug(sioLog, "tx {:02X} -> rx {:02X} {} (pos {}, ctrl {:04X}, +{} ticks)", value, reply,
                ack ? "ACK" : "no-ack", position, state_.control, byteTime);
}

std::uint8_t Sio0::dataRead() {
  service();
  // A read before the byte time has passed answers kFloating and keeps the reply for later.
  if (state_.reply < 0 || now() < state_.replyReadyAt) return kFloating;
  return static_cast<std::uint8_t>(std::exchange(state_.reply, -1));
}

std::uint32_t Sio0::status() {
  service();
  const std::uint64_t at = now();
  std::uint32_t bits = 0;
  if (at >= state_.replyReadyAt) {
    bits |= 0x1;                         // TX ready
    if (state_.reply >= 0) bits |= 0x2;  // RX not empty
  }
  if (state_.ackLowUntil != 0 && at < state_.ackLowUntil) bits |= 0x80;
  if (state_.interrupt) bits |= 0x200;
  return bits;
}

void Sio0::ctrlWrite(std::uint16_t value) {
  const std::uint16_t old = state_.control;
  state_.control = value & kControlStored;
  // Reset replaces the whole state, including the control value just stored, the mode and the
  // baud, so control reads 0 afterwards.
  if ((value & kControlReset) != 0) state_ = State{};
  if ((value & kControlAcknowledge) != 0) state_.interrupt = false;
  // Deselecting the pad, or switching ports, ends whatever was under way.
  if (((old ^ state_.control) & (kControlJoyOutput | kControlPort2)) != 0) {
    state_.reply = -1;
    state_.position = -1;
    state_.replyReadyAt = 0;
    state_.ackDueAt = 0;
    state_.ackLowUntil = 0;
  }
}
