#pragma once
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"

namespace gpu_test {

// A 1 x 1 sprite whose colour names it, the smallest command the recorder
// turns into an entry: two GP0 words.
std::vector<std::uint32_t> dot(std::uint32_t id, std::uint32_t position = 0);
std::vector<std::uint32_t> dots(std::initializer_list<std::uint32_t> ids);

// Where the recorder says a dot came from.
struct Drawn {
  std::uint32_t id = 0;
  std::uint32_t wordAddress = 0;
  std::uint32_t packet = 0;
  std::uint32_t writer = 0;
  std::uint32_t site = 0;

  bool operator==(const Drawn&) const = default;
};
void PrintTo(const Drawn& drawn, std::ostream* out);

// The dots of a record in order; any other entry fails the test.
std::vector<Drawn> drawn(const psx::present::FrameRecord& record);
std::vector<std::uint32_t> drawnIds(const psx::present::FrameRecord& record);

// GP0 fill of w x h at (x, y); x and w are kept in steps of 16.
std::vector<std::uint32_t> fill(std::uint32_t colour, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                 std::uint32_t h);

class NoTitle final : public test_support::BareTitle {};

// A machine wired into its Game, with helpers to lay guest words out.
struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  psx::gpu::GpuDevice& gpu = core.gpu();

  void poke(std::uint32_t address, std::span<const std::uint32_t> words);
  void poke(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    poke(address, {words.begin(), words.size()});
  }
  // A draw-list node: the header (word count and link), then the words.
  void node(std::uint32_t address, std::uint32_t link, std::span<const std::uint32_t> words);
  void node(std::uint32_t address, std::uint32_t link, std::initializer_list<std::uint32_t> words) {
    node(address, link, {words.begin(), words.size()});
  }
  std::uint16_t pixel(std::int32_t x, std::int32_t y);
  psx::present::FrameRecord seal();
  // What the recorder made of everything sent since the last seal.
  std::vector<Drawn> drawn() { return gpu_test::drawn(seal()); }
  std::vector<std::uint32_t> drawnIds() { return gpu_test::drawnIds(seal()); }
};

}  // namespace gpu_test
