/*
 * Resolves a title's per-user file and replaces its content atomically: the writer fills a
 * ".pending" sibling, which is flushed, closed, fsynced and then renamed over the target. Any
 * failure after the pending file may exist removes it and returns the error text, so the target
 * keeps its old content.
 */
#include "runtime/psx/boot/title_user_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "quorin/user_data.h"
#include "runtime/psx/host/title_identity.h"

namespace psx::host {
namespace {

// The content must be on the disk before the rename makes it the file's, or
// a crash right after the rename can leave an empty file in its place.
std::optional<std::string> syncFile(const std::filesystem::path& path) {
  // Reopened by path because std::ofstream gives no access to its descriptor; errno is read before
  // close() can change it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return fmt::format("cannot sync {}: {}", path.string(), reason);
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

TitleUserFile::TitleUserFile(const TitleIdentity& title, std::string_view fileName) {
  // With no user-data directory path_ stays empty, and every replace() then refuses without
  // touching the disk.
  if (auto directory = quorin::platform::user_data_directory(title.slug)) path_ = *directory / fileName;
}

std::optional<std::string> TitleUserFile::replace(std::ios::openmode mode,
                                                  const std::function<void(std::ostream&)>& writer) const {
  if (!path_) return "the title has no user-data directory";
  const std::filesystem::path parent = path_->parent_path();
  std::string reason;
  if (!quorin::platform::ensure_user_data_directory(parent, reason)) {
    return fmt::format("cannot create {}: {}", parent.string(), reason);
  }
  // The pending file sits in the same directory as the target, so the rename below stays within
  // one filesystem.
  std::filesystem::path pending = *path_;
  pending += ".pending";
  const auto fail = [&](std::string error) {
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);
    return std::optional<std::string>(std::move(error));
  };
  {
    // If the stream cannot open, the writer is skipped and the stream's failed state makes the
    // check after close() report it.
    std::ofstream out(pending, mode | std::ios::out | std::ios::trunc);
    if (out) writer(out);
    out.flush();
    out.close();
    if (!out) return fail(fmt::format("cannot write {}", pending.string()));
  }
  if (auto error = syncFile(pending)) return fail(std::move(*error));
  std::error_code ec;
  // rename replaces an existing target in one step, which is what makes the old-or-new guarantee
  // hold.
  std::filesystem::rename(pending, *path_, ec);
  if (ec) return fail(fmt::format("cannot replace {}: {}", path_->string(), ec.message()));
  return std::nullopt;
}

}  // namespace psx::host
