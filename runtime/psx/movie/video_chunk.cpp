/*
 * Reads the little-endian header of raw movie sectors and stitches one frame's chunk payloads into
 * a reused buffer. add resets on chunk 0 and appends each chunk of that frame. Once the declared
 * count arrives, it returns a view of the buffer and clears the frame state.
 */
#include "runtime/psx/movie/video_chunk.h"

#include <cstring>

#include "runtime/psx/cd/sector_layout.h"

namespace psx::movie {
namespace {

using psx::cd::sector::kSubmode;
using psx::cd::sector::kSubmodeAudio;
constexpr std::size_t kChunkData = 56;
constexpr std::uint16_t kVideoMagic = 0x0160;

std::uint16_t halfwordAt(const std::uint8_t* bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t wordAt(const std::uint8_t* bytes, std::size_t at) {
  return halfwordAt(bytes, at) | std::uint32_t{halfwordAt(bytes, at + 2)} << 16;
}

}  // namespace

std::optional<VideoChunk> videoChunk(const std::uint8_t* sector) {
  if ((sector[kSubmode] & kSubmodeAudio) != 0 || halfwordAt(sector, 24) != kVideoMagic) return std::nullopt;
  return VideoChunk{halfwordAt(sector, 28), halfwordAt(sector, 30), wordAt(sector, 32), halfwordAt(sector, 40),
                    halfwordAt(sector, 42)};
}

std::optional<AssembledFrame> FrameAssembler::add(const VideoChunk& chunk, const std::uint8_t* sector) {
  if (chunk.chunkNumber == 0) {
    fill_ = 0;
    frameNumber_ = chunk.frameNumber;
    expected_ = chunk.chunkCount;
    received_ = 0;
    const bool sized = chunk.width != 0 || chunk.height != 0;
    // Only both dimensions being 0 falls back to 320x240; a header of 0x240 stays as given.
    width_ = sized ? chunk.width : 320;
    height_ = sized ? chunk.height : 240;
  }
  // frameNumber_ is -1 until a chunk 0 is seen, and no unsigned frame number matches it, so chunks
  // before that are dropped.
  if (frameNumber_ != chunk.frameNumber) return std::nullopt;
  if (buffer_.empty()) buffer_.assign(kBufferBytes, 0);
  if (fill_ + kChunkDataBytes <= buffer_.size()) {
    std::memcpy(buffer_.data() + fill_, sector + kChunkData, kChunkDataBytes);
    fill_ += kChunkDataBytes;
  }
  ++received_;
  // A declared count of 0 never completes; with a count of 3, the third added chunk returns the
  // frame.
  if (expected_ == 0 || received_ < expected_) return std::nullopt;
  const AssembledFrame frame{{buffer_.data(), fill_},
                             static_cast<std::uint32_t>(frameNumber_),
                             width_,
                             height_,
                             expected_};
  fill_ = 0;
  frameNumber_ = -1;
  expected_ = 0;
  received_ = 0;
  return frame;
}

}  // namespace psx::movie
