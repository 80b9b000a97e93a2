#pragma once
#include <cstdint>

// The controller serial port (JOY_DATA, JOY_STAT, JOY_MODE, JOY_CTRL,
// JOY_BAUD) as the machine's I/O map reaches it. The port itself models a
// pad that lives above the machine; the machine knows it only through this.
class SerialPort {
 public:
  virtual std::uint8_t dataRead() = 0;
  virtual void dataWrite(std::uint8_t value) = 0;
  virtual std::uint32_t status() = 0;
  virtual std::uint16_t mode() const = 0;
  virtual void modeWrite(std::uint16_t value) = 0;
  virtual std::uint16_t control() const = 0;
  virtual void ctrlWrite(std::uint16_t value) = 0;
  virtual std::uint16_t baud() const = 0;
  virtual void baudWrite(std::uint16_t value) = 0;
  // Raises an /ACK whose time has come; the interrupt latch calls it before
  // every read of I_STAT.
  virtual void service() = 0;

 protected:
  ~SerialPort() = default;
};
