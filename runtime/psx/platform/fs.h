#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Host file helpers. Paths are UTF-8 bytes used as given, relative to the
// working directory. Failures answer false or nothing and name the path and
// the step that failed in `error`.
namespace Fs {

bool exists(const std::string& path);
// True for a bare file name or when the parent directory now exists.
bool ensureParentDirs(const std::string& path);
// Replaces the file with exactly `size` bytes, atomically: readers and
// other writers see the old file or the new one, never a mix, and a failed
// write leaves the previous content and no temporary behind.
bool writeFile(const std::string& path, const void* data, std::size_t size, std::string& error);
// The whole of a regular file of at most kMostReadBytes: a named pipe or a
// device is refused without waiting on it, and a huge file is refused
// rather than allocated.
inline constexpr std::uint64_t kMostReadBytes = 1ull << 30;
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string& error);
// The regular files of the directory whose extension (with its dot, any
// case) matches, in name order, at most `limit` of them: a directory of
// many is not searched through.
std::vector<std::string> findWithExtension(const std::string& directory, const std::string& extension,
                                           std::size_t limit);

}  // namespace Fs
