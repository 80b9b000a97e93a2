#pragma once
#include <cstdint>

// Guest addresses are the console's 32-bit virtual addresses; every reader
// folds the segments and mirrors itself.

struct GuestSpan {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

// Half-open: [begin, end).
struct GuestAddressRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool operator==(const GuestAddressRange&) const = default;
};

struct GuestStore {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t width = 0;  // bytes: 1, 2 or 4
};

// A bit of I_STAT and I_MASK.
enum class IrqBit : std::uint8_t { kVBlank = 0, kCdRom = 2, kDma = 3, kTimer0 = 4, kController = 7, kSpu = 9 };
