#include "quorin/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/core.h>

namespace quorin::platform {
namespace {

// What a path that is not a regular file names, in a player's words.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a link";
  return "something other than a file";
}

void refuseKind(mode_t mode, FileFailure& failure) {
  failure.kind = kindOf(mode);
  failure.reason = failure.kind + ", not a regular file";
}

std::string reason(int code) { return std::error_code(code, std::generic_category()).message(); }

}  // namespace

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& path, FileFailure& failure) {
  return openAt(AT_FDCWD, path.c_str(), true, failure);
}

std::optional<RegularFile> RegularFile::open_in(int directory, const std::string& name, FileFailure& failure) {
  return openAt(directory, name.c_str(), false, failure);
}

std::optional<RegularFile> RegularFile::openAt(int directory, const char* path, bool followLink,
                                               FileFailure& failure) {
  // Not blocking: opening a named pipe would wait for a writer that may
  // never come, and no signal handler that only sets a flag ends that wait.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
  const int descriptor = ::openat(directory, path, flags);
  if (descriptor < 0) {
    const int code = errno;
    // A socket cannot be opened at all, nor a device without its driver:
    // the system's reason ("No such device or address") would hide what
    // the path names, which is said as for a file that did open.
    struct stat status {};
    if (code != ENOENT && ::fstatat(directory, path, &status, followLink ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode)) {
      refuseKind(status.st_mode, failure);
      return std::nullopt;
    }
    failure.code = code;
    failure.absent = code == ENOENT;
    failure.reason = "cannot open for reading: " + reason(code);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int code = errno;
    ::close(descriptor);
    failure.code = code;
    failure.reason = "cannot examine the file: " + reason(code);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    refuseKind(status.st_mode, failure);
    return std::nullopt;
  }
  // O_NONBLOCK does nothing to a regular file's reads: it may stay.
  return RegularFile(descriptor, static_cast<std::uint64_t>(status.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t RegularFile::read_at(std::uint64_t offset, void* out, std::size_t length) const {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::size_t count,
                                             FileFailure& failure) {
  const std::optional<RegularFile> file = RegularFile::open(path, failure);
  if (!file) return std::nullopt;
  std::string head(count, '\0');
  head.resize(file->read_at(0, head.data(), head.size()));
  return head;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             FileFailure& failure) {
  std::optional<RegularFile> file = RegularFile::open(path, failure);
  if (!file) return std::nullopt;
  if (file->size() > limit) {
    failure.reason = fmt::format("larger than {} bytes", limit);
    return std::nullopt;
  }
  // Read to the end, not to the size claimed: a kernel file claims none,
  // and one byte past the limit tells a file that grew beyond it.
  std::string bytes(static_cast<std::size_t>(file->size()) + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(std::min(bytes.size() * 2, limit + 1));
    if (done == bytes.size()) break;
    const ssize_t got = ::read(file->descriptor(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure.code = errno;
      failure.reason = "cannot read: " + reason(failure.code);
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done > limit) {
    failure.reason = fmt::format("larger than {} bytes", limit);
    return std::nullopt;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace quorin::platform
