#include "quorin/user_data.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "quorin/log.h"
#include "quorin/regular_file.h"

namespace quorin::platform {
namespace fs = std::filesystem;
namespace {

std::mutex g_override_mutex;
fs::path g_override;

std::optional<fs::path> childDirectory(const fs::path& base, std::string_view name) {
  if (base.empty() || !base.has_root_directory() || !valid_application_name(name)) return std::nullopt;
  return base / name;
}

// The XDG variable when it gives an answer, else HOME with the rule's suffix.
std::optional<fs::path> resolveRule(std::string_view name, std::string_view xdg, std::string_view home,
                                    std::string_view homeSuffix) {
  if (auto dir = childDirectory(fs::path(xdg), name)) return dir;
  if (home.empty()) return std::nullopt;
  return childDirectory(fs::path(home) / homeSuffix, name);
}

std::string_view envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

std::string reason(int code) { return std::error_code(code, std::generic_category()).message(); }

bool makePrivate(const fs::path& path, std::string& error) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    error = "could not apply private directory permissions";
    return false;
  }
  return true;
}

// What mkostemp puts after the target's name.
constexpr std::string_view kTemporaryMark = ".tmp.";
constexpr std::size_t kUniqueChars = 6;

bool uniqueSuffix(std::string_view suffix) {
  if (suffix.size() != kUniqueChars) return false;
  for (const char c : suffix) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The directory opened component by component, none of them followed
// when it is a link; -1 when one is, or is missing, or is "..", which
// would lead back out past a component already checked. An empty path
// names no directory: it is refused, not taken for the working one.
int openWithoutLinks(const fs::path& directory) {
  if (directory.empty()) return -1;
  int opened = ::open(directory.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const fs::path& part : directory.relative_path()) {
    if (opened < 0) break;
    if (part.empty() || part == ".") continue;
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int next = part == ".." ? -1 : ::openat(opened, part.c_str(), kFlags);
    ::close(opened);
    opened = next;
  }
  return opened;
}

// Removes from the opened directory the old temporaries whose target name
// `wanted` takes; `shown` names the directory in the log. The descriptor
// is the sweep's to close, -1 sweeping nothing.
template <typename Wanted>
std::size_t sweepTemporaries(int opened, const fs::path& shown, std::chrono::seconds age, CutShort cutShort,
                             const Wanted& wanted) {
  if (opened < 0) return 0;
  DIR* const entries = ::fdopendir(opened);
  if (entries == nullptr) {
    ::close(opened);
    return 0;
  }
  const int directory = ::dirfd(entries);
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(age.count());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || !uniqueSuffix(std::string_view(name).substr(mark + kTemporaryMark.size())) ||
        !wanted(std::string_view(name).substr(0, mark))) {
      continue;
    }
    // Not followed: a link of that name is not ours to judge.
    struct stat status {};
    if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_mtime > cutoff) {
      continue;
    }
    if (cutShort != nullptr) {
      FileFailure failure;
      const std::optional<RegularFile> file = RegularFile::open_in(directory, name, failure);
      if (!file || !cutShort(*file)) continue;
    }
    if (::unlinkat(directory, name.c_str(), 0) == 0) {
      quorin::info("fs", "removed {}, left by a write that did not finish", (shown / name).string());
      ++removed;
    }
  }
  ::closedir(entries);
  return removed;
}

bool failTemporary(const std::string& temporary, std::string_view step, const std::string& subject, int code,
                   std::string& error) {
  ::unlink(temporary.c_str());
  error = fmt::format("could not {} {}: {}", step, subject, reason(code));
  return false;
}

// A name of its own per write: two writers of one file (two instances
// sharing a settings or card file) never write into each other's temporary,
// so the rename always moves a whole file. The synced descriptor, or -1
// with nothing left behind.
int writeTemporary(const fs::path& path, std::string_view bytes, std::string& temporary, std::string& error) {
  const std::string target = path.string();
  temporary = target + std::string(kTemporaryMark) + std::string(kUniqueChars, 'X');
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = fmt::format("could not create a temporary file beside {}: {}", target, reason(errno));
    return -1;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n == 0 ? ENOSPC : errno;
      ::close(fd);
      failTemporary(temporary, "write", temporary, code, error);
      return -1;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    failTemporary(temporary, "flush", temporary, code, error);
    return -1;
  }
  return fd;
}

bool replaceWithTemporary(const fs::path& path, const std::string& temporary, std::string& error) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    return failTemporary(temporary, "replace", path.string(), code, error);
  }
  // The rename lives in the directory: without this a crash can bring the
  // old file back. The new content is in place either way, so a directory
  // that cannot be synced is worth a warning, not a failure.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || ::fsync(directory) != 0) {
    quorin::warn("fs", "{} was replaced, but its directory could not be synced: {}", path.string(), reason(errno));
  }
  if (directory >= 0) ::close(directory);
  return true;
}

}  // namespace

bool valid_application_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<fs::path> user_data_directory(std::string_view name) {
  {
    std::lock_guard lock(g_override_mutex);
    if (!g_override.empty()) return g_override;
  }
  Environment env;
  env.home = envOrEmpty("HOME");
  env.xdg_config_home = envOrEmpty("XDG_CONFIG_HOME");
  return resolve_user_data_directory(name, env);
}

std::optional<fs::path> resolve_user_data_directory(std::string_view name, const Environment& env) {
  return resolveRule(name, env.xdg_config_home, env.home, ".config");
}

std::optional<fs::path> resolve_data_directory(std::string_view name, const Environment& env) {
  return resolveRule(name, env.xdg_data_home, env.home, ".local/share");
}

std::optional<fs::path> resolve_cache_directory(std::string_view name, const Environment& env) {
  return resolveRule(name, env.xdg_cache_home, env.home, ".cache");
}

std::optional<fs::path> resolve_state_directory(std::string_view name, const Environment& env) {
  return resolveRule(name, env.xdg_state_home, env.home, ".local/state");
}

std::optional<fs::path> resolve_runtime_directory(std::string_view name, const Environment& env) {
  if (auto dir = childDirectory(fs::path(env.xdg_runtime_dir), name)) return dir;
  return childDirectory(fs::path("/run/user") / std::to_string(getuid()), name);
}

bool set_user_data_directory(const fs::path& path) {
  if (!path.empty() && path.is_relative()) return false;
  std::lock_guard lock(g_override_mutex);
  g_override = path;
  return true;
}

bool ensure_user_data_directory(const fs::path& path, std::string& error) {
  if (path.empty() || !path.is_absolute()) {
    error = "directory must be an absolute path";
    return false;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status)) {
    if (fs::is_directory(status)) return makePrivate(path, error);
    error = "path exists but is not a directory";
    return false;
  }
  ec.clear();
  fs::create_directories(path, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return makePrivate(path, error);
}

bool write_file_atomically(const fs::path& path, std::string_view bytes, std::string& error) {
  std::string temporary;
  const int fd = writeTemporary(path, bytes, temporary, error);
  if (fd < 0) return false;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (closed != 0) return failTemporary(temporary, "flush", temporary, closed, error);
  return replaceWithTemporary(path, temporary, error);
}

int start_streamed_file(const fs::path& given, std::string_view header, std::string& error) {
  std::error_code ec;
  // A link names where the stream goes; the rename must not replace the link.
  const bool link = fs::is_symlink(fs::symlink_status(given, ec));
  ec.clear();
  const fs::path path = link ? fs::weakly_canonical(given, ec) : given;
  if (ec) {
    error = fmt::format("could not follow {}: {}", given.string(), ec.message());
    return -1;
  }
  // A device or a pipe cannot be replaced by a file without breaking
  // whatever else uses it.
  if (const fs::file_status status = fs::status(path, ec); fs::exists(status) && !fs::is_regular_file(status)) {
    error = fmt::format("will not replace {}: it is not a regular file", path.string());
    return -1;
  }
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      error = fmt::format("could not create the directory {}: {}", path.parent_path().string(), ec.message());
      return -1;
    }
  }
  std::string temporary;
  const int fd = writeTemporary(path, header, temporary, error);
  if (fd < 0) return -1;
  // A stream is a result the user keeps, not private state.
  if (::fchmod(fd, 0644) != 0) {
    const int code = errno;
    ::close(fd);
    failTemporary(temporary, "set the permissions of", temporary, code, error);
    return -1;
  }
  if (!replaceWithTemporary(path, temporary, error)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t sweep_stale_temporaries(const fs::path& path, std::chrono::seconds age, CutShort cutShort) {
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string target = path.filename().string();
  return sweepTemporaries(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), parent, age, cutShort,
                          [&](std::string_view ofTarget) { return ofTarget == target; });
}

std::size_t sweep_stale_temporaries_in(const fs::path& directory, std::chrono::seconds age, CutShort cutShort) {
  return sweepTemporaries(openWithoutLinks(directory), directory, age, cutShort, valid_application_name);
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace quorin::platform

namespace platform = quorin::platform;

const char* quorin_platform_user_data_directory(const char* name) {
  if (!name) return nullptr;
  thread_local std::string buffer;
  const auto dir = platform::user_data_directory(name);
  if (!dir) return nullptr;
  buffer = dir->string();
  return buffer.c_str();
}

bool quorin_platform_set_user_data_directory(const char* path) {
  return platform::set_user_data_directory(path ? std::filesystem::path(path) : std::filesystem::path());
}

bool quorin_platform_ensure_user_data_directory(const char* name) {
  if (!name) return false;
  const auto dir = platform::user_data_directory(name);
  if (!dir) return false;
  std::string error;
  return platform::ensure_user_data_directory(*dir, error);
}
