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

}  // namespace cd_test
