/*
 * Host file helpers over std::filesystem and the quorin file utilities, each failure turned into
 * false or nothing plus a message naming the path. writeFile makes parent directories before its
 * atomic write. readFile checks the size cap before allocating. findWithExtension compares
 * lower-cased extensions.
 */
#include "runtime/psx/platform/fs.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "quorin/regular_file.h"
#include "quorin/text.h"
#include "quorin/user_data.h"

namespace Fs {
namespace fs = std::filesystem;
namespace {

std::string lowerExtension(const std::string& fileName) {
  const std::size_t dot = fileName.rfind('.');
  // The extension keeps its dot and is lowered: "SAVE.MCD" gives ".mcd", "a.tar.gz" gives ".gz",
  // and a name without a dot gives an empty string.
  return dot == std::string::npos ? std::string() : quorin::text::ascii_lower(fileName.substr(dot));
}

}  // namespace

bool exists(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A status error counts as absent rather than being reported.
  return !ec && fs::exists(status);
}

bool ensureParentDirs(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return true;
  std::error_code ec;
  fs::create_directories(parent, ec);
  // Errors from create_directories are ignored and this final check decides, so an already
  // existing directory is success.
  return fs::is_directory(parent, ec);
}

bool writeFile(const std::string& path, const void* data, std::size_t size, std::string& error) {
  if (!ensureParentDirs(path)) {
    error = "cannot create the directory for '" + path + "'";
    return false;
  }
  std::string reason;
  if (!quorin::platform::write_file_atomically(path, std::string_view(static_cast<const char*>(data), size), reason)) {
    error = "writing " + std::to_string(size) + " bytes to '" + path + "' failed: " + reason;
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string& error) {
  quorin::platform::FileFailure failure;
  const std::optional<quorin::platform::RegularFile> file = quorin::platform::RegularFile::open(path, failure);
  if (!file) {
    error = failure.absent ? "cannot open '" + path + "' for reading" : "'" + path + "': " + failure.reason;
    return std::nullopt;
  }
  if (file->size() > kMostReadBytes) {
    error = "'" + path + "' is too large to read whole: more than " + std::to_string(kMostReadBytes) + " bytes";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  // A short read fails rather than returning fewer bytes than the file's size.
  if (file->read_at(0, bytes.data(), bytes.size()) != bytes.size()) {
    error = "read of '" + path + "' failed part way through";
    return std::nullopt;
  }
  return bytes;
}

std::vector<std::string> findWithExtension(const std::string& directory, const std::string& extension,
                                           std::size_t limit) {
  const std::string wanted = quorin::text::ascii_lower(extension);
  std::error_code ec;
  std::vector<std::string> found;
  // A listing error stops the scan and keeps what was found so far; entries whose type cannot be
  // read are skipped.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (lowerExtension(it->path().filename().string()) == wanted) found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  // Sorting comes before the cut, so the limit keeps the first names in order, not the first ones
  // listed.
  if (found.size() > limit) found.resize(limit);
  return found;
}

}  // namespace Fs
