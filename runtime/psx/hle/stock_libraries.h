#pragma once
#include <array>
#include <cstdint>

class Core;
class Game;

// The game's stock library routines that must not run as guest code. Each
// title measures their guest addresses in its executable and binds these
// constant records from its override registration; an address of 0 is not
// bound.
namespace psx::hle {

// The frame boundary: a VSync wait ends the field's guest execution.
struct StockVSync {
  std::uint32_t address = 0;
  // The graphics library's field counter that VSync(-1) reads; 0 when not measured.
  std::uint32_t fieldCounter = 0;

  void bind(Game& game) const;
  // mode a0: < 0 the field counter, 1 the horizontal syncs since the field
  // began, anything else a wait for the field boundary.
  void serve(Core& core) const;
};

// Three graphics library routines: the first and third only answer 0, the
// second arms the library's time-out so that it never fires.
struct StockLibgpu {
  std::array<std::uint32_t, 3> entries{};
  std::array<std::uint32_t, 2> timeoutWords{};

  void bind(Game& game) const;
  void armTimeout(Core& core) const;
};

// The geometry setters whose values the widescreen projection latches.
struct StockLibgte {
  std::uint32_t setGeomOffsetAddress = 0;
  std::uint32_t setGeomScreenAddress = 0;

  void bind(Game& game) const;
  static void setGeomOffset(Core& core);
  static void setGeomScreen(Core& core);
};

// The library's table of DMA completion callbacks, one word per channel.
struct StockDmaCallbacks {
  std::uint32_t table = 0;

  void bind(Game& game) const;
  std::uint32_t callback(Core& core, std::uint32_t channel) const;
};

}  // namespace psx::hle
