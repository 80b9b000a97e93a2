#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace psx::platform::card {

// Counts the BIOS card calls a run made, and those it did not serve, for the
// report at the end of the run.
class SyscallLog {
 public:
  // vector 0 is A0, 1 is B0; numbers above 255 are ignored.
  void record(int vector, std::uint32_t number, bool handled);
  void report(std::string_view label) const;

  std::uint32_t total() const { return total_; }
  std::uint32_t totalUnhandled() const { return totalUnhandled_; }
  std::uint32_t calls(int vector, std::uint32_t number) const { return calls_[vector][number]; }

 private:
  std::array<std::array<std::uint32_t, 256>, 2> calls_{};
  std::array<std::array<std::uint32_t, 256>, 2> unhandled_{};
  std::uint32_t total_ = 0;
  std::uint32_t totalUnhandled_ = 0;
};

}  // namespace psx::platform::card
