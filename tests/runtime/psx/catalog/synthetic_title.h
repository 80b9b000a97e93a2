#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/psx/host/title_identity.h"

namespace catalog_test {

// The header words of a PS-X EXE as the identity rows name them.
struct ExeHeader {
  std::uint32_t entry = 0x80010100;
  std::uint32_t globalPointer = 0;
  std::uint32_t textAddress = 0x80010000;
  std::uint32_t textSize = 0x1000;
  std::uint32_t stackAddress = 0x801FFFF0;
  std::uint32_t stackOffset = 0;
};

// A PS-X EXE of header plus text, the text a pattern of the seed.
std::vector<std::uint8_t> psxExe(const ExeHeader& header, std::uint32_t seed);

struct TitleNames {
  std::string serial = "SYNT_001.01";
  std::string displayTitle = "Synthetic One";
  std::string slug = "synthetic1";
  std::string discFileName = "SYNT_001.01";
  const char* discEnvVar = "ZOLTE_IDENTITY_TEST_DISC";
};

// Writes the bytes to the file, making its directories.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A title of the test's own: a synthetic boot executable and the identity
// row that proves it, with its digest pinned (or left empty).
class SyntheticTitle {
 public:
  explicit SyntheticTitle(TitleNames names = {}, bool pinned = true, std::uint32_t seed = 1);
  // A title of a real PS-X EXE, its row read from the header and pinned.
  SyntheticTitle(TitleNames names, std::vector<std::uint8_t> exe);
  SyntheticTitle(const SyntheticTitle&) = delete;
  SyntheticTitle& operator=(const SyntheticTitle&) = delete;

  std::vector<std::uint8_t> bytes;
  std::string digest;
  psx::host::TitleIdentity row;

 private:
  void describe(const ExeHeader& header);

  TitleNames names_;  // the row's texts point into these
};

}  // namespace catalog_test
