/*
 * Builds the images the CD tests open: seeded filler bytes for file contents, a standard file set,
 * a CHD from a disc spec, an ISO and a one-track MODE1 CHD made by external tools, and truncated
 * copies of any image. Each builder writes its inputs and outputs into the given temporary
 * directory under names taken from `name`, so builds with different names share one directory
 * without colliding. A failed build throws std::runtime_error carrying the tool's message, so the
 * calling test stops with the reason.
 */
#include "tests/runtime/psx/cd/disc_fixture.h"

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace cd_test {

std::string pattern(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  // The seed is spread by one multiply before any step, and the +1 gives seed 0 a starting state
  // of 1.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Each byte is the top eight bits of the state after a linear congruential step, since those
    // bits vary more than the low ones.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::map<std::string, std::string> standardFiles() {
  return {{"SYSTEM.CNF", "BOOT = cdrom:\\DATA\\MAIN.EXE;1\r\n"},
          {"DATA/MAIN.EXE", pattern(5000, 1)},
          {"DATA/MAINX.BIN", pattern(100, 2)},
          {"DATA/SUB/DEEP.BIN", pattern(4096, 3)},
          {"EMPTY.BIN", ""}};
}

std::string makeDisc(const test_support::TempDir& dir, test_support::DiscSpec spec,
                     const std::map<std::string, std::string>& files, const std::string& name) {
  const std::string tree = dir.file(name + ".tree");
  test_support::writeTree(tree, files);
  // The spec is taken by value, so setting its tree here replaces any tree it named without
  // touching the caller's copy.
  spec.tree = tree;
  const std::string chd = dir.file(name);
  std::string error;
  if (!test_support::buildDisc(spec, chd, error)) throw std::runtime_error("disc not built: " + error);
  return chd;
}

std::string makeIso(const test_support::TempDir& dir, const std::map<std::string, std::string>& files,
                    const std::string& name) {
  const std::string tree = dir.file(name + ".tree");
  test_support::writeTree(tree, files);
  const std::string iso = dir.file(name);
  std::string error;
  if (!test_support::runProgram("genisoimage", {"-quiet", "-V", "ZOLTE", "-o", iso, tree}, error)) {
    throw std::runtime_error("ISO not built: " + error);
  }
  return iso;
}

std::string makeMode1Disc(const test_support::TempDir& dir, const std::map<std::string, std::string>& files,
                          const std::string& name) {
  // makeIso writes its tree to name.iso.tree and the ISO to name.iso, beside the cue sheet and the
  // CHD itself.
  const std::string iso = makeIso(dir, files, name + ".iso");
  const std::string cue = dir.file(name + ".cue");
  // chdman reads the sheet's file name relative to the sheet.
  test_support::writeText(cue, "FILE \"" + name + ".iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  const std::string chd = dir.file(name);
  std::string error;
  if (!test_support::runProgram("chdman", {"createcd", "-f", "-i", cue, "-o", chd}, error)) {
    throw std::runtime_error("MODE1 disc not built: " + error);
  }
  return chd;
}

std::string cutShort(const test_support::TempDir& dir, const std::string& image, std::size_t keep,
                     const std::string& name) {
  const std::string path = dir.file(name);
  // A `keep` past the image's size keeps the whole image, because substr clamps the count.
  test_support::writeText(path, test_support::readText(image).substr(0, keep));
  return path;
}

}  // namespace cd_test
