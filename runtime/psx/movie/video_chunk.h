#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/cd/sector_layout.h"

// Streamed movie sectors: each video sector carries one chunk of a frame's
// bitstream behind a small header.
namespace psx::movie {

inline constexpr std::size_t kRawSectorBytes = psx::cd::sector::kRawBytes;
inline constexpr std::size_t kChunkDataBytes = 2016;

struct VideoChunk {
  std::uint32_t chunkNumber = 0;
  std::uint32_t chunkCount = 0;
  std::uint32_t frameNumber = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The chunk header of a raw sector, none for audio or other data.
std::optional<VideoChunk> videoChunk(const std::uint8_t* sector);

// A frame's bitstream as its chunks arrived, until the next add.
struct AssembledFrame {
  std::span<const std::uint8_t> bytes;
  std::uint32_t frameNumber = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t chunkCount = 0;
};

// Gathers the chunks of one frame at a time: chunk 0 starts a frame, chunks
// of other frames are ignored, and the frame is complete when it has as many
// chunks as it declared.
class FrameAssembler {
 public:
  static constexpr std::size_t kBufferBytes = 524288;

  // The frame this chunk completes, if it does.
  std::optional<AssembledFrame> add(const VideoChunk& chunk, const std::uint8_t* sector);

 private:
  std::vector<std::uint8_t> buffer_;  // zero-filled when first needed
  std::size_t fill_ = 0;
  std::int64_t frameNumber_ = -1;     // none
  std::uint32_t expected_ = 0;
  std::uint32_t received_ = 0;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace psx::movie
