/*
 * Decodes the SIO0 pad port, the I_STAT and I_MASK interrupt registers and the timers for the bus.
 * The bus asks ownsIoPeripheral first, and each read or write answers true when the address is its
 * own. Pad port registers go to the core's SerialPort, the interrupt registers live on the Game,
 * and the timers go to the game's timing. I_STAT is answered through irqStatLatch rather than the
 * stored field.
 */
#include "runtime/psx/core/io_peripherals.h"

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/serial_port.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"

namespace psx::platform {
namespace {

const quorin::Channel irqLog{"irq"};
const quorin::Channel sioLog{"sio"};

constexpr std::uint32_t kSio0Base = 0x1F801040;
constexpr std::uint32_t kIStat = 0x1F801070;
constexpr std::uint32_t kIMask = 0x1F801074;
// Eleven interrupt bits, 0 to 10; higher bits of any store are dropped.
constexpr std::uint32_t kUsedIrqBits = 0x7FF;

// Unsigned subtraction wraps addresses below the base to large values, so one comparison covers
// 0x1F801040 to 0x1F80104F.
bool inSio0(std::uint32_t physical) { return physical - kSio0Base < 16; }
// Timer registers are word-spaced, 16 bytes a timer.
unsigned timerIndex(std::uint32_t physical) { return (physical >> 4) & 3; }
// For example, 0x1F801124 gives timer 2, register 1.
unsigned timerRegister(std::uint32_t physical) { return (physical >> 2) & 3; }
// Registers of the pad port are halfword-spaced; index 0 is the data byte.
std::uint32_t sio0Index(std::uint32_t physical) { return (physical >> 1) & 7; }

void logInterruptRead(Core& core, const char* name, std::uint32_t value) {
  const Game& game = *core.game;
  quorin::debug(irqLog, "r {} = 0x{:03X} (stat=0x{:03X} mask=0x{:03X}) ra={:08X}", name, value, game.iStat, game.iMask,
                core.gpr[31]);
}

}  // namespace

bool ownsIoPeripheral(std::uint32_t physical) {
  return inSio0(physical) || physical == kIStat || physical == kIMask || isTimerRegister(physical);
}

bool readIoPeripheral(Core& core, std::uint32_t address, std::uint32_t& value) {
  const std::uint32_t physical = address & 0x1FFFFFFFu;
  if (inSio0(physical)) {
    SerialPort& sio0 = core.requireSerialPort();
    // 0x1F801044 is index 2 (status) and 0x1F80104A is index 5 (control). Unlisted indices read 0
    // but are still owned.
    switch (sio0Index(physical)) {
      case 0: value = sio0.dataRead(); break;
      case 2: value = sio0.status(); break;
      case 4: value = sio0.mode(); break;
      case 5: value = sio0.control(); break;
      case 7: value = sio0.baud(); break;
      default: value = 0; break;
    }
    return true;
  }
  if (physical == kIStat) {
    value = core.irqStatLatch();
    logInterruptRead(core, "I_STAT", value);
    return true;
  }
  if (physical == kIMask) {
    value = core.requireGame().iMask;
    logInterruptRead(core, "I_MASK", value);
    return true;
  }
  if (isTimerRegister(physical)) {
    const std::uint32_t word = core.requireGame().timing().timerRead(timerIndex(physical), timerRegister(physical));
    // Lane shift: a read at 0x1F801102 answers the word shifted down by 16.
    value = word >> (8 * (physical & 3));
    return true;
  }
  return false;
}

bool writeIoPeripheral(Core& core, const GuestStore& store) {
  const std::uint32_t physical = store.address & 0x1FFFFFFFu;
  const std::uint32_t value = store.value;
  if (inSio0(physical)) {
    SerialPort& sio0 = core.requireSerialPort();
    switch (sio0Index(physical)) {
      case 0: sio0.dataWrite(static_cast<std::uint8_t>(value)); break;
      case 4: sio0.modeWrite(static_cast<std::uint16_t>(value)); break;
      case 5:
        sio0.ctrlWrite(static_cast<std::uint16_t>(value));
        quorin::debug(sioLog, "w CTRL {:04X} (raw {:04X}) ra={:08X}", sio0.control(), value & 0xFFFF, core.gpr[31]);
        break;
      case 7: sio0.baudWrite(static_cast<std::uint16_t>(value)); break;
      default: break;
    }
    return true;
  }
  if (physical == kIStat) {
    Game& game = core.requireGame();
    // The latch runs before iStat is taken, so the acknowledgement applies to the state a read
    // would see.
    core.irqStatLatch();
    const std::uint32_t old = game.iStat;
    // Writing 0 to a bit acknowledges it; writing 1 leaves it as it is.
    game.iStat = old & value & kUsedIrqBits;
    quorin::debug(irqLog, "w I_STAT 0x{:03X}: 0x{:03X} -> 0x{:03X} ra={:08X}", value & kUsedIrqBits, old, game.iStat,
                  core.gpr[31]);
    return true;
  }
  if (physical == kIMask) {
    core.requireGame().iMask = value & kUsedIrqBits;
    core.pendingWork |= 1u;
    quorin::debug(irqLog, "w I_MASK 0x{:03X} ra={:08X}", value & kUsedIrqBits, core.gpr[31]);
    return true;
  }
  if (isTimerRegister(physical)) {
    // io_write has already widened narrow timer stores to an aligned word, so the whole value goes
    // through.
    core.requireGame().timing().timerWrite(timerIndex(physical), timerRegister(physical), value);
    return true;
  }
  return false;
}

}  // namespace psx::platform
