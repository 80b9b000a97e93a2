/*
 * Exercises the CHD structure check and the CHD library on valid images and on images damaged on
 * purpose. DamagedChd builds one CD image with a chosen codec and reads header and map fields
 * through getBe. It also writes renamed copies with big-endian fields replaced through putBe.
 * SyntheticChd images add version 4 and 5 maps with copied, parent or unknown hunks. The tests
 * open valid images of each map form, follow copy chains, expect Disc::openImage to refuse each
 * damaged image with a set message and no log output, and hand damaged images straight to a probe
 * child that must report the failure within a timeout.
 */
#include "runtime/psx/cd/chd_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/image_file.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/runtime/psx/cd/synthetic_chd.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using cd_test::SyntheticChd;
using test_support::TempDir;

// Byte offsets of header fields. Codec tags follow kCodecs in 4-byte steps, which the kCodecs + 4
// and + 8 changes below rely on.
constexpr std::size_t kCodecs = 16;
constexpr std::size_t kLogicalBytes = 32;
constexpr std::size_t kMapOffset = 40;
constexpr std::size_t kMetadataOffset = 48;
constexpr std::size_t kHunkBytes = 56;
constexpr std::size_t kVersion = 12;

// Reads width bytes big-endian through at(), so a field running past the end throws out_of_range
// and never reads beyond the string.
std::uint64_t getBe(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

// Fills from the last byte back, one byte per step: putBe(b, 56, 0x01000000, 4) stores 01 00 00 00
// at 56 through 59.
void putBe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes.at(at + i) = static_cast<char>(value);
}

// A CD image as chdman makes it, compressed with one codec (cdzl unless
// given), and copies of it with bytes changed.
class DamagedChd {
 public:
  explicit DamagedChd(const std::string& codec = "cdzl")
      : good_(cd_test::makeDisc(dir_, {.compression = codec})), bytes_(test_support::readText(good_)) {}

  std::uint64_t field(std::size_t at, int width) const { return getBe(bytes_, at, width); }
  std::uint64_t mapOffset() const { return field(kMapOffset, 8); }
  std::uint64_t metadataOffset() const { return field(kMetadataOffset, 8); }
  // The first hunk the map stores, where its data begins.
  std::uint64_t firstHunkOffset() const { return field(mapOffset() + 4, 6); }
  std::uint64_t size() const { return bytes_.size(); }
  const std::string& directory() const { return dir_.path(); }
  const std::string& bytes() const { return bytes_; }
  std::uint64_t hunks() const {
    const std::uint64_t hunkBytes = field(kHunkBytes, 4);
    // Rounds up: 100 logical bytes in 30-byte hunks make 4 hunks.
    return (field(kLogicalBytes, 8) + hunkBytes - 1) / hunkBytes;
  }

  struct Change {
    std::uint64_t at;
    std::uint64_t value;
    int width;
  };
  // Each copy starts from the untouched bytes, so changes never pile up across calls. Within a
  // call, changes apply in order, so a later change that overlaps an earlier one wins. A repeated
  // name overwrites the earlier file.
  std::string with(const std::string& name, const std::vector<Change>& changes) const {
    std::string bytes = bytes_;
    for (const Change& change : changes) putBe(bytes, change.at, change.value, change.width);
    const std::string path = dir_.file(name + ".chd");
    test_support::writeText(path, bytes);
    return path;
  }

 private:
  TempDir dir_;
  std::string good_;
  std::string bytes_;
};

// Packs the first four characters big-endian, as the header stores tags. A name shorter than four
// characters throws through at().
std::uint32_t codecTag(const std::string& name) { return static_cast<std::uint32_t>(getBe(name, 0, 4)); }

// The length of the raw deflate stream at the start of `bytes`, as cdzl and
// cdlz keep the subchannel; 0 when it does not decode.
std::size_t deflateLength(std::string_view bytes) {
  z_stream stream{};
  std::vector<Bytef> out(64 * 1024);
  // Negative window bits select raw deflate with no zlib header, and total_in then counts the
  // compressed bytes consumed. A stream whose output exceeds the 64 KiB buffer does not reach
  // Z_STREAM_END, so it also reports 0.
  inflateInit2(&stream, -MAX_WBITS);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  const std::size_t length = stream.total_in;
  inflateEnd(&stream);
  return result == Z_STREAM_END ? length : 0;
}

// Where the second hunk's subchannel stream begins. Hunks are stored in
// order from the first offset the map names, each as its ECC flags (one
// byte for eight frames), the base stream's length (two bytes), the base
// stream and the subchannel stream.
std::uint64_t secondSubchannel(const DamagedChd& chd) {
  constexpr std::uint64_t kHunkHeader = 3;
  const std::uint64_t first = chd.firstHunkOffset();
  // Skips the 3 header bytes and the base stream, whose length is the two bytes after the flag
  // byte. For example, a hunk at 1000 with a 500-byte base has its subchannel at 1503, and a
  // 40-byte subchannel puts the second hunk at 1543.
  const std::uint64_t firstSubchannel = first + kHunkHeader + chd.field(first + 1, 2);
  const std::size_t length = deflateLength(std::string_view(chd.bytes()).substr(firstSubchannel));
  if (length == 0) throw std::runtime_error("the first hunk's subchannel stream did not decode");
  const std::uint64_t second = firstSubchannel + length;
  return second + kHunkHeader + chd.field(second + 1, 2);
}

// Sixteen one-bit codes: a code-length table no Huffman tree can have.
std::vector<DamagedChd::Change> oversubscribedMapTree(const DamagedChd& chd) {
  // Two 8-byte writes fill the 16 bytes from map + 16, with every nibble set to 1.
  return {{chd.mapOffset() + 16, 0x1111'1111'1111'1111, 8}, {chd.mapOffset() + 24, 0x1111'1111'1111'1111, 8}};
}

TEST(ChdCheck, AcceptsImagesOfEachMapForm) {
  const TempDir dir;
  std::vector<std::string> paths;
  // The empty name leaves makeDisc's default compression in place.
  for (const char* compression : {"", "cdzl", "none"}) {
    paths.push_back(cd_test::makeDisc(dir, {.compression = compression}, cd_test::standardFiles(),
                                      fmt::format("disc-{}.chd", compression)));
  }
  // Synthetic images add version 4, version 5 and zstd-coded maps to the three real images.
  paths.push_back(cd_test::writeSyntheticChd(dir, {.version = 4}, "v4.chd"));
  paths.push_back(cd_test::writeSyntheticChd(dir, {.version = 5}, "v5.chd"));
  paths.push_back(cd_test::writeSyntheticChd(dir, {.version = 5, .zstd = true}, "v5-cdzs.chd"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::string error;
    const auto image = psx::cd::ImageFile::open(path, error);
    // ASSERT ends the test at the first image that fails to open. Each image that opens must pass
    // the structure check on its own and then also open as a Disc.
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(psx::cd::checkChdStructure(*image, error)) << error;
    psx::cd::Disc disc;
    EXPECT_TRUE(disc.openImage(path));
  }
}

// A hunk stored as a copy of an earlier one reads as that hunk, in both map
// forms: the defences against copies that lead nowhere keep these.
TEST(ChdCheck, ReadsHunksStoredAsCopiesOfEarlierHunks) {
  const TempDir dir;
  for (const std::uint32_t version : {4u, 5u}) {
    SCOPED_TRACE(version);
    const SyntheticChd spec{.version = version, .copies = {{3, 1}, {5, 3}, {6, 0}}};
    psx::cd::Disc disc;
    ASSERT_TRUE(disc.openImage(cd_test::writeSyntheticChd(dir, spec, fmt::format("copies-v{}.chd", version))));
    // Hunk 5 copies hunk 3, which copies hunk 1, so reading it follows a chain back to source 1.
    // Hunk 6 reads as hunk 0, and the hunks left alone read as themselves.
    const std::uint8_t sources[] = {0, 1, 2, 1, 4, 1, 0, 7};
    for (std::int32_t lba = 0; lba < 8; ++lba) {
      std::uint8_t data[psx::cd::kSectorDataBytes];
      ASSERT_TRUE(disc.readSector(lba, data)) << lba;
      EXPECT_EQ(std::memcmp(data, "HUNK", 4), 0) << lba;
      EXPECT_EQ(data[4], sources[lba]) << lba;
    }
  }
}

TEST(ChdCheck, RefusesDamagedStructureBeforeTheLibrarySeesIt) {
  const DamagedChd chd;
  const std::uint64_t meta = chd.metadataOffset();
  const std::uint64_t map = chd.mapOffset();
  const TempDir dir;
  const auto synthetic = [&dir](const SyntheticChd& spec, const std::string& name) {
    return cd_test::writeSyntheticChd(dir, spec, name + ".chd");
  };
  // A valid synthetic version 4 image gets 'cdlz' in the codec field at kCodecs + 4; the last case
  // expects this image to be refused.
  const std::string v4CodecChanged = synthetic(SyntheticChd{.version = 4}, "v4-codec");
  std::string v4Bytes = test_support::readText(v4CodecChanged);
  putBe(v4Bytes, kCodecs + 4, codecTag("cdlz"), 4);
  test_support::writeText(v4CodecChanged, v4Bytes);
  struct Case {
    std::string path;
    std::string reason;
  };
  // Each case pairs a path with the start of its failure message. The meta cases point the chain's
  // next link at itself, move the header's metadata offset to 8 bytes before the end, or enlarge
  // the entry's length field.
  const Case cases[] = {
      {chd.directory(), "a directory, not a regular file"},
      {chd.with("meta-loop", {{meta + 8, meta, 8}}), fmt::format("metadata chain links back to offset {}", meta)},
      {chd.with("meta-outside", {{kMetadataOffset, chd.size() - 8, 8}}),
       fmt::format("metadata entry at offset {} lies outside the file", chd.size() - 8)},
      {chd.with("meta-long", {{meta + 4, 0x00FF'FFFF, 4}}),
       fmt::format("metadata entry at offset {} runs past the end of the file", meta)},
      {chd.with("huge", {{kLogicalBytes, 0x7FFF'FFFF'FFFF'FFFF, 8}, {kHunkBytes, 39'168, 4}}),
       "logical size of 9223372036854775807 bytes is larger than any CD"},
      {chd.with("codec-twice", {{kCodecs + 4, codecTag("cdzl"), 4}}), "codec 'cdzl' named twice in the header"},
      {chd.with("codec-unknown", {{kCodecs + 8, codecTag("xyzw"), 4}}), "unknown codec 'xyzw'"},
      {chd.with("hunk-zero", {{kHunkBytes, 0, 4}}), "hunk size of 0 bytes"},
      {chd.with("hunk-huge", {{kHunkBytes, 0x0100'0000, 4}}), "hunk size of 16777216 bytes"},
      {chd.with("version", {{kVersion, 6, 4}}), "CHD version 6 is not supported"},
      {chd.with("map-outside", {{kMapOffset, chd.size(), 8}}),
       fmt::format("hunk map header at offset {} lies outside the file", chd.size())},
      {chd.with("map-long", {{map, 0xFFFF'FFFF, 4}}),
       fmt::format("compressed hunk map of 4294967295 bytes at offset {} runs past", map)},
      {chd.with("map-bits", {{map + 12, 33, 1}}), "hunk map field of 33 bits is wider than 32"},
      // The library's own defence answers what the structure check cannot see.
      {chd.with("map-tree", oversubscribedMapTree(chd)), "decompression error"},
      {synthetic(SyntheticChd{.version = 4, .copies = {{3, 3}}}, "v4-copy-of-itself"),
       "hunk 3 is a copy of hunk 3, which is not an earlier one"},
      {synthetic(SyntheticChd{.version = 4, .copies = {{2, 5}, {5, 2}}}, "v4-copies-of-each-other"),
       "hunk 2 is a copy of hunk 5, which is not an earlier one"},
      {synthetic(SyntheticChd{.version = 4, .types = {{3, 5}}}, "v4-parent"),
       "hunk 3 is a copy from a parent image, and a disc image has none"},
      {synthetic(SyntheticChd{.version = 4, .types = {{3, 6}}}, "v4-unknown-form"),
       "hunk 3 is stored in a form of type 6, which is not read"},
      {v4CodecChanged, "CHD version 4 codec 'cdlz' (none, zlib and zlib+ are)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::LogCapture log;
    psx::cd::Disc disc;
    EXPECT_FALSE(disc.openImage(c.path));
    EXPECT_FALSE(disc.isOpen());
    // The streamed bodies()[0] is evaluated only when the expectation fails, which is when the log
    // is non-empty.
    EXPECT_TRUE(log.bodies().empty()) << log.bodies()[0];
    // starts_with allows detail after the reason, such as the map-long case's text after 'runs
    // past'.
    EXPECT_TRUE(disc.failure().starts_with(fmt::format("{}: {}", c.path, c.reason)))
        << disc.failure();
  }
}

// The library is handed each image directly, in a child process: without its
// fixes these hang, crash or read past a buffer, and a regression fails here
// within the timeout instead of taking the suite down.
TEST(LibchdrDefences, DamagedImagesAreAnsweredWithoutHangOrCrash) {
  const DamagedChd chd;
  const std::uint64_t meta = chd.metadataOffset();
  const TempDir dir;
  const auto synthetic = [&dir](const SyntheticChd& spec, const std::string& name) {
    return cd_test::writeSyntheticChd(dir, spec, name + ".chd");
  };
  struct Case {
    std::string name;
    std::string path;
    std::string answer;
  };
  // Each answer is a fragment of the probe's output. The copy cases report how many of the
  // synthetic image's 8 hunks failed and why. The base-length case sets the two bytes after the
  // first hunk's flag byte to 0xFFFF.
  std::vector<Case> cases = {
      {"self-linked metadata", chd.with("lib-meta-loop", {{meta + 8, meta, 8}}), "CHTR can't find metadata"},
      {"map larger than its size type",
       chd.with("lib-huge", {{kLogicalBytes, 0x7FFF'FFFF'FFFF'FFFF, 8}, {kHunkBytes, 39'168, 4}}),
       "open: invalid data"},
      {"oversubscribed map tree", chd.with("lib-map-tree", oversubscribedMapTree(chd)), "open: decompression error"},
      {"codec named twice", chd.with("lib-codec-twice", {{kCodecs + 4, codecTag("cdzl"), 4}}),
       "open: unsupported format"},
      {"base length past the hunk", chd.with("lib-base", {{chd.firstHunkOffset() + 1, 0xFFFF, 2}}),
       "failed (invalid data)"},
      {"version 4 hunk that is a copy of itself", synthetic({.version = 4, .copies = {{3, 3}}}, "lib-v4-self"),
       "hunks: 1 of 8 failed (invalid data)"},
      {"version 5 hunk that is a copy of itself", synthetic({.version = 5, .copies = {{3, 3}}}, "lib-v5-self"),
       "hunks: 1 of 8 failed (invalid data)"},
      {"version 5 hunks that are copies of each other",
       synthetic({.version = 5, .copies = {{2, 5}, {5, 2}}}, "lib-v5-cycle"), "hunks: 2 of 8 failed (invalid data)"},
      {"version 4 copy from a parent image", synthetic({.version = 4, .types = {{3, 5}}}, "lib-v4-parent"),
       "hunks: 1 of 8 failed (requires parent)"},
      {"version 4 hunk of an unknown form", synthetic({.version = 4, .types = {{3, 6}}}, "lib-v4-form"),
       "hunks: 1 of 8 failed (invalid data)"},
  };
  // The second hunk's subchannel stream fails to decode; its bytes would be
  // the first hunk's, which match, so only the decoder's answer tells.
  std::vector<std::unique_ptr<DamagedChd>> images;
  // Each DamagedChd is held by unique_ptr in images, so it keeps one address as the vector grows.
  // It also outlives the loop that runs the probe on the file written into its directory.
  for (const std::string codec : {"cdzl", "cdlz"}) {
    const DamagedChd& image = *images.emplace_back(std::make_unique<DamagedChd>(codec));
    // Four 0xFF bytes overwrite the start of the second hunk's subchannel stream. The failure
    // count is out of the real image's own hunk total, not 8.
    cases.push_back({"damaged subchannel stream, " + codec,
                     image.with("lib-subchannel", {{secondSubchannel(image), 0xFFFF'FFFF, 4}}),
                     fmt::format("hunks: 1 of {} failed (decompression error)", image.hunks())});
  }
  cases.push_back({"damaged subchannel stream, cdzs",
                   synthetic({.version = 5, .zstd = true, .damagedSubchannels = {1}}, "lib-subchannel-cdzs"),
                   "hunks: 1 of 8 failed (decompression error)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ChildResult result =
        test_support::runChild({.program = CHD_PROBE, .args = {c.path}, .timeout_seconds = 20});
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find(c.answer), std::string::npos) << result.out;
  }
}

}  // namespace
