#pragma once

namespace psx::game {

// The interface a title implements. Stand-in: the machine core only keeps a
// reference to the runtime it was built for.
class GameRuntime {
 public:
  virtual ~GameRuntime() = default;
};

}  // namespace psx::game
