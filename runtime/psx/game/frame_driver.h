#pragma once
#include <cstdint>

class Core;

namespace psx::game {

// Steps a title one display field at a time; a title runtime creates it and
// the Game owns it.
class FrameDriver {
 public:
  virtual ~FrameDriver() = default;
  // One display field; it must commit exactly one frame to the frame
  // presenter. `frame` is the host's step number.
  virtual void stepFrame(Core& core, std::uint32_t frame) = 0;
  virtual bool pastBootPrefix() const = 0;
};

}  // namespace psx::game
