#pragma once
#include <array>
#include <cstdint>

#include "runtime/psx/movie/frame_decoder.h"
#include "runtime/psx/movie/video_chunk.h"

// A machine's movie player: a frame decoder and a sector buffer. The games
// play their movies themselves, so nothing starts it.
class Fmv {
 public:
  static constexpr std::uint32_t kSourceRate = 37800;

  psx::movie::FrameDecoder decoder;
  std::array<std::uint8_t, psx::movie::kRawSectorBytes> sector{};
};
