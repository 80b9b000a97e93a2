#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cd_sector.h"

// Test disc images, made at test time: a directory tree becomes the ISO9660
// data track (genisoimage), its sectors Mode 2 (our own sector coding), the
// tracks a CUE sheet, and chdman the CHD.
namespace test_support {

struct XaSector {
  Subheader subheader;                // Form 2 when its submode says so
  std::vector<std::uint8_t> payload;  // zero-padded to the form's size
};

// A file whose sectors carry their own subheaders: interleaved audio,
// video and data. Its directory entry gives 2,048 bytes a sector.
struct XaFile {
  std::string path;  // inside the data track, '/'-separated
  std::vector<XaSector> sectors;
};

struct AudioTrack {
  std::vector<std::uint8_t> pcm;  // 16-bit stereo little-endian, zero-padded to whole sectors
  std::int32_t pregapFrames = 150;
  bool pregapHeld = false;  // the pregap's silence is in the image
};

struct DiscSpec {
  std::string tree;  // its files form the data track, track 1
  std::vector<XaFile> xaFiles;
  std::map<std::int32_t, RawSector> rawSectors;  // track 1 sectors written exactly as given, by LBA
  std::vector<AudioTrack> audioTracks;           // tracks 2 onward
  bool dataPregapHeld = false;          // track 1's two seconds of pregap are in the image
  std::uint32_t hunkBytes = 0;          // a multiple of 2,448; 0 for chdman's own
  std::string compression;              // chdman's codec list ("none", "cdzl", "cdzs"); empty for its own
};

// Writes the CHD; false with the failing step in `error`.
bool buildDisc(const DiscSpec& spec, const std::string& chdPath, std::string& error);

// Runs a program found on PATH; false with its exit and stderr in `error`.
bool runProgram(const std::string& name, std::vector<std::string> args, std::string& error);

// Writes files (paths '/'-separated under `root`, contents as bytes),
// making their directories.
void writeTree(const std::string& root, const std::map<std::string, std::string>& files);

}  // namespace test_support
