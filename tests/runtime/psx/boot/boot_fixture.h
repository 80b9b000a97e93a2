#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace boot_test {

// Each test runs in a working directory of its own, with no disc named by
// the environment, no ".env" and no drop-in image, and a user-data
// directory inside it: the disc search finds only what the test puts there.
class BootTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file of the titles' user-data directory, making it first.
  void writeUserFile(const std::string& name, const std::string& text) const;
  // Sets the synthetic titles' disc variable (the empty text unsets it).
  static void setTitleDisc(const std::string& path);

  test_support::TempDir work;
  std::filesystem::path userData;

 private:
  std::filesystem::path previous_;
};

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

}  // namespace boot_test
