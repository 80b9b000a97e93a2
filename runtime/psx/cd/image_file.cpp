/*
 * Opens a disc image once as a regular file, serves bounded positional reads from it, and adapts
 * those reads into the callback table libchdr takes as a core_file. ImageFile::open must succeed
 * first. A ChdHandle then keeps a pointer to the image inside its Stream, and libchdr reaches that
 * Stream through the core_file's argp. Each Stream keeps its own read position over the image's
 * one descriptor. The handle owns both the Stream and the chd_file, and it closes the chd_file
 * when it is reopened or destroyed.
 */
#include "runtime/psx/cd/image_file.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

namespace psx::cd {

std::unique_ptr<ImageFile> ImageFile::open(const std::string& path, std::string& error) {
  quorin::platform::FileFailure failure;
  std::optional<quorin::platform::RegularFile> file = quorin::platform::RegularFile::open(path, failure);
  if (!file) {
    error = std::move(failure.reason);
    return nullptr;
  }
  return std::unique_ptr<ImageFile>(new ImageFile(std::move(*file), path));
}

ImageFile::ImageFile(quorin::platform::RegularFile file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

ImageFile::~ImageFile() = default;

std::size_t ImageFile::readAt(std::uint64_t offset, void* out, std::size_t length) const {
  // An offset at or past the end yields 0, so `size() - offset` below never wraps. Otherwise the
  // request is clamped to the bytes left: with size 1000, offset 900 and length 500, it reads 100
  // bytes.
  if (offset >= size()) return 0;
  return file_.read_at(offset, out, static_cast<std::size_t>(std::min<std::uint64_t>(length, size() - offset)));
}

// The file as libchdr reads it: its own position over the shared descriptor.
// The handle owns the stream, so libchdr's close leaves it be.
struct ChdHandle::Stream {
  core_file file{};
  const ImageFile* image = nullptr;
  std::uint64_t position = 0;

  static Stream& of(core_file* file) { return *static_cast<Stream*>(file->argp); }

  static std::uint64_t size(core_file* file) { return of(file).image->size(); }

  static std::size_t read(void* out, std::size_t size, std::size_t count, core_file* file) {
    Stream& stream = of(file);
    // A zero element size, or a count whose product with size would overflow size_t, reads
    // nothing.
    if (size == 0 || count > std::numeric_limits<std::size_t>::max() / size) return 0;
    const std::size_t got = stream.image->readAt(stream.position, out, size * count);
    stream.position += got;
    // Only whole elements are reported, while the position moves by every byte read: 10 bytes with
    // size 4 answers 2 but advances the position by 10.
    return got / size;
  }

  static int seek(core_file* file, std::int64_t offset, int whence) {
    Stream& stream = of(file);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(stream.position);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(stream.image->size());
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    // Rejects a target before byte 0 or beyond the int64 range. A target past the file's end is
    // accepted, and later reads there return 0.
    if ((offset < 0 && base < -offset) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
      return -1;
    }
    stream.position = static_cast<std::uint64_t>(base + offset);
    return 0;
  }

  // Succeeds without closing anything, because the descriptor belongs to the ImageFile and not to
  // libchdr.
  static int close(core_file*) { return 0; }
};

ChdHandle::ChdHandle() = default;

ChdHandle::~ChdHandle() {
  if (chd_) chd_close(chd_);
}

bool ChdHandle::open(const ImageFile& image, std::string& error) {
  // The old chd_file is closed before make_unique replaces the Stream, so libchdr never keeps a
  // pointer into a freed Stream.
  if (chd_) chd_close(chd_);
  chd_ = nullptr;
  stream_ = std::make_unique<Stream>();
  stream_->image = &image;
  stream_->file = core_file{.argp = stream_.get(),
                            .fsize = &Stream::size,
                            .fread = &Stream::read,
                            .fclose = &Stream::close,
                            .fseek = &Stream::seek};
  if (const chd_error failure = chd_open_core_file(&stream_->file, CHD_OPEN_READ, nullptr, &chd_);
      failure != CHDERR_NONE) {
    // Cleared so that after a failed open the destructor and a later open have nothing to close.
    chd_ = nullptr;
    error = chd_error_string(failure);
    return false;
  }
  return true;
}

}  // namespace psx::cd
