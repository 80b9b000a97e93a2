/*
 * Gives each boot test its own working directory, an unset disc environment and a user-data
 * directory inside that working directory, and restores the old working directory afterwards.
 */
#include "tests/runtime/psx/boot/boot_fixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quorin/environment.h"
#include "quorin/user_data.h"

namespace boot_test {

void BootTest::SetUp() {
  // Saved before the change so that TearDown can go back to it.
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(work.path());
  unsetenv("CORVANE_DISC");
  setTitleDisc("");
  userData = std::filesystem::path(work.path()) / "user";
  quorin::platform::set_user_data_directory(userData);
}

void BootTest::TearDown() {
  // Undone in the reverse order of SetUp.
  quorin::platform::set_user_data_directory({});
  setTitleDisc("");
  std::filesystem::current_path(previous_);
}

void BootTest::writeUserFile(const std::string& name, const std::string& text) const {
  std::filesystem::create_directories(userData);
  test_support::writeText((userData / name).string(), text);
}

void BootTest::setTitleDisc(const std::string& path) {
  if (path.empty()) {
    unsetenv("ZOLTE_IDENTITY_TEST_DISC");
  } else {
    setenv("ZOLTE_IDENTITY_TEST_DISC", path.c_str(), 1);
  }
  // Drops the cached configuration after each change to the variable.
  quorin::config::reset_cache();
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace boot_test
