#include "runtime/psx/cd/image_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libchdr/chd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace psx::cd {

std::unique_ptr<ImageFile> ImageFile::open(const std::string& path, std::string& error) {
  // Not blocking: opening a pipe waits for a writer that may never come.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    error = fmt::format("cannot open for reading: {}", std::strerror(errno));
    return nullptr;
  }
  struct stat status {};
  std::string refusal;
  if (::fstat(descriptor, &status) != 0) {
    refusal = std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    refusal = std::make_error_code(std::errc::is_a_directory).message();
  } else if (!S_ISREG(status.st_mode)) {
    refusal = "not a regular file";
  }
  if (!refusal.empty()) {
    ::close(descriptor);
    error = fmt::format("cannot size the file: {}", refusal);
    return nullptr;
  }
  return std::unique_ptr<ImageFile>(new ImageFile(descriptor, path, static_cast<std::uint64_t>(status.st_size)));
}

ImageFile::ImageFile(int descriptor, std::string path, std::uint64_t size)
    : descriptor_(descriptor), path_(std::move(path)), size_(size) {}

ImageFile::~ImageFile() { ::close(descriptor_); }

std::size_t ImageFile::readAt(std::uint64_t offset, void* out, std::size_t length) const {
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < length && offset + done < size_) {
    const ssize_t got = ::pread(descriptor_, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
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
    if (size == 0 || count > std::numeric_limits<std::size_t>::max() / size) return 0;
    const std::size_t got = stream.image->readAt(stream.position, out, size * count);
    stream.position += got;
    return got / size;
  }

  static int seek(core_file* file, std::int64_t offset, int whence) {
    Stream& stream = of(file);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(stream.position);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(stream.image->size());
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    if ((offset < 0 && base < -offset) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
      return -1;
    }
    stream.position = static_cast<std::uint64_t>(base + offset);
    return 0;
  }

  static int close(core_file*) { return 0; }
};

ChdHandle::ChdHandle() = default;

ChdHandle::~ChdHandle() {
  if (chd_) chd_close(chd_);
}

bool ChdHandle::open(const ImageFile& image, std::string& error) {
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
    chd_ = nullptr;
    error = chd_error_string(failure);
    return false;
  }
  return true;
}

}  // namespace psx::cd
