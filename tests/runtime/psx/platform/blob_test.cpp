/*
 * Tests the little-endian BlobWriter and BlobReader. The writer appends fixed-width integers,
 * one-byte booleans and raw bytes, and its counted forms (blob, array, value) put a 32-bit byte
 * count first; take() hands the bytes over and leaves the writer empty. The reader reads the same
 * forms back in order. Once a read runs short the reader stays failed: later reads give zero and
 * consume nothing. decoded() and expectLayout() turn that state into error text that names the
 * section, its size and how much was consumed.
 */
#include "runtime/psx/platform/blob.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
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
  // The u64 is stored low byte first. -2 as an i32 is FE FF FF FF, true is the byte 1, and bytes()
  // writes no count.
  EXPECT_EQ(writer.take(), (Bytes{8, 7, 6, 5, 4, 3, 2, 1, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF, 1, 9, 8}));
  EXPECT_TRUE(writer.take().empty());
}

TEST(BlobReader, ReadsBackWhatWasWritten) {
  const Bytes bytes = {8, 7, 6, 5, 4, 3, 2, 1, 0xB2, 0xA1, 0xFE, 0xFF, 0xFF, 0xFF, 2, 9, 8};
  BlobReader reader(bytes);
  EXPECT_EQ(reader.u64(), 0x0102030405060708ull);
  EXPECT_EQ(reader.u16(), 0xA1B2);
  EXPECT_EQ(reader.i32(), -2);
  // The byte here is 2.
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
  // Only three of the four bytes exist: they become 0x030201 and are consumed, and the reader
  // fails.
  EXPECT_EQ(reader.u32(), 0x030201u);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.position(), 3u);

  BlobReader empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.u8(), 0);
  EXPECT_FALSE(empty.ok());

  const Bytes five = {1, 2, 3, 4, 5};
  BlobReader counted(five);
  std::array<std::uint8_t, 6> tooLong{};
  // Six bytes asked of five: nothing is consumed and the destination stays zero.
  counted.bytes(tooLong);
  EXPECT_FALSE(counted.ok());
  EXPECT_EQ(counted.position(), 0u);
  EXPECT_EQ(tooLong, (std::array<std::uint8_t, 6>{}));
  // Once failed, nothing more is read even where bytes remain.
  EXPECT_EQ(counted.u8(), 0);
  EXPECT_EQ(counted.position(), 0u);
}

TEST(BlobWriter, CountedFormsCarryTheirByteCount) {
  BlobWriter writer;
  writer.blob(Bytes{7, 6});
  const std::array<std::uint16_t, 2> halves = {0x0102, 0x0304};
  writer.array(std::span<const std::uint16_t>(halves));
  writer.i8(-1);
  writer.i64(-2);
  const std::uint32_t record = 0xAABBCCDD;
  writer.value(record);
  // Each count is in bytes, not elements. The two u16s give 4, then 02 01 04 03, and value() of a
  // u32 gives 4, then DD CC BB AA.
  EXPECT_EQ(writer.take(), (Bytes{2, 0, 0, 0, 7, 6, 4, 0, 0, 0, 2, 1, 4, 3, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 4, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
}

TEST(BlobReader, CountedReadsRoundTrip) {
  BlobWriter writer;
  const std::array<std::uint64_t, 2> words = {0x1122334455667788ull, 9};
  writer.array(std::span<const std::uint64_t>(words));
  writer.blob(Bytes{1, 2, 3});
  writer.i8(-5);
  writer.i64(-6);
  const Bytes bytes = writer.take();
  BlobReader reader(bytes);
  std::array<std::uint64_t, 2> back{};
  reader.array(std::span<std::uint64_t>(back));
  EXPECT_EQ(back, words);
  EXPECT_EQ(reader.blob(), (Bytes{1, 2, 3}));
  EXPECT_EQ(reader.i8(), -5);
  EXPECT_EQ(reader.i64(), -6);
  std::string error;
  EXPECT_TRUE(reader.decoded("x", error));
  EXPECT_TRUE(error.empty());
}

// Each case fails the reader in one of the ways a damaged section can, and
// checks what was consumed and that the destination was left alone.
TEST(BlobReader, CountedReadsRefuseBadCounts) {
  // A count of 124 against a 128-byte destination is refused, and so is a matching count whose
  // bytes run short.
  Bytes array124 = {124, 0, 0, 0};
  array124.resize(4 + 128, 0xEE);
  Bytes array128 = {128, 0, 0, 0};
  array128.resize(4 + 124, 0xEE);  // the count is right but the bytes run out
  const Bytes blobPastEnd = {9, 0, 0, 0, 1, 2, 3};
  struct Case {
    const char* what;
    const Bytes* bytes;
    bool isBlob;
    std::uint64_t position;
  };
  const Case cases[] = {
      {"array count 124 for 128 bytes", &array124, false, 4},
      {"array bytes run out", &array128, false, 4},
      {"blob count past the end", &blobPastEnd, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlobReader reader(*c.bytes);
    if (c.isBlob) {
      EXPECT_TRUE(reader.blob().empty());
    } else {
      std::array<std::uint32_t, 32> words;
      words.fill(0x5A5A5A5A);
      reader.array(std::span<std::uint32_t>(words));
      for (const std::uint32_t word : words) EXPECT_EQ(word, 0x5A5A5A5Au);
    }
    EXPECT_FALSE(reader.ok());
    // The count is consumed and the payload is not.
    EXPECT_EQ(reader.position(), c.position);
  }
}

TEST(BlobReader, ErrorTextsNameSectionAndPlace) {
  std::string error;
  BlobReader empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.u8(), 0);
  EXPECT_FALSE(empty.decoded("cpu", error));
  EXPECT_EQ(error, "the cpu section is 0 bytes and did not decode (0 consumed)");

  BlobReader noLayout(std::span<const std::uint8_t>{});
  // The layout is one byte; an empty reader gives 0.
  EXPECT_FALSE(noLayout.expectLayout("images", 1, error));
  EXPECT_EQ(error, "images section layout 0, this build writes 1");

  const Bytes three = {3, 0};
  BlobReader wrongLayout(three);
  error = "earlier text is replaced";
  EXPECT_FALSE(wrongLayout.expectLayout("gpu", 4, error));
  EXPECT_EQ(error, "gpu section layout 3, this build writes 4");
  EXPECT_TRUE(wrongLayout.ok());  // a present byte of another layout is no short read
  EXPECT_EQ(wrongLayout.position(), 1u);

  const Bytes partial = {1, 2, 3, 4, 5};
  BlobReader cut(partial);
  // The u32 takes four bytes and the u64 takes the last one before failing, so 5 are consumed.
  cut.u32();
  cut.u64();
  EXPECT_FALSE(cut.decoded("timing", error));
  EXPECT_EQ(error, "the timing section is 5 bytes and did not decode (5 consumed)");
}

}  // namespace
