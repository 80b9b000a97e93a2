#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/psx/cpu/gte_place.h"

namespace psx::gpu {

// The words of one GP0 command or packet, the command word first, with the
// high-precision places of the first words. The places may be fewer than the
// words, or none.
struct PacketView {
  std::span<const std::uint32_t> words;
  std::span<const std::optional<psx::cpu::GtePlace>> places;

  // The place of word `index`, or null when it has none.
  const psx::cpu::GtePlace* placeAt(std::size_t index) const {
    return index < places.size() && places[index] ? &*places[index] : nullptr;
  }
};

}  // namespace psx::gpu
