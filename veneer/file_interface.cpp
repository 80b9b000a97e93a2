/*
 * Serves disk files through C stdio, with each FileHandle holding the FILE pointer cast to an
 * integer. read_file reads a whole file through any FileInterface, up to a size limit.
 */
#include "veneer/file_interface.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

namespace veneer {
namespace {

std::FILE* stream(FileHandle file) { return reinterpret_cast<std::FILE*>(file); }

}  // namespace

FileHandle DiskFileInterface::open(const std::string& path) {
  std::error_code ec;
  // Directories and missing paths give 0 without opening anything. The error-code overload keeps
  // is_regular_file from throwing. A failed fopen also comes back as 0.
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  return reinterpret_cast<FileHandle>(std::fopen(path.c_str(), "rb"));
}

void DiskFileInterface::close(FileHandle file) { std::fclose(stream(file)); }

std::size_t DiskFileInterface::read(void* buffer, std::size_t size, FileHandle file) {
  return std::fread(buffer, 1, size, stream(file));
}

bool DiskFileInterface::seek(FileHandle file, long offset, Origin origin) {
  const int whence = origin == Origin::Start ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
  return std::fseek(stream(file), offset, whence) == 0;
}

std::size_t DiskFileInterface::tell(FileHandle file) {
  const long at = std::ftell(stream(file));
  // ftell reports failure as -1, which is returned as 0.
  return at < 0 ? 0 : static_cast<std::size_t>(at);
}

bool read_file(FileInterface& files, const std::string& path, std::size_t maxBytes, std::string& out,
               std::string& error) {
  const FileHandle file = files.open(path);
  if (!file) {
    error = fmt::format("cannot open '{}'", path);
    return false;
  }
  out.clear();
  // Reads in 16 KiB pieces until read returns 0, and checks the limit before each append, so out
  // never holds more than maxBytes. For example, with maxBytes 20000 the first 16384 bytes fit,
  // but a second full piece would bring the total to 32768 and is refused.
  char buffer[16 * 1024];
  for (;;) {
    const std::size_t got = files.read(buffer, sizeof buffer, file);
    if (got == 0) break;
    if (out.size() + got > maxBytes) {
      files.close(file);
      error = fmt::format("'{}' holds more than {} bytes", path, maxBytes);
      return false;
    }
    out.append(buffer, got);
  }
  files.close(file);
  return true;
}

}  // namespace veneer
