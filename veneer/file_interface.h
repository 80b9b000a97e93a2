#pragma once
#include <cstddef>
#include <string>

#include "veneer/types.h"

namespace veneer {

// How the engine reads documents and style sheets.
class FileInterface {
 public:
  enum class Origin { Start, Current, End };
  virtual ~FileInterface() = default;
  // 0 when the file cannot be opened.
  virtual FileHandle open(const std::string& path) = 0;
  virtual void close(FileHandle file) = 0;
  // Bytes read; 0 at the end or on failure.
  virtual std::size_t read(void* buffer, std::size_t size, FileHandle file) = 0;
  virtual bool seek(FileHandle file, long offset, Origin origin) = 0;
  virtual std::size_t tell(FileHandle file) = 0;
};

// Files on the disk, by their paths as given; directories do not open.
class DiskFileInterface final : public FileInterface {
 public:
  FileHandle open(const std::string& path) override;
  void close(FileHandle file) override;
  std::size_t read(void* buffer, std::size_t size, FileHandle file) override;
  bool seek(FileHandle file, long offset, Origin origin) override;
  std::size_t tell(FileHandle file) override;
};

// The whole file through `files`, refused when it holds more than `maxBytes`.
bool read_file(FileInterface& files, const std::string& path, std::size_t maxBytes, std::string& out,
               std::string& error);

}  // namespace veneer
