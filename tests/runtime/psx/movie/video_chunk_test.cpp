/*
 * Tests reading a raw sector's video header and building whole frames from their chunks. sector()
 * writes the header fields little-endian at fixed offsets and fills the picture data with the
 * chunk number, so a frame's bytes show which chunk landed where. feed() passes each sector
 * through videoChunk and then FrameAssembler::add, keeping the frames that complete and copies of
 * their bytes. The tests cover which sectors count as video, completion and chunk order, frames
 * that can never complete, and the size given to a zero width and height.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "runtime/psx/movie/video_chunk.h"

namespace {

using psx::movie::AssembledFrame;
using psx::movie::FrameAssembler;
using psx::movie::VideoChunk;

// The defaults make a one-chunk video sector of frame 1 at 32x16; each test changes only the
// fields it needs.
struct SectorFields {
  std::uint8_t submode = 0x08;
  std::uint16_t magic = 0x0160;
  std::uint16_t chunk = 0;
  std::uint16_t chunks = 1;
  std::uint32_t frame = 1;
  std::uint16_t width = 32;
  std::uint16_t height = 16;
};

// A raw sector whose picture data is the chunk number in every byte.
std::vector<std::uint8_t> sector(const SectorFields& f) {
  // The 0xEE fill keeps every byte the header doesn't set from reading as zero.
  std::vector<std::uint8_t> bytes(psx::movie::kRawSectorBytes, 0xEE);
  const auto put16 = [&](std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  bytes[18] = f.submode;
  put16(24, f.magic);
  put16(28, f.chunk);
  put16(30, f.chunks);
  // The frame number is split low halfword first, so 0x12345 puts 0x2345 at 32 and 0x0001 at 34.
  put16(32, f.frame & 0xFFFF);
  put16(34, f.frame >> 16);
  put16(40, f.width);
  put16(42, f.height);
  // Picture data starts at byte 56 and runs kChunkDataBytes.
  std::fill(bytes.begin() + 56, bytes.begin() + 56 + psx::movie::kChunkDataBytes, static_cast<std::uint8_t>(f.chunk));
  return bytes;
}

TEST(VideoChunk, ReadsTheHeaderOfVideoSectorsOnly) {
  const auto chunk = psx::movie::videoChunk(sector({.chunk = 2, .chunks = 7, .frame = 0x12345, .width = 320, .height = 224}).data());
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunkNumber, 2u);
  EXPECT_EQ(chunk->chunkCount, 7u);
  EXPECT_EQ(chunk->frameNumber, 0x12345u);
  EXPECT_EQ(chunk->width, 320u);
  EXPECT_EQ(chunk->height, 224u);
  // The audio bit wins over a video header; another magic is other data.
  EXPECT_FALSE(psx::movie::videoChunk(sector({.submode = 0x64}).data()));
  EXPECT_FALSE(psx::movie::videoChunk(sector({.magic = 0x0161}).data()));
}

// Feeds sectors in order; answers the frames completed.
std::vector<AssembledFrame> feed(FrameAssembler& assembler, const std::vector<SectorFields>& sectors,
                                 std::vector<std::vector<std::uint8_t>>& bytesOut) {
  std::vector<AssembledFrame> frames;
  for (const SectorFields& f : sectors) {
    const std::vector<std::uint8_t> raw = sector(f);
    // The dereference relies on every sector fed here having the default video submode and magic.
    if (auto frame = assembler.add(*psx::movie::videoChunk(raw.data()), raw.data())) {
      bytesOut.emplace_back(frame->bytes.begin(), frame->bytes.end());
      frames.push_back(*frame);
    }
  }
  return frames;
}

TEST(FrameAssembler, CompletesAFrameWhenItsChunksAreIn) {
  FrameAssembler assembler;
  std::vector<std::vector<std::uint8_t>> bytes;
  // Chunk 0 of frame 4, then a chunk of frame 5, then chunks 2 and 1 of frame 4. The frame
  // completes on the fourth sector with its data in the order 0, 2, 1.
  const auto frames = feed(assembler,
                           {{.chunk = 0, .chunks = 3, .frame = 4},
                            {.chunk = 1, .chunks = 3, .frame = 5},  // another frame: ignored
                            {.chunk = 2, .chunks = 3, .frame = 4},
                            {.chunk = 1, .chunks = 3, .frame = 4}},
                           bytes);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frameNumber, 4u);
  EXPECT_EQ(frames[0].chunkCount, 3u);
  EXPECT_EQ(frames[0].width, 32u);
  EXPECT_EQ(frames[0].height, 16u);
  ASSERT_EQ(bytes[0].size(), 3 * psx::movie::kChunkDataBytes);
  // Chunks are appended as they arrive.
  EXPECT_EQ(bytes[0][0], 0);
  EXPECT_EQ(bytes[0][psx::movie::kChunkDataBytes], 2);
  EXPECT_EQ(bytes[0][2 * psx::movie::kChunkDataBytes], 1);
}

TEST(FrameAssembler, NeverCompletesWithoutChunkZeroOrAChunkCount) {
  FrameAssembler assembler;
  std::vector<std::vector<std::uint8_t>> bytes;
  // The same assembler sees frame 9 with only chunks 1 and 2, then frame 3 with a chunk count of
  // 0; neither completes.
  EXPECT_TRUE(feed(assembler, {{.chunk = 1, .chunks = 2, .frame = 9}, {.chunk = 2, .chunks = 2, .frame = 9}}, bytes).empty());
  EXPECT_TRUE(feed(assembler, {{.chunk = 0, .chunks = 0, .frame = 3}, {.chunk = 1, .chunks = 0, .frame = 3}}, bytes).empty());
}

TEST(FrameAssembler, TakesASizeOfNothingAs320By240) {
  FrameAssembler assembler;
  std::vector<std::vector<std::uint8_t>> bytes;
  const auto frames = feed(assembler, {{.chunks = 1, .width = 0, .height = 0}}, bytes);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 320u);
  EXPECT_EQ(frames[0].height, 240u);
}

}  // namespace
