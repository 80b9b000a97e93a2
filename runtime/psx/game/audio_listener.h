#pragma once
#include <cstdint>
#include <span>

namespace psx::game {

// Receives each field's sound as the SPU audio output rendered it.
class AudioListener {
 public:
  virtual ~AudioListener() = default;
  // Interleaved left and right samples, two per frame.
  virtual void field(std::span<const std::int16_t> samples, std::int32_t frames) = 0;
};

}  // namespace psx::game
