#include "runtime/psx/platform/blob.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using psx::platform::BlobReader;
using psx::platform::BlobWriter;
using Bytes = std::vector<std::uint8_t>;

TEST(BlobWriter, WritesLittleEndian) {
  BlobWriter writer;
  writer.u64(0x0102030405060708ull);
  writer.u16(0xA1B2);
  writer.i32(-2);
  writer.boolean(true);
  writer.bytes(Bytes{9, 8});
  EXPECT_EQ(writer.take(), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF, 1, 9, 8}));
  EXPECT_TRUE(writer.take().empty());
}

TEST(BlobReader, ReadsBackWhatWasWritten) {
  const Bytes bytes = {8, 7, 6, 5, 4, 3, 2, 1, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF, 2, 9, 8};
  BlobReader reader(bytes);
  EXPECT_EQ(reader.u64(), 0x0102030405060708ull);
  EXPECT_EQ(reader.u16(), 0xA1B2);
  EXPECT_EQ(reader.i32(), -2);
  EXPECT_TRUE(reader.boolean());  // any nonzero byte
  std::array<std::uint8_t, 2> tail{};
  reader.bytes(tail);
  EXPECT_EQ(tail, (std::array<std::uint8_t, 2>{9, 8}));
  EXPECT_TRUE(reader.ok());
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(BlobReader, ShortReadsFailForGood) {
  const Bytes three = {1, 2, 3};
  BlobReader reader(three);
  EXPECT_EQ(reader.u32(), 0x030201u);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.position(), 3u);

  BlobReader empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.u8(), 0);
  EXPECT_FALSE(empty.ok());

  const Bytes five = {1, 2, 3, 4, 5};
  BlobReader counted(five);
  std::array<std::uint8_t, 6> tooLong{};
  counted.bytes(tooLong);
  EXPECT_FALSE(counted.ok());
  EXPECT_EQ(counted.position(), 0u);
  EXPECT_EQ(tooLong, (std::array<std::uint8_t, 6>{}));
  // Once failed, nothing more is read even where bytes remain.
  EXPECT_EQ(counted.u8(), 0);
  EXPECT_EQ(counted.position(), 0u);
}

}  // namespace
