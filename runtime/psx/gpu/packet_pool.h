#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::gpu {

// Where a game keeps its GPU packet buffers: up to two windows of KSEG0
// addresses, end exclusive, and the RAM words they were read from (the first
// window's begin and end word, then the second's; 0 for an absent window).
struct PacketPoolExtent {
  std::array<std::uint32_t, 2> begin{};
  std::array<std::uint32_t, 2> end{};
  std::uint32_t windows = 0;
  std::array<std::uint32_t, 4> sourceWords{};

  // Whether some window shares a byte with the span.
  bool overlaps(GuestSpan span) const;
  // Whether the span touches one of the words the windows were read from: a
  // guest read of the pool's own cursor.
  bool readFrom(GuestSpan span) const;
};

// How one title lays out its packet buffers.
struct GuestPacketPoolWindows {
  enum Kind : std::uint8_t {
    kFixedPair = 0,   // two buffers of `size` back to back from `base`
    kWordBounds = 1,  // bounds read from the four RAM words
    kFixedBounds = 2, // [base, end)
  };
  std::uint8_t kind = kFixedPair;
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t end = 0;
  // The begin words of the two windows, then their end words.
  std::array<std::uint32_t, 4> words{};

  PacketPoolExtent extent(Core& core) const;
};

}  // namespace psx::gpu
