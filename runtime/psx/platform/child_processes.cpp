#include "runtime/psx/platform/child_processes.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace psx::platform {
namespace {

// A machine runs a few thousand processes at most; the list is not read
// through past this.
constexpr std::size_t kMaxProcesses = 1 << 16;

bool allDigits(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The parent named in a /proc/<pid>/stat line. The command name before it
// is in parentheses and may hold blanks and parentheses of its own: the
// fields that follow start after the last ')'.
bool parentOf(const std::string& stat, pid_t& parent) {
  const std::size_t close = stat.rfind(')');
  // ") S 1234 ...": the state letter, then the parent.
  if (close == std::string::npos || close + 4 >= stat.size()) return false;
  const char* first = stat.data() + close + 4;
  const char* last = stat.data() + stat.size();
  return std::from_chars(first, last, parent).ec == std::errc();
}

}  // namespace

std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  const pid_t self = getpid();
  std::error_code ec;
  std::size_t seen = 0;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end && seen < kMaxProcesses;
       it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (!allDigits(name)) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    pid_t parent = 0;
    pid_t child = 0;
    if (std::getline(in, stat) && parentOf(stat, parent) && parent == self &&
        std::from_chars(name.data(), name.data() + name.size(), child).ec == std::errc()) {
      children.push_back(child);
    }
  }
  return children;
}

}  // namespace psx::platform
