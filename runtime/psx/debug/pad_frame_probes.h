#pragma once
#include <cstdint>
#include <vector>

#include "runtime/psx/config/probe_knobs.h"

class Game;

namespace psx::debug {

// What a recorded pad session is reproduced with, pad frame by pad frame:
// fixed guest pokes every frame, and screenshots and RAM and scene dumps at
// listed frames. The knobs are read at the first serviced frame.
class PadFrameProbes {
 public:
  // `frame` counts served pad frames from 0.
  void service(Game& game, std::uint32_t frame);

 private:
  void configure();

  bool configured_ = false;
  std::vector<psx::config::GuestPoke> pokes_;
  std::vector<std::uint32_t> shotFrames_;
  std::vector<std::uint32_t> dumpFrames_;
};

}  // namespace psx::debug
