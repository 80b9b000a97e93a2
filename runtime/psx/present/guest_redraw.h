#pragma once
#include <array>
#include <cstdint>
#include <span>

class Core;

namespace psx::present {

// The sandbox in which a title re-runs its own draw code for an in-between
// frame: every guest store made inside is rolled back and the registers are
// put back when it closes. Stand-in: it neither refuses device accesses
// nor guards the GTE and host packets.
class GuestRedraw {
 public:
  explicit GuestRedraw(Core& core);
  ~GuestRedraw();
  GuestRedraw(const GuestRedraw&) = delete;
  GuestRedraw& operator=(const GuestRedraw&) = delete;

  // Runs a routine with up to four arguments from a0 on through the native
  // dispatcher, so a native replacement takes part; true when it returned.
  bool dispatch(std::uint32_t entry, std::span<const std::uint32_t> arguments);

  // Stores for this redraw only.
  void writeWord(std::uint32_t address, std::uint32_t value);
  void writeHalf(std::uint32_t address, std::uint16_t value);
  void writeByte(std::uint32_t address, std::uint8_t value);

 private:
  Core& core_;
  std::array<std::uint32_t, 32> gpr_;
  std::uint32_t hi_;
  std::uint32_t lo_;
  std::uint32_t pc_;
};

}  // namespace psx::present
