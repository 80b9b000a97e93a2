#pragma once
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <ios>
#include <optional>
#include <string>
#include <string_view>

namespace psx::host {

struct TitleIdentity;

// One small file of a title's own, in the user-data directory named by its
// slug. Replacing it goes through a ".pending" sibling that is synced and
// renamed over it, so a reader (or a crash) sees the old content or the
// new, never a part.
class TitleUserFile {
 public:
  TitleUserFile(const TitleIdentity& title, std::string_view fileName);

  // Absent when the title has no user-data directory.
  const std::optional<std::filesystem::path>& path() const { return path_; }

  // Writes what the writer puts on the stream (opened with `mode` plus output
  // and truncation); the error text on failure, nothing on success. On
  // failure the previous content is untouched and no pending file is left.
  std::optional<std::string> replace(std::ios::openmode mode, const std::function<void(std::ostream&)>& writer) const;

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace psx::host
