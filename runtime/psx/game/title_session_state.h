#pragma once

namespace psx::game {

// A title runtime's per-run session object. The Game owns it and knows
// nothing else of it; the runtime's own code reaches its derived type.
class TitleSessionState {
 public:
  virtual ~TitleSessionState() = default;
};

}  // namespace psx::game
