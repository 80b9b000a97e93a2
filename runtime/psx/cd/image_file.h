#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quorin/regular_file.h"

struct _chd_file;  // libchdr's chd_file

namespace psx::cd {

// The player's disc image, opened once, read-only. The structure check and
// every libchdr handle read through this one descriptor, so all of them read
// the file that was checked, even when its path names another file by then.
class ImageFile {
 public:
  // Nothing, and why, for a path that cannot be opened or is not a regular
  // file (a directory, a pipe or a device).
  static std::unique_ptr<ImageFile> open(const std::string& path, std::string& error);
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return file_.size(); }
  // Whether [offset, offset + length) lies within the file.
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
  // The bytes read from `offset`: fewer than `length` only at the file's end
  // or on a failed read. Any thread may read at once.
  std::size_t readAt(std::uint64_t offset, void* out, std::size_t length) const;
  bool read(std::uint64_t offset, void* out, std::size_t length) const {
    return readAt(offset, out, length) == length;
  }

 private:
  ImageFile(quorin::platform::RegularFile file, std::string path);

  const quorin::platform::RegularFile file_;
  const std::string path_;
};

// A libchdr handle that reads an ImageFile at a position of its own, so
// handles on one image may decode on different threads at once. The image
// must outlive the handle.
class ChdHandle {
 public:
  ChdHandle();
  ~ChdHandle();
  ChdHandle(const ChdHandle&) = delete;
  ChdHandle& operator=(const ChdHandle&) = delete;

  // False with libchdr's reason when the library refuses the image.
  bool open(const ImageFile& image, std::string& error);
  _chd_file* get() const { return chd_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  _chd_file* chd_ = nullptr;
};

}  // namespace psx::cd
