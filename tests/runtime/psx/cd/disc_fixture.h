#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/disc_image.h"
#include "tests/support/temp_dir.h"

namespace cd_test {

// Bytes that differ from sector to sector and file to file.
std::string pattern(std::size_t size, std::uint32_t seed);

// The data track most tests read: a few files in nested directories.
std::map<std::string, std::string> standardFiles();

// Builds the CHD named `name` in `dir` from `spec`, writing `files` as its
// tree first; a failed build throws, failing the test with the reason.
std::string makeDisc(const test_support::TempDir& dir, test_support::DiscSpec spec,
                     const std::map<std::string, std::string>& files = standardFiles(),
                     const std::string& name = "disc.chd");

// An ISO image of the files (genisoimage's own, 2,048-byte sectors).
std::string makeIso(const test_support::TempDir& dir, const std::map<std::string, std::string>& files,
                    const std::string& name);
// A CHD of that ISO as one cooked MODE1 data track: what chdman makes from
// an ISO, which no PlayStation disc holds.
std::string makeMode1Disc(const test_support::TempDir& dir, const std::map<std::string, std::string>& files,
                          const std::string& name);
// A copy of an image cut to its first `keep` bytes.
std::string cutShort(const test_support::TempDir& dir, const std::string& image, std::size_t keep,
                     const std::string& name);

}  // namespace cd_test
