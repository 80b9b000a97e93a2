#pragma once
#include <cstdint>

class Game;

namespace psx {

// What a window session's run did, logged once when the session ends.
struct RunEndReport {
  Game& game;

  void emit(std::uint64_t steps) const;
};

}  // namespace psx
