#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/cpu/vertex_places.h"

namespace psx::gpu {

// Where one GP0 word came from; 0 means "none". The node is the draw-list
// node in KSEG0 form, the writer an id of the ownership ledger, and the place
// the high-precision vertex noted for the word with its placing site.
struct Gp0Origin {
  std::uint32_t wordAddress = 0;
  std::uint32_t node = 0;
  std::uint32_t writer = 0;
  std::optional<psx::cpu::NotedPlace> place;
};

// Where the words of one draw-list node came from: word i lies at the node's
// RAM word i + 1, wrapping within RAM, all have the writer of the first, and
// each has the place `places` noted for it.
struct Gp0NodeOrigin {
  std::uint32_t node = 0;  // KSEG0 form
  std::uint32_t writer = 0;
  const psx::cpu::VertexPlaces* places = nullptr;
};

}  // namespace psx::gpu
