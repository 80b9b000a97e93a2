#include "quorin/user_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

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

bool makePrivate(const fs::path& path, std::string& error) {
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    error = "could not apply private directory permissions";
    return false;
  }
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
  const std::string target = path.string();
  const std::string temporary = target + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "could not create " + temporary;
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      ::close(fd);
      error = "could not write " + temporary;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    error = "could not flush " + temporary;
    return false;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = "could not replace " + target;
    return false;
  }
  return true;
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
