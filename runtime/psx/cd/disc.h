#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace psx::cd {

// The player's disc image. Stand-in: no image is opened; its ISO9660 files
// are the ones a test puts in `files`, keyed by their path from the root
// with '\' separators (for example "SLUS_000.01;1" or "DATA\\MAIN.EXE;1").
class Disc {
 public:
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// Reads a whole file of the disc by path ('/' or '\' separators, a leading
// separator or none); false for no path or a file not found.
inline bool readDiscFile(Disc& disc, const char* path, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (path == nullptr) return false;
  std::string key(path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  if (!key.empty() && key.front() == '\\') key.erase(0, 1);
  const auto found = disc.files.find(key);
  if (found == disc.files.end() || found->second.empty()) return false;
  bytes = found->second;
  return true;
}

}  // namespace psx::cd
