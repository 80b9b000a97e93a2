#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Files a player or the environment names (a disc image, ".env", a settings
// file, a save state) are read only when they are regular files. A named
// pipe blocks its opening until a writer comes, a device such as /dev/zero
// never ends, a socket cannot be opened at all, and none is what the player
// meant: they are refused at once, in words, without waiting on them.
namespace quorin::platform {

// Why a file was not opened or read, in words that follow "<path>: ":
// "a named pipe, not a regular file", "cannot open for reading: Permission
// denied".
struct FileFailure {
  std::string reason;
  // The system's error number of the step that failed; 0 for a file
  // refused for what it is or for its size.
  int code = 0;
  // Nothing at the path, which for an optional file is no failure at all.
  bool absent = false;
  // What the path names when that is not a regular file: "a named pipe",
  // "a directory", "a device"...; empty otherwise.
  std::string kind;
};

// A regular file opened read-only and close-on-exec. The opening never
// waits, and the kind is judged on the opened descriptor, so the file read
// is the one judged even when its path names another by then.
class RegularFile {
 public:
  static std::optional<RegularFile> open(const std::filesystem::path& path, FileFailure& failure);
  // A file of an opened directory, by its name; a link of that name is
  // refused, not followed.
  static std::optional<RegularFile> open_in(int directory, const std::string& name, FileFailure& failure);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int descriptor() const { return descriptor_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // The bytes read from `offset`: fewer than `length` only at the file's end
  // or on a failed read.
  std::size_t read_at(std::uint64_t offset, void* out, std::size_t length) const;

 private:
  RegularFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
  static std::optional<RegularFile> openAt(int directory, const char* path, bool followLink, FileFailure& failure);

  int descriptor_ = -1;
  std::uint64_t size_ = 0;
};

// Up to `count` bytes from the start of the file, when it is a regular
// file: fewer only where it ends first or a read fails.
std::optional<std::string> read_regular_head(const std::filesystem::path& path, std::size_t count,
                                             FileFailure& failure);

// The whole file as bytes in a string, when it is a regular file of at most
// `limit` bytes. The end is found by reading, not by the size the file
// claims, so a file that grows meanwhile, or a kernel file that claims none,
// stops at the limit all the same.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                             FileFailure& failure);

}  // namespace quorin::platform
