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
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::string& error);
// A regular file of the directory whose extension (with its dot, any case)
// matches; empty text when there is none.
std::string findFirstWithExtension(const std::string& directory, const std::string& extension);

}  // namespace Fs
