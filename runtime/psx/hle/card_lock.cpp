#include "runtime/psx/hle/card_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

namespace {

std::mutex g_mutex;
// Keyed by the lock file's absolute path; a flock taken twice by one
// process through two descriptors would refuse the second.
std::map<std::string, std::weak_ptr<CardLock>> g_held;

std::string keyFor(const std::string& lockPath) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(lockPath, ec), ec);
  return ec ? lockPath : absolute.string();
}

}  // namespace

std::shared_ptr<CardLock> CardLock::acquire(const std::string& cardPath, bool& busy, std::string& error) {
  busy = false;
  const std::string lockPath = cardPath + ".lock";
  const std::string key = keyFor(lockPath);
  std::lock_guard lock(g_mutex);
  if (const auto found = g_held.find(key); found != g_held.end()) {
    if (std::shared_ptr<CardLock> held = found->second.lock()) return held;
  }
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = fmt::format("cannot open the lock file {}: {}", lockPath, std::strerror(errno));
    return nullptr;
  }
  int locked = -1;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int code = errno;
    ::close(fd);
    busy = code == EWOULDBLOCK;
    error = busy ? fmt::format("another running program holds {}", lockPath)
                 : fmt::format("cannot lock {}: {}", lockPath, std::strerror(code));
    return nullptr;
  }
  std::shared_ptr<CardLock> taken(new CardLock(key, fd));
  g_held[key] = taken;
  return taken;
}

CardLock::~CardLock() {
  // Closed under the mutex: an acquire of the same card between the last
  // owner letting go and the close would find the card busy.
  std::lock_guard lock(g_mutex);
  if (const auto found = g_held.find(key_); found != g_held.end() && found->second.expired()) g_held.erase(found);
  ::close(fd_);
}
