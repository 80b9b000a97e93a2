#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "tests/support/log_capture.h"

namespace gpu_test {

class NoTitle final : public psx::game::GameRuntime {};

// A machine wired into its Game, with helpers to lay guest words out.
struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
  psx::gpu::GpuDevice& gpu = *core.gpu;

  void poke(std::uint32_t address, std::initializer_list<std::uint32_t> words);
  // A draw-list node: the header (word count and link), then the words.
  void node(std::uint32_t address, std::uint32_t link, std::initializer_list<std::uint32_t> words);
  std::uint16_t pixel(std::int32_t x, std::int32_t y);
  psx::present::FrameRecord seal();
};

// GP0 fill of w x h at (x, y); x and w are kept in steps of 16.
std::vector<std::uint32_t> fill(std::uint32_t colour, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                 std::uint32_t h);

// One GP0 word as the device handed it to its recorder.
struct Sent {
  std::uint32_t word = 0;
  std::uint32_t wordAddress = 0;
  std::uint32_t node = 0;
  std::uint32_t writer = 0;
  std::optional<std::uint32_t> site;  // present when the word carried a place

  bool operator==(const Sent&) const = default;
};

// The GP0 words the devices hand their recorders while it lives.
class SentWords {
 public:
  SentWords();
  ~SentWords();
  SentWords(const SentWords&) = delete;
  SentWords& operator=(const SentWords&) = delete;

  std::vector<Sent> take();
  std::vector<std::uint32_t> takeWords();
  // Every other line logged meanwhile, without its time stamp.
  std::vector<std::string> others() const;

 private:
  test_support::LogCapture log_;
  std::size_t taken_ = 0;
};

}  // namespace gpu_test
