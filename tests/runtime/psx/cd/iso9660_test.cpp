/*
 * Tests findIsoFile against a small volume built in memory. Volume writes a primary descriptor at
 * sector 16 giving the volume size and the root extent, and appends directory records into
 * sectors. It answers reads from a map, zero-filling any other sector and counting every read. The
 * cases bound how many sectors a lookup may read when the descriptor or a directory claims more
 * than the volume or the image holds.
 */
#include "runtime/psx/cd/iso9660.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace {

using psx::cd::DiscFile;
using Sector = std::array<std::uint8_t, 2048>;

void putLe32(std::uint8_t* p, std::uint32_t value) {
  // Writes the low byte first, the little-endian half of the descriptor's and records' fields.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A volume held as sectors; every other sector of the disc reads as zeros,
// as the unused sectors of a large image would, up to the image's end.
struct Volume {
  std::map<std::int32_t, Sector> sectors;
  std::uint64_t reads = 0;
  std::uint32_t imageEnd = 0x10000;

  Volume(std::uint32_t volumeSectors, DiscFile root) {
    Sector& descriptor = sectors[16];
    // Type 1 with identifier "CD001" marks a primary volume descriptor. The volume size goes at
    // offset 80, and the root record's extent LBA and length at 158 and 166.
    descriptor[0] = 1;
    std::memcpy(&descriptor[1], "CD001", 5);
    putLe32(&descriptor[80], volumeSectors);
    putLe32(&descriptor[158], static_cast<std::uint32_t>(root.lba));
    putLe32(&descriptor[166], root.size);
  }
  void addRecord(std::int32_t directoryLba, const std::string& name, DiscFile extent) {
    Sector& sector = sectors[directoryLba];
    std::size_t at = 0;
    while (sector[at] != 0) at += sector[at];
    std::uint8_t* record = &sector[at];
    // The length byte is 34 plus the name's length; the extent LBA goes at offset 2, the size at
    // 10, the name length at 32 and the name from 33.
    record[0] = static_cast<std::uint8_t>(34 + name.size());
    putLe32(record + 2, static_cast<std::uint32_t>(extent.lba));
    putLe32(record + 10, extent.size);
    record[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(record + 33, name.data(), name.size());
  }
  std::optional<DiscFile> find(const std::string& path) {
    return psx::cd::findIsoFile(
        [this](std::int32_t lba, std::uint8_t* out) {
          ++reads;
          const auto found = sectors.find(lba);
          if (found == sectors.end()) {
            std::memset(out, 0, 2048);
          } else {
            std::memcpy(out, found->second.data(), 2048);
          }
          // Only a negative LBA reports a failed read; LBAs past imageEnd still succeed as zeros.
          return lba >= 0;
        },
        path, imageEnd);
  }
};

// The volume ends where its descriptor says, or where the image does when
// that comes first: the descriptor is the disc's to claim.
TEST(Iso9660, ReadsDirectoriesOnlyAsFarAsTheVolumeEnds) {
  constexpr std::uint32_t kEnd = 40;
  constexpr std::uint32_t kHuge = 0xFFFF'FFFF;
  constexpr std::uint32_t kLargeImage = 0x10000;
  struct Case {
    const char* name;
    std::uint32_t volumeSectors;
    std::uint32_t imageEnd;
    DiscFile root;
    std::string path;
    std::uint64_t maxReads;
  };
  // The read bounds count sectors: for a root at 18 with a volume ending at 40, that is 1 for the
  // descriptor plus 22 directory sectors. A subdirectory at 20 adds 1 root sector plus 20 more. A
  // root starting at the end costs only the descriptor.
  const Case cases[] = {
      {"root of a crafted size", kEnd, kLargeImage, {18, kHuge}, "MISSING.BIN", 1 + (kEnd - 18)},
      {"subdirectory of a crafted size", kEnd, kLargeImage, {18, 2048}, "DIR/MISSING.BIN", 1 + 1 + (kEnd - 20)},
      {"root beyond the volume", kEnd, kLargeImage, {static_cast<std::int32_t>(kEnd), 2048}, "MISSING.BIN", 1},
      {"crafted volume, root of a crafted size", kHuge, kEnd, {18, kHuge}, "MISSING.BIN", 1 + (kEnd - 18)},
      {"crafted volume, subdirectory of a crafted size", kHuge, kEnd, {18, 2048}, "DIR/MISSING.BIN",
       1 + 1 + (kEnd - 20)},
      {"crafted volume, root beyond the image", kHuge, kEnd, {static_cast<std::int32_t>(kEnd), 2048}, "MISSING.BIN",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume volume(c.volumeSectors, c.root);
    volume.imageEnd = c.imageEnd;
    // DIR claims kHuge bytes from sector 20, so only the volume or image end stops its reading.
    volume.addRecord(18, "DIR", {20, kHuge});
    volume.addRecord(18, "FILE.BIN;1", {30, 100});
    EXPECT_FALSE(volume.find(c.path));
    EXPECT_LE(volume.reads, c.maxReads);
  }
}

TEST(Iso9660, FindsRecordsInTheLastSectorOfTheVolume) {
  // A root of three sectors from 18 ends at sector 20, the last of a 21-sector volume. The
  // lowercase path without ";1" is expected to find the record named "LAST.BIN;1".
  Volume volume(21, {18, 3 * 2048});
  volume.addRecord(20, "LAST.BIN;1", {5, 77});
  EXPECT_EQ(volume.find("last.bin"), (DiscFile{5, 77}));
}

}  // namespace
