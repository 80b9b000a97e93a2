#include "runtime/psx/platform/child_processes.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace psx::platform {
namespace {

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
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    // Only a process's entry is a number through and through; a sign would
    // make the pid a process group to whoever kills it.
    const std::string name = it->path().filename().string();
    pid_t child = 0;
    const auto [last, error] = std::from_chars(name.data(), name.data() + name.size(), child);
    if (error != std::errc() || last != name.data() + name.size() || child <= 0) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    pid_t parent = 0;
    if (std::getline(in, stat) && parentOf(stat, parent) && parent == self) children.push_back(child);
  }
  return children;
}

}  // namespace psx::platform
