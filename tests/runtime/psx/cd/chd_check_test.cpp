#include "runtime/psx/cd/chd_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/image_file.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDir;

constexpr std::size_t kCodecs = 16;
constexpr std::size_t kLogicalBytes = 32;
constexpr std::size_t kMapOffset = 40;
constexpr std::size_t kMetadataOffset = 48;
constexpr std::size_t kHunkBytes = 56;
constexpr std::size_t kVersion = 12;

std::uint64_t getBe(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + i));
  return value;
}

void putBe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i, value >>= 8) bytes.at(at + i) = static_cast<char>(value);
}

// A CD image as chdman makes it, compressed with cdzl alone, and copies of it
// with bytes changed.
class DamagedChd {
 public:
  DamagedChd() : good_(cd_test::makeDisc(dir_, {.compression = "cdzl"})), bytes_(test_support::readText(good_)) {}

  std::uint64_t field(std::size_t at, int width) const { return getBe(bytes_, at, width); }
  std::uint64_t mapOffset() const { return field(kMapOffset, 8); }
  std::uint64_t metadataOffset() const { return field(kMetadataOffset, 8); }
  // The first hunk the map stores, where its data begins.
  std::uint64_t firstHunkOffset() const { return field(mapOffset() + 4, 6); }
  std::uint64_t size() const { return bytes_.size(); }
  const std::string& directory() const { return dir_.path(); }

  struct Change {
    std::uint64_t at;
    std::uint64_t value;
    int width;
  };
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

std::uint32_t codecTag(const std::string& name) { return static_cast<std::uint32_t>(getBe(name, 0, 4)); }

// Sixteen one-bit codes: a code-length table no Huffman tree can have.
std::vector<DamagedChd::Change> oversubscribedMapTree(const DamagedChd& chd) {
  return {{chd.mapOffset() + 16, 0x1111'1111'1111'1111, 8}, {chd.mapOffset() + 24, 0x1111'1111'1111'1111, 8}};
}

TEST(ChdCheck, AcceptsImagesOfEachMapForm) {
  const TempDir dir;
  for (const char* compression : {"", "cdzl", "none"}) {
    SCOPED_TRACE(compression);
    const std::string path = cd_test::makeDisc(dir, {.compression = compression}, cd_test::standardFiles(),
                                               fmt::format("disc-{}.chd", compression));
    std::string error;
    const auto image = psx::cd::ImageFile::open(path, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(psx::cd::checkChdStructure(*image, error)) << error;
    psx::cd::Disc disc;
    EXPECT_TRUE(disc.openImage(path));
  }
}

TEST(ChdCheck, RefusesDamagedStructureBeforeTheLibrarySeesIt) {
  const DamagedChd chd;
  const std::uint64_t meta = chd.metadataOffset();
  const std::uint64_t map = chd.mapOffset();
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {chd.directory(), "cannot size the file: "},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::LogCapture log;
    psx::cd::Disc disc;
    EXPECT_FALSE(disc.openImage(c.path));
    EXPECT_FALSE(disc.isOpen());
    ASSERT_EQ(log.bodies().size(), 1u);
    EXPECT_TRUE(log.bodies()[0].starts_with(fmt::format("[disc:error] failed to open CHD: {} ({}", c.path, c.reason)))
        << log.bodies()[0];
  }
}

// The library is handed each image directly, in a child process: without its
// fixes these hang, crash or read past a buffer, and a regression fails here
// within the timeout instead of taking the suite down.
TEST(LibchdrDefences, DamagedImagesAreAnsweredWithoutHangOrCrash) {
  const DamagedChd chd;
  const std::uint64_t meta = chd.metadataOffset();
  struct Case {
    std::string name;
    std::string path;
    std::string answer;
  };
  const Case cases[] = {
      {"self-linked metadata", chd.with("lib-meta-loop", {{meta + 8, meta, 8}}), "CHTR can't find metadata"},
      {"map larger than its size type",
       chd.with("lib-huge", {{kLogicalBytes, 0x7FFF'FFFF'FFFF'FFFF, 8}, {kHunkBytes, 39'168, 4}}),
       "open: invalid data"},
      {"oversubscribed map tree", chd.with("lib-map-tree", oversubscribedMapTree(chd)), "open: decompression error"},
      {"codec named twice", chd.with("lib-codec-twice", {{kCodecs + 4, codecTag("cdzl"), 4}}),
       "open: unsupported format"},
      {"base length past the hunk", chd.with("lib-base", {{chd.firstHunkOffset() + 1, 0xFFFF, 2}}),
       "failed (invalid data)"},
  };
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
