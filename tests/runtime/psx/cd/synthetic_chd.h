#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"

namespace cd_test {

// A CHD of one Mode 2 data track written byte by byte, in forms the image
// tool never writes: version 4, or hunks that name other hunks as their
// copies. One frame a hunk: hunk n holds the sector of LBA n, whose user data
// begins "HUNK" and n as a byte, stored whole unless it is a copy.
struct SyntheticChd {
  std::uint32_t version = 5;  // 4 or 5
  std::uint32_t hunks = 8;
  // Hunk -> the hunk its map entry names as its source.
  std::map<std::uint32_t, std::uint32_t> copies;
  // Version 4: hunk -> the type its map entry carries in place of its own.
  std::map<std::uint32_t, std::uint8_t> types;
  // Version 5: hunks kept compressed by the CD zstd codec (the sector, then
  // the subchannel) rather than whole.
  bool zstd = false;
  // Of those, hunks whose subchannel stream is garbage.
  std::set<std::uint32_t> damagedSubchannels;
};

// The image's path in `dir`.
std::string writeSyntheticChd(const test_support::TempDir& dir, const SyntheticChd& spec, const std::string& name);

}  // namespace cd_test
